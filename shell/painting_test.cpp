#include "shell/painting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

namespace app_lib::shell {
namespace {
namespace fs = std::filesystem;

TEST(PagePainting, CpuOnlyWithoutAnOpenableRenderNodeAndNoChoiceOfTheUser) {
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

  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> chosen{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}};
  auto env_of = [](const std::map<std::string, std::string>& m) {
    return [&m](const char* name) -> std::optional<std::string> {
      auto it = m.find(name);
      return it == m.end() ? std::nullopt : std::optional(it->second);
    };
  };
  struct Case {
    const char* dri;
    const std::map<std::string, std::string>* env;
    bool cpu;
  };
  const Case cases[] = {
      {"missing", &none, true},   {"empty", &none, true},  {"card-only", &none, true},
      {"locked", &none, !root},   {"gpu", &none, false},   {"missing", &chosen, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_paint_on_cpu(env_of(*c.env), dir / c.dri), c.cpu) << c.dri;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace app_lib::shell
