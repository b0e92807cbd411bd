/*
 * Checks which WebKit environment settings page_painting_settings gives for a device directory and
 * the variables the user has already set. One table-driven test builds four directories under the
 * temp folder, leaves "missing" uncreated, and passes a lookup over a map in place of the real
 * environment. The settings of a case are joined into one text, so their order is checked along
 * with their values.
 */
#include "shell/painting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

namespace app_lib::shell {
namespace {
namespace fs = std::filesystem;

TEST(PagePainting, WithoutAnOpenableRenderNodeSetsWhatTheUserLeftUnset) {
  const fs::path dir = fs::temp_directory_path() / fs::path("ovtools-painting-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "gpu");
  fs::create_directories(dir / "card-only");
  fs::create_directories(dir / "locked");
  std::ofstream(dir / "gpu" / "renderD128") << "";
  std::ofstream(dir / "card-only" / "card0") << "";
  std::ofstream(dir / "locked" / "renderD128") << "";
  ::chmod((dir / "locked" / "renderD128").c_str(), 0);
  const bool root = ::geteuid() == 0;  // root opens anything

  using Env = std::map<std::string, std::string>;
  const Env none;
  // The value "0" shows that a variable counts as set by being present, whatever it holds: with
  // the directory missing, the test then expects the other setting alone.
  const Env cpu_chosen{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}};
  const Env renderer_chosen{{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}};
  auto env_of = [](const Env& m) {
    return [&m](const char* name) -> std::optional<std::string> {
      auto it = m.find(name);
      return it == m.end() ? std::nullopt : std::optional(it->second);
    };
  };
  // The space at the end is needed, because the loop below puts one after each setting.
  const std::string both = "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 ";
  struct Case {
    const char* dri;
    const Env* env;
    std::string settings;
  };
  const Case cases[] = {
      {"missing", &none, both},
      {"empty", &none, both},
      {"card-only", &none, both},
      {"locked", &none, root ? "" : both},
      {"gpu", &none, ""},
      {"missing", &cpu_chosen, "WEBKIT_DISABLE_DMABUF_RENDERER=1 "},
      {"missing", &renderer_chosen, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 "},
      {"gpu", &cpu_chosen, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& [name, value] : page_painting_settings(env_of(*c.env), dir / c.dri))
      got += std::string(name) + "=" + std::string(value) + " ";
    EXPECT_EQ(got, c.settings) << c.dri << " with " << c.env->size() << " set";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace app_lib::shell
