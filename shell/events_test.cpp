#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace app_lib::shell {
namespace {

using json = nlohmann::ordered_json;

struct Fixture {
  std::mutex m;
  std::deque<std::function<void()>> queue;
  bool closed = false;
  std::deque<std::function<void()>> timers;  // posted with a delay, run by fire_timers()
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::pair<std::string, json>> delivered;  // window, batch
  EventHub hub{[this](std::function<void()> fn) {
                 std::lock_guard lock(m);
                 if (closed) return false;
                 queue.push_back(std::move(fn));
                 return true;
               },
               [this](const std::string& w, std::string batch) { delivered.emplace_back(w, json::parse(batch)); },
               [this](std::function<void()> fn, std::chrono::milliseconds delay) {
                 std::lock_guard lock(m);
                 if (closed) return false;
                 timers.push_back(std::move(fn));
                 delays.push_back(delay);
                 return true;
               }};

  void fire_timers() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(m);
      due.swap(timers);
    }
    for (auto& fn : due) fn();
  }

  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(m);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
  // Events each window received, in order, as "event:target".
  std::map<std::string, std::vector<std::string>> received() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [w, batch] : delivered)
      for (const auto& e : batch)
        out[w].push_back(e["event"].get<std::string>() + ":" + (e["target"].is_null() ? "*" : e["target"].get<std::string>()));
    return out;
  }
};

TEST(EventHub, BroadcastsAndTargetedEventsReachTheRightWindows) {
  Fixture f;
  f.hub.listen("main", 1, "transport_data", std::nullopt);
  f.hub.listen("main", 2, "shell://resized", std::nullopt);  // no target: its own window's events
  f.hub.listen("waiting_window", 1, "transport_data", std::nullopt);
  f.hub.listen("waiting_window", 2, "shell://resized", "main");  // names another window
  f.hub.emit("transport_data", {{"n", 1}});
  f.hub.emit("shell://resized", {{"width", 1}}, "main");
  f.hub.emit("shell://resized", {{"width", 2}}, "waiting_window");
  f.hub.emit("nobody_listens", 1);
  f.drain();
  auto got = f.received();
  EXPECT_EQ(got["main"], (std::vector<std::string>{"transport_data:*", "shell://resized:main"}));
  EXPECT_EQ(got["waiting_window"], (std::vector<std::string>{"transport_data:*", "shell://resized:main"}));
}

TEST(EventHub, OneBatchPerWindowPerFlushWithPayloadsAsData) {
  Fixture f;
  f.hub.listen("main", 1, "e", std::nullopt);
  f.hub.emit("e", "</script><script>alert(1)</script>");
  f.hub.emit("e", {{"quote", "\"'`${x}"}});
  f.hub.emit("e", std::string("\xff\xfe bad utf-8"));
  f.hub.listen("main", 2, "odd \"name\"", std::nullopt);  // names outside the safe set are escaped too
  f.hub.emit("odd \"name\"", nullptr);
  f.drain();
  ASSERT_EQ(f.delivered.size(), 1u);
  const json& batch = f.delivered[0].second;
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[3], json({{"event", "odd \"name\""}, {"target", nullptr}, {"payload", nullptr}}));
  EXPECT_EQ(batch[0]["payload"], "</script><script>alert(1)</script>");
  EXPECT_EQ(batch[1]["payload"]["quote"], "\"'`${x}");
  EXPECT_EQ(batch[2]["payload"], "\xEF\xBF\xBD\xEF\xBF\xBD bad utf-8");
}

// A timed flush of a flood's worth of records makes the next timed flush wait longer, as long as
// records keep coming; a small flush or a quiet spell brings back the frame.
TEST(EventHub, AFloodOfRecordsIsHandedOverLessOften) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::chrono::milliseconds> delays;
  std::deque<std::function<void()>> timers;
  std::size_t records = 0;
  EventHub hub{[](std::function<void()>) { return true; },
               [&](const std::string&, std::string batch) { records += json::parse(batch).size(); },
               [&](std::function<void()> fn, std::chrono::milliseconds delay) {
                 timers.push_back(std::move(fn));
                 delays.push_back(delay);
                 return true;
               },
               [&] { return now; }};
  hub.listen("main", 1, "data", std::nullopt);
  const std::string line = json{{"ascii", std::string(200, 'x')}}.dump();
  // Frames of a flood's worth of records, another, a few records, a flood, and a record after a pause.
  const struct {
    int count;
    std::chrono::milliseconds after;  // since the flush before
    std::chrono::milliseconds delay;
  } frames[] = {
      {30, std::chrono::milliseconds(0), EventHub::kFrame},
      {30, std::chrono::milliseconds(20), EventHub::kFloodFrame},
      {2, std::chrono::milliseconds(40), EventHub::kFloodFrame},
      {30, std::chrono::milliseconds(40), EventHub::kFrame},
      {1, std::chrono::milliseconds(500), EventHub::kFrame},
  };
  std::size_t sent = 0;
  for (const auto& fr : frames) {
    now += fr.after;
    for (int i = 0; i < fr.count; ++i) hub.emit_json("data", line, EventHub::Pace::WithinFrame);
    sent += fr.count;
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(delays.back(), fr.delay) << "frame " << (&fr - frames);
    timers.front()();
    timers.pop_front();
  }
  EXPECT_EQ(records, sent);
}

