// The path service: base directories and lexical path operations for the page.
#include "shell/services.hpp"

namespace app_lib::shell {
namespace fs = std::filesystem;
namespace {

// Refuses the whole call when the key is absent, the value is not an array or one element is not a
// string; no partial list comes back. An empty array passes and gives an empty list.
std::expected<std::vector<std::string>, std::string> string_list(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_array())
    return std::unexpected(invalid_arg(call, key, "expected a list of strings"));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(invalid_arg(call, key, "expected a list of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Runs fn on the required "path" argument. When that cannot be read, its error becomes the answer
// and fn is not called.
ServiceResult with_path(const ServiceCall& call, std::string (*fn)(std::string_view)) {
  auto p = arg_string(call, "path");
  if (!p) return std::unexpected(p.error());
  return fn(*p);
}

}  // namespace

// The resolve_directory operation captures env by reference, so env must live as long as the table
// may be called.
void add_path_service(ServiceTable& t, const ServiceEnv& env) {
  t.add_sync("path", "resolve_directory", [&env](const ServiceCall& call) -> ServiceResult {
    auto it = call.args.find("directory");
    // A missing directory is passed on as null, which leaves the decision about it to
    // base_directory.
    auto base = base_directory(env, it == call.args.end() ? Json(nullptr) : *it);
    if (!base) return std::unexpected(base.error());
    auto sub = opt_string(call, "path");
    // Plain joining keeps a sub-path with a leading slash under the base: "/home/u" and "/x" give
    // "/home/u//x", normalized to "/home/u/x". Without a sub-path the base goes back as it is, not
    // normalized.
    return sub && !sub->empty() ? pathops::normalize(base->string() + "/" + *sub) : base->string();
  });
  t.add_sync("path", "join", [](const ServiceCall& call) -> ServiceResult {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    return pathops::join(*parts);
  });
  t.add_sync("path", "resolve", [](const ServiceCall& call) -> ServiceResult {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the working directory cannot be read, relative parts are resolved against the root.
    return pathops::resolve(*parts, ec ? "/" : cwd.string());
  });
  t.add_sync("path", "normalize", [](const ServiceCall& c) { return with_path(c, pathops::normalize); });
  t.add_sync("path", "dirname", [](const ServiceCall& c) { return with_path(c, pathops::dirname); });
  t.add_sync("path", "extname", [](const ServiceCall& c) { return with_path(c, pathops::extname); });
  t.add_sync("path", "basename", [](const ServiceCall& call) -> ServiceResult {
    auto p = arg_string(call, "path");
    if (!p) return std::unexpected(p.error());
    return pathops::basename(*p, opt_string(call, "ext").value_or(""));
  });
  t.add_sync("path", "is_absolute", [](const ServiceCall& call) -> ServiceResult {
    auto p = arg_string(call, "path");
    if (!p) return std::unexpected(p.error());
    // The emptiness test must come first, since front() on an empty string is undefined.
    return !p->empty() && p->front() == '/';
  });
}

}  // namespace app_lib::shell
