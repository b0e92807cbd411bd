/*
 * Checks how a path is joined to a preload list: alone when the list is blank, after a colon
 * otherwise, and not at all when it is already an entry.
 */
#include "shell/engine_voice.hpp"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(EngineVoice, AddedOnceAtTheEndOfThePreloadList) {
  const std::string voice = "/lib/voice.so.1";
  struct Case {
    const char* list;
    std::string want;
  };
  const Case cases[] = {
      {"", voice},
      {" : ", voice},
      {"/opt/a.so", "/opt/a.so:" + voice},
      {"/opt/a.so /opt/b.so", "/opt/a.so /opt/b.so:" + voice},
      {"/lib/voice.so.1", "/lib/voice.so.1"},
      {"/opt/a.so:/lib/voice.so.1", "/opt/a.so:/lib/voice.so.1"},
      {"/lib/voice.so.1 /opt/a.so", "/lib/voice.so.1 /opt/a.so"},
      // A name that only begins or ends like it is another library.
      {"/lib/voice.so.10", "/lib/voice.so.10:" + voice},
      {"x/lib/voice.so.1", "x/lib/voice.so.1:" + voice},
  };
  // The list is printed in quotes so that a failing empty or blank case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(preload_list_with(c.list, voice), c.want) << '"' << c.list << '"';
}

}  // namespace
}  // namespace app_lib::shell
