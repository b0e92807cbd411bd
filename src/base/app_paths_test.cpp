/*
 * Checks the directory rules against environments built from maps, so the variables of the machine
 * running the tests play no part. The first test compares a table of environments with the
 * expected paths and touches no files of its own. The second creates real folders under the
 * temporary directory, because the resource choice asks the file system.
 */
#include "base/app_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <unistd.h>

namespace app_lib::base {
namespace {
namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The closure owns the map, so the lookup stays valid after the caller's map is gone.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPaths, XdgDirectoriesAndTheirDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    const char *config, *data, *cache, *log;
  };
  // In the second case the trailing slash of "/x/data/" leaves no doubled separator, and the logs
  // follow the data directory out of the home folder.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       "/home/u/.config/com.ov.ovtools", "/home/u/.local/share/com.ov.ovtools", "/home/u/.cache/com.ov.ovtools",
       "/home/u/.local/share/com.ov.ovtools/logs"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_DATA_HOME", "/x/data/"}, {"XDG_CACHE_HOME", "/x/c"}},
       "/x/cfg/com.ov.ovtools", "/x/data/com.ov.ovtools", "/x/c/com.ov.ovtools", "/x/data/com.ov.ovtools/logs"},
      // Relative and empty values are not valid base directories.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_DATA_HOME", ""}},
       "/home/u/.config/com.ov.ovtools", "/home/u/.local/share/com.ov.ovtools", "/home/u/.cache/com.ov.ovtools",
       "/home/u/.local/share/com.ov.ovtools/logs"},
  };
  for (const auto& c : cases) {
    AppPaths p = resolve_app_paths("com.ov.ovtools", env_of(c.env), {});
    EXPECT_EQ(p.config_dir, c.config);
    EXPECT_EQ(p.data_dir, c.data);
    EXPECT_EQ(p.local_data_dir, c.data);
    EXPECT_EQ(p.cache_dir, c.cache);
    EXPECT_EQ(p.log_dir, c.log);
  }
}

TEST(AppPaths, ResourcesBesideTheExecutableWinOverTheInstalledOnes) {
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("ovtools-paths-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  const auto env = env_of({{"HOME", "/home/u"}});
  // This check has to come before "resources" is created, as it covers an existing executable
  // directory without one.
  EXPECT_EQ(resolve_app_paths("id", env, dir / "bin").resource_dir, "/usr/share/ovtools/resources");
  fs::create_directories(dir / "bin" / "resources");
  EXPECT_EQ(resolve_app_paths("id", env, dir / "bin").resource_dir, dir / "bin" / "resources");
  // A plain file of that name is not a resource directory.
  fs::create_directories(dir / "bin2");
  // The temporary stream closes at the end of the statement, so the file is in place for the next
  // check.
  std::ofstream(dir / "bin2" / "resources") << "x";
  EXPECT_EQ(resolve_app_paths("id", env, dir / "bin2").resource_dir, "/usr/share/ovtools/resources");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace app_lib::base