TEST(EventHub, KeepsEmissionOrderAcrossThreads) {
  Fixture f;
  f.hub.listen("main", 1, "n", std::nullopt);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < kEach; ++i) f.hub.emit("n", {{"t", t}, {"i", i}});
    });
  for (auto& t : threads) t.join();
  f.drain();
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& [w, batch] : f.delivered)
    for (const auto& e : batch) {
      int t = e["payload"]["t"], i = e["payload"]["i"];
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      ++total;
    }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(EventHub, UnlistenAndForgetStopDeliveries) {
  Fixture f;
  f.hub.listen("main", 1, "a", std::nullopt);
  f.hub.listen("main", 2, "b", std::nullopt);
  f.hub.listen("waiting_window", 1, "a", std::nullopt);
  f.hub.unlisten("main", 1);
  f.hub.forget("waiting_window");
  f.hub.emit("a", 1);
  f.hub.emit("b", 2);
  f.drain();
  auto got = f.received();
  EXPECT_EQ(got["main"], (std::vector<std::string>{"b:*"}));
  EXPECT_FALSE(got.contains("waiting_window"));
}

TEST(EventHub, EmittingAfterTheLoopEndedIsHarmless) {
  Fixture f;
  f.hub.listen("main", 1, "a", std::nullopt);
  f.closed = true;
  f.hub.emit("a", 1);
  f.hub.emit("a", 0, std::nullopt, EventHub::Pace::WithinFrame);
  f.closed = false;
  f.hub.emit("a", 2);  // the earlier event was dropped, not kept for later
  f.drain();
  ASSERT_EQ(f.delivered.size(), 1u);
  ASSERT_EQ(f.delivered[0].second.size(), 1u);
  EXPECT_EQ(f.delivered[0].second[0]["payload"], 2);
}

// Notices wait for one timed flush, however many come; an event that must go at once takes the
// notices waiting before it along, in emission order, and leaves later notices to the timer.
TEST(EventHub, NoticesWaitForAFrameUnlessAnEventGoesAtOnce) {
  Fixture f;
  f.hub.listen("main", 1, "notice", std::nullopt);
  f.hub.listen("main", 2, "now", std::nullopt);
  for (int i = 0; i < 3; ++i) f.hub.emit("notice", nullptr, std::nullopt, EventHub::Pace::WithinFrame);
  f.drain();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(f.delays, (std::vector<std::chrono::milliseconds>{EventHub::kFrame}));
  f.fire_timers();
  EXPECT_EQ(f.received()["main"], (std::vector<std::string>(3, "notice:*")));

  f.delivered.clear();
  f.hub.emit("notice", nullptr, std::nullopt, EventHub::Pace::WithinFrame);
  f.hub.emit("now", 1);
  f.drain();
  EXPECT_EQ(f.received()["main"], (std::vector<std::string>{"notice:*", "now:*"}));
  f.hub.emit("notice", nullptr, std::nullopt, EventHub::Pace::WithinFrame);  // the armed timer takes it
  f.drain();
  EXPECT_EQ(f.delivered.size(), 1u);
  f.fire_timers();
  EXPECT_EQ(f.received()["main"], (std::vector<std::string>{"notice:*", "now:*", "notice:*"}));
  EXPECT_EQ(f.delays.size(), 2u);
  f.fire_timers();  // nothing left for a timer that finds the queue empty
  EXPECT_EQ(f.delivered.size(), 2u);
}

