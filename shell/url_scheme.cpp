/*
 * Answers requests for the application's scheme from the asset table and decides which addresses
 * count as its own. Registration hands the table to the request handler as a plain pointer, and
 * each request is then resolved by host and path to either an asset or a not-found error. The
 * address helpers build and test against the same origin the handler accepts.
 */
#include "shell/url_scheme.hpp"

#include <optional>

#include <fmt/format.h>

#include "shell/gobject_ptr.hpp"

namespace app_lib::shell {
namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const context::AssetTable*>(data);
  // The path stays percent-encoded, and an address that can't be parsed gives null and ends as not
  // found.
  GUniquePtr<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  std::optional<context::ResolvedAsset> asset;
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), "localhost") == 0) asset = assets.resolve(g_uri_get_path(uri.get()));
  if (!asset) {
    GUniquePtr<GError, g_error_free> err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  // Copies the bytes, so the stream doesn't depend on `asset`, which ends with this function.
  GUniquePtr<GBytes, g_bytes_unref> bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

bool allowed_navigation(std::string_view uri) { return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc"; }

std::string page_uri(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, path);
}

void register_app_scheme(WebKitWebContext* context, const context::AssetTable& assets) {
  // The C API needs a terminated string, which a string_view doesn't promise.
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         const_cast<context::AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace app_lib::shell
