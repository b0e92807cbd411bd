#include "browser_service/session.hpp"

namespace app_lib::browser_service {

ReplySender::~ReplySender() {
  if (channel_) channel_->close();
}

void ReplySender::send(Json answer) {
  if (!channel_) return;
  channel_->try_send(boost::system::error_code{}, std::move(answer));
  channel_.reset();
}

void Permit::release() {
  if (gate_) gate_->taken_.store(false);
  gate_ = nullptr;
}

std::optional<Permit> PermitGate::try_take() {
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true)) return std::nullopt;
  return Permit(this);
}

Json stop_answer() { return Json{{"ok", false}, {"error", "Browser service stopped"}}; }

}  // namespace app_lib::browser_service
