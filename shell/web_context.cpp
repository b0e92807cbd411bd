// The web context every window shares: where website data lives, the application's scheme,
// and WebDriver automation.
#include "shell/shell_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/url_scheme.hpp"

namespace app_lib::shell {
namespace {

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  Window* w = static_cast<Shell*>(data)->window("main");
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<Shell*>(data)->prepare_automation_session(session);
}

}  // namespace

void Shell::create_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (!core_->paths.data_dir.empty() && !core_->paths.cache_dir.empty()) {
    // Local storage and the rest of the website data persist with the application's data.
    const std::string base = (core_->paths.data_dir / "webview").string();
    const std::string cache = (core_->paths.cache_dir / "webview").string();
    data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                               nullptr));
  }
  context_.reset(data ? webkit_web_context_new_with_website_data_manager(data.get()) : webkit_web_context_new());
  trace_startup("web-context-new");
  register_app_scheme(context_.get(), *options_.assets);
  // One local application whose pages come from memory: caching them again, or keeping left
  // pages alive for going back, only costs the page process memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_set_automation_allowed(context_.get(), options_.automation);
  if (options_.automation)
    automation_signals_.emplace_back(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}

void Shell::prepare_automation_session(WebKitAutomationSession* session) {
  const auto& c = options_.config;
  GUniquePtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), c.product_name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(c.package_version.major),
                                      static_cast<guint64>(c.package_version.minor),
                                      static_cast<guint64>(c.package_version.patch));
  webkit_automation_session_set_application_info(session, info.get());
  automation_signals_.emplace_back(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), this);
}

}  // namespace app_lib::shell
