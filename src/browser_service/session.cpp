#include "browser_service/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::browser_service {

void AnswerWait::deliver(Json answer) {
  boost::asio::post(timer_.get_executor(), [self = shared_from_this(), answer = std::move(answer)]() mutable {
    self->settle(End::Answered, std::move(answer));
  });
}

void AnswerWait::no_answer() {
  boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->settle(End::NoAnswer, nullptr); });
}

void AnswerWait::settle(End end, Json answer) {
  if (end_) return;
  end_ = end;
  answer_ = std::move(answer);
  timer_.cancel();
}

boost::asio::awaitable<AnswerWait::End> AnswerWait::wait(std::chrono::milliseconds limit) {
  if (!end_) {
    timer_.expires_after(limit);
    // Cancelled when the wait settles; otherwise the limit has passed.
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!end_) end_ = End::TimedOut;
  }
  co_return *end_;
}

ReplySender::~ReplySender() {
  if (wait_) wait_->no_answer();
}

void ReplySender::send(Json answer) {
  if (!wait_) return;
  wait_->deliver(std::move(answer));
  wait_.reset();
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
