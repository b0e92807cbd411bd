// The opener service: links in the desktop's default programs, within the opener's scope.
#include "shell/desktop_services.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "shell/shell_impl.hpp"
#include "shell/user_launch.hpp"

namespace app_lib::shell {

void add_opener_service(ServiceTable& t, Shell& shell) {
  auto launch = [](const std::string& uri) -> ServiceResult {
    if (auto opened = open_with_default_program(uri.c_str()); !opened)
      return std::unexpected(fmt::format("Failed to open {}: {}", uri, opened.error()));
    return nullptr;
  };
  // The requested URL is checked against the admission carried by this call, so each call is
  // judged on its own, and nothing is launched before that check passes.
  t.add_sync("opener", "open_url", [launch](const ServiceCall& call) -> ServiceResult {
    auto url = arg_string(call, "url");
    if (!url) return std::unexpected(url.error());
    if (!context::url_allowed(call.admission, *url)) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
    return launch(*url);
  });
  // Paths are checked against the opener's scope, which holds no path: every path is refused.
  auto path_op = [&shell, launch](bool reveal) {
    // The returned handler keeps a reference to the shell, which must therefore outlive it; the
    // launcher and the reveal flag are copied in.
    return [&shell, launch, reveal](const ServiceCall& call) -> ServiceResult {
      auto path = arg_string(call, "path");
      if (!path) return std::unexpected(path.error());
      const std::string normal = pathops::normalize(*path);
      // The empty test comes first because front() needs a character. The scope check and the
      // launch both use the normalized path, while the refusal quotes the path as given.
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
