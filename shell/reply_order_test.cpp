#include "shell/reply_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::shell {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

// The shell's side, on a clock the test moves: what left, in order, and the probes asked for.
struct Bridge {
  std::int64_t now = 0;
  std::vector<std::string> out;  // "send 3", "drop 4", "fail 5"
  struct Probe {
    std::string window;
    std::uint64_t id;
  };
  std::vector<Probe> probes;
  bool pages = true;  // whether a window has a page to probe

  ReplyOrder order{{
      .now = [this] { return now; },
      .send = [this](std::uint64_t id) { out.push_back("send " + std::to_string(id)); },
      .probe =
          [this](const std::string& window, std::uint64_t id) {
            if (!pages) return false;
            probes.push_back({window, id});
            return true;
          },
      .drop = [this](std::uint64_t id) { out.push_back("drop " + std::to_string(id)); },
      .undeliverable = [this](std::uint64_t id) { out.push_back("fail " + std::to_string(id)); },
  }};

  void answer_probe(std::size_t i, bool ok = true) {
    order.probed(probes.at(i).window, probes.at(i).id, ok);
  }
};

using Out = std::vector<std::string>;

TEST(ReplyOrder, AnswersAtOnceWhileTheContextIsCurrentAndAfterAProbeOnceItMayNotBe) {
  Bridge b;
  b.order.ready(1, "main");
  EXPECT_TRUE(b.out.empty()) << "no context seen yet";
  ASSERT_EQ(b.probes.size(), 1u);
  b.order.seen();  // the probe's answer is a value of the current context
  b.answer_probe(0);
  EXPECT_EQ(b.out, (Out{"send 1"}));

  b.now += 4 * kSecond;
  b.order.ready(2, "main");
  EXPECT_EQ(b.out, (Out{"send 1", "send 2"}));
  EXPECT_EQ(b.probes.size(), 1u);
}

TEST(ReplyOrder, ACommandsReplyFollowsItsEventsAfterTheCommandRanOnAnIdlePage) {
  Bridge b;
  b.order.seen();  // the page's last message: the command
  b.now += 6 * kSecond;
  // The command's events answer the waiting poll (3) and need a probe; the page says something
  // meanwhile (a log line, say), which makes the context current again; then the command answers.
  EXPECT_TRUE(b.order.ready(3, "main"));
  b.order.seen();
  EXPECT_TRUE(b.order.ready(4, "main"));
  EXPECT_TRUE(b.order.ready(5, "main"));
  EXPECT_TRUE(b.out.empty()) << "nothing overtakes the events waiting for their probe";
  ASSERT_EQ(b.probes.size(), 1u);
  b.answer_probe(0);
  EXPECT_EQ(b.out, (Out{"send 3", "send 4", "send 5"}));
  EXPECT_FALSE(b.order.ready(6, "main"));
  EXPECT_EQ(b.out.back(), "send 6") << "with nothing waiting, a current context answers at once";
}

TEST(ReplyOrder, WindowsWaitEachForTheirOwnProbe) {
  Bridge b;
  b.order.seen();
  b.now += 6 * kSecond;
  b.order.ready(1, "main");
  b.order.ready(2, "logs");
  ASSERT_EQ(b.probes.size(), 2u);
  b.answer_probe(1);
  EXPECT_EQ(b.out, (Out{"send 2"}));
  b.answer_probe(0);
  EXPECT_EQ(b.out, (Out{"send 2", "send 1"}));
}

TEST(ReplyOrder, AFailedProbeFailsWhatWaitedAndAPageThatWentTakesNothing) {
  Bridge b;
  b.order.ready(1, "main");
  b.order.ready(2, "main");
  b.answer_probe(0, false);
  EXPECT_EQ(b.out, (Out{"fail 1", "fail 2"}));

  b.pages = false;
  b.order.ready(3, "main");
  EXPECT_EQ(b.out.back(), "drop 3");

  // A page process that ended takes its context and its waiting replies with it; the late
  // answer of its probe changes nothing for the reloaded page.
  b.pages = true;
  b.order.seen();
  b.order.lost();
  b.order.ready(4, "main");
  b.order.forget("main");
  b.order.ready(5, "main");
  ASSERT_EQ(b.probes.size(), 3u);
  b.answer_probe(1);
  EXPECT_EQ(b.out.back(), "drop 3");
  b.answer_probe(2);
  EXPECT_EQ(b.out.back(), "send 5");
}

}  // namespace
}  // namespace app_lib::shell
