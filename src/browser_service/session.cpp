#include "browser_service/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::browser_service {

void AnswerWait::deliver(Json answer) {
  boost::asio::post(strand_, [self = shared_from_this(), answer = std::move(answer)]() mutable {
    self->settle(End::Answered, std::move(answer));
  });
}

void AnswerWait::no_answer() {
  boost::asio::post(strand_, [self = shared_from_this()] { self->settle(End::NoAnswer, nullptr); });
}

void AnswerWait::settle(End end, Json answer) {
  if (end_) return;
  end_ = end;
  answer_ = std::move(answer);
  // Resumed from the queue rather than from here: the caller (the connection's watch, say) may
  // still be working on what the call would touch next.
  if (waiter_) boost::asio::post(strand_, [waiter = std::move(waiter_)]() mutable { std::move(waiter)(); });
}

boost::asio::awaitable<AnswerWait::End> AnswerWait::wait() {
  if (!end_) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
          // Swapped in: this Asio's move assignment of the type wraps the handler in itself
          // without end.
          boost::asio::any_completion_handler<void()> waiter(std::move(handler));
          waiter_.swap(waiter);
        },
        boost::asio::use_awaitable);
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
