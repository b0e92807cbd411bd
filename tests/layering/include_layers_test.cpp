/*
 * Runs the include check on small made-up trees. Each test writes its sources to a temporary
 * folder through Tree, calls check_tree on that folder and compares the violations found with
 * those expected; two tests also pass them to report and check its return value and first line.
 * The rule texts are spelled out here in full, so a change of wording in include_layers.cpp has to
 * be repeated here.
 */
#include "include_layers.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

namespace layering {
namespace {

using app_lib::base::testing::TempDir;

// A small tree: one file per (path, text).
struct Tree {
  TempDir dir;
  explicit Tree(std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [path, text] : files) {
      const auto p = dir / path;
      std::filesystem::create_directories(p.parent_path());
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before check_tree reads it.
      std::ofstream(p) << text;
    }
  }
};

// Only the third include of port.cpp breaks a rule: the first names its own layer, the second
// names base, which vantorel may include. The 3 in the expected line shows that lines count from
// 1.
TEST(IncludeLayers, AFixtureThatIncludesUpwardFailsNamingTheRule) {
  const Tree tree({
      {"src/base/log.hpp", "#pragma once\n"},
      {"src/api/dispatcher.hpp", "#include \"base/log.hpp\"\n"},
      {"vantorel/src/serial/port.cpp",
       "#include \"vantorel/serial/port.hpp\"\n#include \"base/log.hpp\"\n#include \"api/dispatcher.hpp\"\n"},
  });
  std::ostringstream out;
  EXPECT_EQ(report(check_tree(tree.dir.path()), out), 1);
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
            "vantorel/src/serial/port.cpp:3: #include \"api/dispatcher.hpp\": vantorel may include only base");
  EXPECT_NE(out.str().find("\"Include rule\""), std::string::npos) << out.str();
}

// The included files are not created, as a path that names a layer is judged by its text alone.
// The same simulator include passes from stream_test.cpp and is refused from stream.cpp, so the
// file name decides.
TEST(IncludeLayers, EachRuleOnOneInclude) {
  struct Case {
    const char* file;
    const char* include;
    const char* rule;  // empty: allowed
  } cases[] = {
      {"src/api/commands/link.cpp", "vantorel/transport/api.hpp", ""},
      {"src/desktop/run.cpp", "api/command_table.hpp", ""},
      {"src/main.cpp", "shell/shell.hpp", ""},
      {"src/browser_service/session.hpp", "context/asset_table.hpp", ""},
      {"src/base/log.cpp", "base/log.hpp", ""},
      {"vantorel/src/serial/stream_test.cpp", "sim/native/simulator.hpp", ""},
      {"src/base/utf8.hpp", "context/asset_table.hpp", "base is the bottom layer and includes nothing else"},
      {"src/safe_startup/options.cpp", "api/dispatcher.hpp", "safe_startup may include only base"},
      {"vantorel/src/transport/types.hpp", "protocol/types/field.hpp", "vantorel may include only base"},
      {"src/browser_service/call.cpp", "vantorel/vantorel.hpp", "browser_service may include only base, context"},
      // The shell stays below the command layer: it is handed a command handler instead.
      {"shell/router.cpp", "api/dispatcher.hpp", "shell may include only base, context"},
      {"src/api/command_table.cpp", "desktop/run.hpp",
       "api may include only base, browser_service, context, protocol, safe_startup, tools, vantorel"},
      {"vantorel/src/serial/stream.cpp", "sim/native/simulator.hpp", "vantorel may include only base"},
      {"src/api/command_table.cpp", "commands/link_command_rows.hpp",
       "an include path names its layer (\"vantorel/serial/stream.hpp\")"},
  };
  for (const auto& c : cases) {
    // The joined string is a temporary that lives until the end of this declaration, after Tree
    // has written it out.
    const Tree tree({{c.file, (std::string("#include \"") + c.include + "\"\n").c_str()}});
    const auto found = check_tree(tree.dir.path());
    if (*c.rule == '\0') {
      EXPECT_TRUE(found.empty()) << c.file << " -> " << c.include << ": " << (found.empty() ? "" : found[0].rule);
    } else {
      // ASSERT ends the whole test on a mismatch, so found[0] is not read from an empty vector.
      ASSERT_EQ(found.size(), 1u) << c.file << " -> " << c.include;
      EXPECT_EQ(found[0].rule, c.rule) << c.file << " -> " << c.include;
    }
  }
}

// The holes a check that skips what it does not know would leave: each planted alone must fail.
TEST(IncludeLayers, FailsClosedOnWhatTheMapDoesNotCover) {
  struct Case {
    const char* file;
    const char* text;
    const char* rule;
  } cases[] = {
      // A header with no includes of its own, pulled up past the include roots; it compiles.
      {"vantorel/src/serial/stream.cpp", "#include \"../../../src/api/log_target.hpp\"\n",
       "an include climbs out of its folder with \"..\" instead of naming its layer"},
      {"src/tools/modbus_tcp.cpp", "#include \"../tools/modbus_pdu.hpp\"\n",
       "an include climbs out of its folder with \"..\" instead of naming its layer"},
      {"src/gateway/probe.cpp", "#include \"desktop/run.hpp\"\n",
       "the file lies in a folder the layer map does not know (add the folder to the map first)"},
      {"src/gateway/probe.hpp", "#pragma once\n",
       "the file lies in a folder the layer map does not know (add the folder to the map first)"},
      {"vantorel/src/serial/stream.ipp", "#include \"api/dispatcher.hpp\"\n", "vantorel may include only base"},
      {"src/base/detail/json.inl", "#include \"vantorel/vantorel.hpp\"\n",
       "base is the bottom layer and includes nothing else"},
  };
  for (const auto& c : cases) {
    // Both extra headers exist so that the climbing includes reach real files: without the ".."
    // rule they would pass as files found from the includer's folder. Neither adds a violation, so
    // each case still expects exactly one.
    const Tree tree({{c.file, c.text}, {"src/tools/modbus_pdu.hpp", "#pragma once\n"},
                     {"src/api/log_target.hpp", "#pragma once\n"}});
    const auto found = check_tree(tree.dir.path());
    ASSERT_EQ(found.size(), 1u) << c.file;
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].rule, c.rule) << c.file;
  }

  // With no include to name, report prints the path and the rule without a line number.
  const Tree tree({{"src/gateway/probe.cpp", "\n"}});
  std::ostringstream out;
  EXPECT_EQ(report(check_tree(tree.dir.path()), out), 1);
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
            "src/gateway/probe.cpp: the file lies in a folder the layer map does not know (add the folder to the map "
            "first)");
}

TEST(IncludeLayers, ABareIncludeIsFineOnlyBesideTheIncluder) {
  const Tree tree({
      {"src/shell_builder.hpp", "#pragma once\n"},
      {"src/main.cpp", "#include \"shell_builder.hpp\"\n"},
      {"src/desktop/run.cpp", "#include \"shell_builder.hpp\"\n"},
  });
  // run.cpp is refused although src/shell_builder.hpp exists: the name holds no layer, and the
  // lookup starts in src/desktop, the includer's folder, not in src.
  const auto found = check_tree(tree.dir.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "src/desktop/run.cpp");
}

}  // namespace
}  // namespace layering
