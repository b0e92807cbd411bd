// The opener service: links in the desktop's default programs, within the opener's scope.
#include "shell/desktop_services.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {

void add_opener_service(ServiceTable& t, Shell& shell) {
  auto launch = [](const std::string& uri) -> ServiceResult {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string text = fmt::format("Failed to open {}: {}", uri, err ? err->message : "unknown error");
      g_clear_error(&err);
      return std::unexpected(text);
    }
    return nullptr;
  };
  t.add_sync("opener", "open_url", [launch](const ServiceCall& call) -> ServiceResult {
    auto url = arg_string(call, "url");
    if (!url) return std::unexpected(url.error());
    if (!context::url_allowed(call.admission, *url)) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
    return launch(*url);
  });
  // Paths are checked against the opener's scope, which holds no path: every path is refused.
  auto path_op = [&shell, launch](bool reveal) {
    return [&shell, launch, reveal](const ServiceCall& call) -> ServiceResult {
      auto path = arg_string(call, "path");
      if (!path) return std::unexpected(path.error());
      const std::string normal = pathops::normalize(*path);
      if (path->empty() || path->front() != '/' ||
          !context::path_allowed(call.admission, normal, scope_dirs(shell.env().paths)))
        return std::unexpected(fmt::format("Not allowed to open path {}", *path));
      std::filesystem::path p(normal);
      GObjectPtr<GFile> file(g_file_new_for_path((reveal ? p.parent_path() : p).c_str()));
      GUniquePtr<char, g_free> uri(g_file_get_uri(file.get()));
      return launch(uri.get());
    };
  };
  t.add_sync("opener", "open_path", path_op(false));
  t.add_sync("opener", "reveal_item_in_dir", path_op(true));
}

}  // namespace app_lib::shell