// Records of a stream wait for one timed flush and arrive in one batch with their payloads; an
// event that goes at once (a link's loss report) takes those before it along, so it never
// overtakes the records the link sent before it went.
TEST(EventHub, StreamedRecordsGoInOneBatchAndNeverBehindALaterEvent) {
  Fixture f;
  f.hub.listen("main", 1, "data", std::nullopt);
  f.hub.listen("main", 2, "status", std::nullopt);
  constexpr auto frame = EventHub::Pace::WithinFrame;
  for (int i = 1; i <= 3; ++i) f.hub.emit_json("data", json{{"id", i}}.dump(), frame);
  f.drain();
  EXPECT_TRUE(f.delivered.empty());
  f.fire_timers();
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].second, json::parse(R"([{"event":"data","target":null,"payload":{"id":1}},
      {"event":"data","target":null,"payload":{"id":2}},{"event":"data","target":null,"payload":{"id":3}}])"));

  f.delivered.clear();
  f.hub.emit_json("data", R"({"id":4})", frame);
  f.hub.emit("status", false);
  f.drain();
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.received()["main"], (std::vector<std::string>{"data:*", "status:*"}));
  EXPECT_EQ(f.delivered[0].second[0]["payload"]["id"], 4);
  f.fire_timers();
  EXPECT_EQ(f.delivered.size(), 1u) << "the armed timer finds nothing left";
}

// A frame of a fast link is handed over in batches a backlog can drop one by one, in order; a
// record larger than a batch still goes whole.
TEST(EventHub, AFlushHandsOverBatchesOfBoundedSizeInOrder) {
  std::vector<std::string> texts;
  std::function<void()> timer;
  EventHub hub{[](std::function<void()> fn) {
                 fn();
                 return true;
               },
               [&](const std::string&, std::string batch) { texts.push_back(std::move(batch)); },
               [&](std::function<void()> fn, std::chrono::milliseconds) {
                 timer = std::move(fn);
                 return true;
               }};
  hub.listen("main", 1, "data", std::nullopt);
  const std::string line(1000, 'x');
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) hub.emit_json("data", json{{"id", i}, {"text", line}}.dump(), EventHub::Pace::WithinFrame);
  hub.emit_json("data", json{{"id", kRecords}, {"text", std::string(EventHub::kBatchBytes * 2, 'y')}}.dump(),
                EventHub::Pace::WithinFrame);
  ASSERT_TRUE(timer);
  timer();
  ASSERT_GT(texts.size(), 4u);
  int next = 0;
  for (std::size_t b = 0; b < texts.size(); ++b) {
    if (b + 1 < texts.size()) {
      EXPECT_LT(texts[b].size(), EventHub::kBatchBytes) << "batch " << b;
    }
    // A batch may wait long at the shell: it keeps no spare room from growing while written.
    EXPECT_EQ(texts[b].capacity(), texts[b].size()) << "batch " << b;
    for (const auto& e : json::parse(texts[b])) EXPECT_EQ(e["payload"]["id"], next++);
  }
  EXPECT_EQ(next, kRecords + 1) << "every record once";
}

// Notices in a row are counted, not copied, on the emitting thread; each still arrives as its own
// record, in order among other kinds, and one with a payload keeps it.
TEST(EventHub, NoticesInARowArriveOneByOneInOrder) {
  Fixture f;
  f.hub.listen("main", 1, "a", std::nullopt);
  f.hub.listen("main", 2, "b", std::nullopt);
  constexpr auto frame = EventHub::Pace::WithinFrame;
  for (const char* e : {"a", "a", "b", "a", "a", "a"}) f.hub.emit(e, nullptr, std::nullopt, frame);
  f.hub.emit("a", 5, std::nullopt, frame);
  f.hub.emit("a", nullptr, std::nullopt, frame);
  f.fire_timers();
  ASSERT_EQ(f.delivered.size(), 1u);
  std::vector<std::string> got;
  for (const auto& e : f.delivered[0].second) got.push_back(e["event"].get<std::string>() + "=" + e["payload"].dump());
  EXPECT_EQ(got, (std::vector<std::string>{"a=null", "a=null", "b=null", "a=null", "a=null", "a=null", "a=5", "a=null"}));
}

TEST(EventHub, WithoutDelayedPostsNoticesGoAtOnce) {
  std::deque<std::function<void()>> queue;
  std::vector<std::string> batches;
  EventHub hub(
      [&](std::function<void()> fn) {
        queue.push_back(std::move(fn));
        return true;
      },
      [&](const std::string&, std::string batch) { batches.push_back(std::move(batch)); });
  hub.listen("main", 1, "notice", std::nullopt);
  hub.emit("notice", nullptr, std::nullopt, EventHub::Pace::WithinFrame);
  ASSERT_EQ(queue.size(), 1u);
  queue.front()();
  EXPECT_EQ(batches, (std::vector<std::string>{R"([{"event":"notice","target":null,"payload":null}])"}));
}

