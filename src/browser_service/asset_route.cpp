#include "browser_service/asset_route.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "browser_service/authorization.hpp"

namespace app_lib::browser_service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view entry_page = "/browser.html";

// Paths the browser-mode router owns: they all get the entry page.
bool is_entry_route(std::string_view path) {
  if (path == "home" || path == "browser.html") return true;
  return path.starts_with("desktop/") && path.find('.') == std::string_view::npos;
}

bool has_allowed_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 12> allowed = {
      "js", "css", "svg", "png", "jpg", "ico", "ttf", "json", "jpeg", "webp", "woff", "woff2",
  };
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  return std::ranges::find(allowed, ext) != allowed.end();
}

Response serve(std::string bytes, std::string_view content_type) {
  Response res(http::status::ok, 11);
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(bytes);
  return res;
}

}  // namespace

Response asset_response(const Session& session, http::verb method, std::string_view target,
                        const http::fields& headers) {
  if (!session.running.load()) return status_only(http::status::forbidden);
  if (!host_matches(session.address, headers)) return status_only(http::status::forbidden);
  if (method != http::verb::get) return status_only(http::status::method_not_allowed);

  std::string_view path = target.substr(0, target.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.find("..") != std::string_view::npos) return status_only(http::status::not_found);

  bool entry = path.empty();
  if (!entry) {
    // Percent-encoded paths are never served, whatever they would decode to.
    if (path.find_first_of("\\%") != std::string_view::npos) return status_only(http::status::not_found);
    entry = is_entry_route(path);
    if (!entry && !has_allowed_extension(path)) return status_only(http::status::not_found);
  }

  if (entry) {
    // Exact lookup: the resolver would fall back to the desktop's own entry page.
    auto bytes = session.assets.get(entry_page);
    if (!bytes) return status_only(http::status::not_found);
    const std::string type = context::asset_content_type(entry_page, *bytes);
    return serve(std::string(bytes->begin(), bytes->end()), type);
  }

  auto asset = session.assets.resolve(std::string("/").append(path));
  // An HTML answer here is the resolver's fallback for an unknown path, or a page that is not
  // the browser entry: neither is served.
  if (!asset || asset->content_type.starts_with("text/html")) return status_only(http::status::not_found);
  return serve(std::string(asset->bytes.begin(), asset->bytes.end()), asset->content_type);
}

}  // namespace app_lib::browser_service
