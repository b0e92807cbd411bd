#include "shell/state_waits.hpp"

#include <utility>
#include <vector>

namespace app_lib::shell {

StateWaits::~StateWaits() {
  for (auto& [id, w] : waits_)
    if (w.timer) g_source_remove(w.timer);
}

void StateWaits::add(unsigned current, unsigned mask, unsigned want, std::chrono::milliseconds limit, Done done) {
  if ((current & mask) == want) {
    done();
    return;
  }
  const std::uint64_t id = next_++;
  auto* expiry = new Expiry{this, id};
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        e->self->expire(e->id);
        return G_SOURCE_REMOVE;
      },
      expiry, [](gpointer data) { delete static_cast<Expiry*>(data); });
  waits_.emplace(id, Wait{mask, want, timer, std::move(done)});
}

void StateWaits::update(unsigned state) {
  std::vector<std::uint64_t> met;
  for (const auto& [id, w] : waits_)
    if ((state & w.mask) == w.want) met.push_back(id);
  answer(std::move(met));
}

void StateWaits::finish_all() {
  std::vector<std::uint64_t> all;
  for (const auto& [id, w] : waits_) all.push_back(id);
  answer(std::move(all));
}

void StateWaits::expire(std::uint64_t id) {
  auto it = waits_.find(id);
  if (it == waits_.end()) return;
  // The source ends itself on return; it must not be removed again.
  it->second.timer = 0;
  Done done = std::move(it->second.done);
  waits_.erase(it);
  done();
}

void StateWaits::answer(std::vector<std::uint64_t> ids) {
  std::vector<Done> due;
  for (const std::uint64_t id : ids) {
    auto it = waits_.find(id);
    if (it == waits_.end()) continue;
    if (it->second.timer) g_source_remove(it->second.timer);
    due.push_back(std::move(it->second.done));
    waits_.erase(it);
  }
  for (auto& done : due) done();
}

}  // namespace app_lib::shell