// A page that stops running batches is handed no more once it holds the limit; as it runs what
// it holds, batches go out again and the count of refusals starts over.
TEST(DeliveryBacklog, RefusesPastTheLimitUntilThePageCatchesUp) {
  DeliveryBacklog b(100);
  EXPECT_TRUE(b.admit(60));
  EXPECT_TRUE(b.admit(40));  // exactly at the limit
  EXPECT_FALSE(b.admit(1));
  EXPECT_FALSE(b.admit(1));
  EXPECT_EQ(b.refused_in_a_row(), 2u);
  b.done(40);                 // 60 held: more than half the limit, still refusing
  EXPECT_FALSE(b.admit(1));
  b.done(10);                 // 50 held
  EXPECT_TRUE(b.admit(40));
  EXPECT_EQ(b.refused_in_a_row(), 0u);
  EXPECT_FALSE(b.admit(20));  // 90 + 20 past the limit
  b.done(50);
  b.done(40);
  // One batch larger than the limit still reaches a page that holds nothing, but nothing after it.
  EXPECT_TRUE(b.admit(500));
  EXPECT_FALSE(b.admit(1));
  b.done(500);
  b.done(500);  // a stray completion cannot make the count wrap
  EXPECT_TRUE(b.admit(100));
  EXPECT_FALSE(b.admit(1));
  // A page process that died took what it held along; the next page gets batches at once.
  b.forget();
  EXPECT_EQ(b.refused_in_a_row(), 0u);
  EXPECT_TRUE(b.admit(100));
}

// A batch of `records` records of the given id range, as the hub hands it: {"id":n} each.
std::string batch_of(int first, int count, std::size_t pad = 0) {
  json a = json::array();
  for (int i = first; i < first + count; ++i) a.push_back(json{{"id", i}, {"pad", std::string(pad, 'p')}});
  return a.dump();
}

// A poll takes the waiting batches, oldest first, while their records fit in the bound past the
// first one; a page that fell behind gets its backlog in bounded parts, every record once, in order.
TEST(PollAnswer, TakesWaitingBatchesInOrderUpToItsBound) {
  struct Case {
    const char* what;
    std::vector<std::size_t> pads;  // one batch of two records per entry, each record padded
    std::size_t limit;
    std::vector<std::size_t> per_answer;  // batches each poll takes until none wait
  };
  const Case cases[] = {
      {"all fit in one answer", {10, 10, 10}, 1000, {3}},
      {"the bound splits the backlog", {100, 100, 100, 100, 100}, 500, {2, 2, 1}},
      {"a first batch past the bound still goes, alone", {2000, 10, 10}, 500, {1, 2}},
      {"one past the bound after the first waits", {100, 600, 100}, 500, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::deque<std::string> waiting;
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.pads.size(); ++i) {
      waiting.push_back(batch_of(static_cast<int>(2 * i), 2, c.pads[i]));
      total += waiting.back().size();
    }
    int next = 0;
    std::size_t bytes = 0;
    std::vector<std::size_t> per_answer;
    while (!waiting.empty()) {
      const std::size_t before = waiting.size();
      const std::size_t first = waiting.front().size();
      PollAnswer a = take_poll_answer(waiting, "", c.limit);
      per_answer.push_back(before - waiting.size());
      const json answer = json::parse(a.text);
      EXPECT_EQ(answer["ok"], true) << c.what;
      EXPECT_EQ(answer["value"]["failures"], json::array()) << c.what;
      for (const auto& r : answer["value"]["events"]) EXPECT_EQ(r["id"], next++) << c.what;
      EXPECT_LE(a.text.size(), std::max(first, c.limit) + 64) << c.what;
      bytes += a.bytes;
    }
    EXPECT_EQ(per_answer, c.per_answer) << c.what;
    EXPECT_EQ(next, static_cast<int>(2 * c.pads.size())) << c.what << ": every record once";
    EXPECT_EQ(bytes, total) << c.what << ": the backlog is worked off by what was taken";
  }
}

// Failures of carried calls ride along with the events, or alone when none wait.
TEST(PollAnswer, CarriesFailuresWithOrWithoutEvents) {
  const std::string failure = R"({"name":"x","error":"no"})";
  std::deque<std::string> waiting{batch_of(0, 1)};
  PollAnswer with = take_poll_answer(waiting, failure + "," + failure);
  EXPECT_EQ(json::parse(with.text)["value"]["failures"].size(), 2u);
  EXPECT_EQ(json::parse(with.text)["value"]["events"].size(), 1u);
  PollAnswer alone = take_poll_answer(waiting, failure);
  EXPECT_EQ(alone.text, R"({"ok":true,"value":{"events":[],"failures":[{"name":"x","error":"no"}]}})");
  EXPECT_EQ(alone.bytes, 0u);
}

TEST(EventNames, Validity) {
  for (const char* ok : {"transport_data", "modbus-server-update", "shell://resized", "A9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "a\"b", "ä", "a;b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace app_lib::shell
