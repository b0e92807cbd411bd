#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

namespace app_lib::shell {
namespace {

// A GLib critical (say, a disconnect on an object that is gone) fails the test at once.
class GObjectPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)); }
  void TearDown() override { g_log_set_always_fatal(previous_); }

 private:
  GLogLevelFlags previous_{};
};

void count_activation(GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }

GSimpleAction* new_action() { return g_simple_action_new("a", nullptr); }

void activate(GSimpleAction* action) { g_action_activate(G_ACTION(action), nullptr); }

TEST_F(GObjectPtrTest, OwningPointerGivesBackItsReference) {
  GObject* seen = nullptr;
  {
    GObjectPtr<GSimpleAction> action(new_action());
    seen = G_OBJECT(action.get());
    g_object_add_weak_pointer(seen, reinterpret_cast<gpointer*>(&seen));
    GObjectPtr<GSimpleAction> second = ref_object(action.get());
    action.reset();
    EXPECT_NE(seen, nullptr);  // the second reference keeps it
  }
  EXPECT_EQ(seen, nullptr);
}

TEST_F(GObjectPtrTest, HandlerRunsUntilTheConnectionGoes) {
  GObjectPtr<GSimpleAction> action(new_action());
  int calls = 0;
  {
    SignalConnection c(action.get(), "activate", G_CALLBACK(count_activation), &calls);
    activate(action.get());
    EXPECT_EQ(calls, 1);
  }
  activate(action.get());
  EXPECT_EQ(calls, 1);
}

TEST_F(GObjectPtrTest, ConnectionOutlivingItsObjectLeavesItAlone) {
  int calls = 0;
  GSimpleAction* action = new_action();
  SignalConnection c(action, "activate", G_CALLBACK(count_activation), &calls);
  g_object_unref(action);
  c.disconnect();  // nothing left to disconnect from: no critical
  EXPECT_EQ(calls, 0);
}

TEST_F(GObjectPtrTest, MovedConnectionsKeepTrackOfTheirObject) {
  GObjectPtr<GSimpleAction> kept(new_action());
  GSimpleAction* gone = new_action();
  int calls = 0;
  std::vector<SignalConnection> connections;
  // Growing the vector moves the connections made so far.
  for (int i = 0; i < 8; ++i) connections.emplace_back(i % 2 ? gone : kept.get(), "activate", G_CALLBACK(count_activation), &calls);
  activate(kept.get());
  EXPECT_EQ(calls, 4);
  g_object_unref(gone);  // finalized while its connections live on in the vector
  SignalConnection moved = std::move(connections.front());
  connections.clear();
  activate(kept.get());
  EXPECT_EQ(calls, 5);  // only the moved one is left
  moved = SignalConnection();
  activate(kept.get());
  EXPECT_EQ(calls, 5);
}

void record_after(GSimpleAction*, GVariant*, gpointer data) { static_cast<std::vector<char>*>(data)->push_back('a'); }
void record_before(GSimpleAction*, GVariant*, gpointer data) { static_cast<std::vector<char>*>(data)->push_back('b'); }

TEST_F(GObjectPtrTest, AfterConnectionRunsAfterTheOthers) {
  GObjectPtr<GSimpleAction> action(new_action());
  std::vector<char> order;
  // Connected first, but asked to run after the handlers connected without the flag.
  SignalConnection after(action.get(), "activate", G_CALLBACK(record_after), &order, G_CONNECT_AFTER);
  SignalConnection before(action.get(), "activate", G_CALLBACK(record_before), &order);
  activate(action.get());
  EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
}

}  // namespace
}  // namespace app_lib::shell
