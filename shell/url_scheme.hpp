#pragma once
// The application's own URL scheme: the origin its pages live under, which addresses a window
// may navigate to, and the handler that answers the scheme from the embedded asset table (the
// table is the caller's and must outlive the web context).

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "context/asset_table.hpp"

namespace app_lib::shell {

inline constexpr std::string_view kScheme = "ovtools";
inline constexpr std::string_view kOrigin = "ovtools://localhost";

// A page of the application's origin.
bool is_app_uri(std::string_view uri);
// What a window may navigate to: its own origin and the blank documents.
bool allowed_navigation(std::string_view uri);
// The address of a page given by its path under the origin.
std::string page_uri(std::string_view path);

// Serves the scheme from `assets` in `context`, as a secure origin that may take CORS requests.
void register_app_scheme(WebKitWebContext* context, const context::AssetTable& assets);

}  // namespace app_lib::shell
