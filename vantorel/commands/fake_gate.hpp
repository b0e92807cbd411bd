#pragma once

// A safe-startup state for the command tests: production, safe-bound to one binding, or invalid,
// with the serial session idle, armed or connected.

#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "commands/serial_gate.hpp"
#include "transport/types.hpp"

namespace ovtools::api::testing {

class FakeGate final : public SerialGate {
 public:
  enum class Mode { Production, SafeBound, Invalid };
  enum class Session { Idle, Armed, Connected };

  explicit FakeGate(Mode mode = Mode::Production, vantorel::transport::SerialConfig binding = {},
                    Session session = Session::Idle)
      : mode_(mode), binding_(std::move(binding)), session_(session) {}

  bool production() const override { return mode_ == Mode::Production; }
  bool matches_exact_serial_binding(std::string_view port, std::uint32_t baud, std::uint8_t data_bits,
                                    std::uint8_t stop_bits, std::uint8_t parity) const override {
    return mode_ == Mode::SafeBound && port == binding_.port && baud == binding_.baud &&
           data_bits == binding_.data_bits && stop_bits == binding_.stop_bits && parity == binding_.parity_bits;
  }
  bool begin_exact_serial_session() override {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Production) return true;
    if (mode_ == Mode::Invalid || session_ != Session::Armed) return false;
    session_ = Session::Connected;
    return true;
  }
  bool serial_session_open() const override {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Production || session_ == Session::Connected;
  }
  void revoke_serial_session() override {
    ++revokes;
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::Production) session_ = Session::Idle;
  }
  Session session() const {
    std::lock_guard lock(mutex_);
    return session_;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    session_ = Session::Armed;
  }

  std::atomic<int> revokes{0};

 private:
  Mode mode_;
  vantorel::transport::SerialConfig binding_;
  mutable std::mutex mutex_;
  Session session_;
};

// Closes whatever links a test left open, before the devices and the application handle the
// links report to go away. Declare it after both.
struct CloseLinksAtEnd {
  ~CloseLinksAtEnd();
};

// The registry, the read-loop marks and the time chain as at program start, for tests that run
// one after another in one process.
void reset_link_state();

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_link_state(); }
};

}  // namespace ovtools::api::testing
