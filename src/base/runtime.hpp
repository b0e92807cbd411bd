#pragma once

// The executors of one run, under one owner (the start-up's services; a test builds its own):
//
// - the shared multi-threaded runtime, on which task commands, read loops, scans, servers and the
//   browser service run;
// - the link thread, on which every serial port's I/O, read loops and record callbacks run;
// - the server thread, on which the Modbus TCP server accepts and answers;
// - the blocking pool, where serial drains wait (tcdrain blocks its thread);
// - the keychain pool, where Secret Service calls wait on their D-Bus round trips.
//
// Each starts on first use. stop() ends them: no new work is taken and every thread is joined;
// work handed to an executor after that is kept unrun. drop_queued_work() then destroys the work
// still queued: what was handed over after the stop (a loss a link reports while the stop joins
// its thread, which may hold the runtime's owner) and the shared runtime's first (their tasks
// hold ports whose descriptors belong to the link thread), the link thread's last, and only then
// the executors themselves: work that goes late may still hand something to an executor whose own
// work went before (a port's reader on the link thread lets go of a join waiting on the shared
// runtime), which that executor then destroys at once. Objects of an executor held elsewhere (a
// registered link's port) must go before it. Work handed over after drop_queued_work() is kept
// until the owner goes. The destructor does both.

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace app_lib::base {

// An io_context run by one thread of its own until stopped.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  boost::asio::any_io_executor get_executor() { return context_.get_executor(); }
  // Ends the thread; handlers still queued stay until destruction.
  void stop();
  // After stop(): destroys the handlers still queued; the context stays until destruction, and
  // what is handed to it later is destroyed at once or with it.
  void drop_queued_work() { context_.shutdown(); }

 private:
  class Context : public boost::asio::io_context {
   public:
    Context() : io_context(1) {}
    using io_context::shutdown;
  };
  Context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

class Runtime {
 public:
  Runtime() = default;
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();
  // A strand of its own on the runtime, for a coroutine started there: the branches of a wait for
  // the first of two operations resume on the coroutine's executor, and on the bare pool they
  // would run, and cancel each other, side by side.
  boost::asio::strand<boost::asio::any_io_executor> strand() { return boost::asio::make_strand(executor()); }
  boost::asio::any_io_executor link_io_executor();
  boost::asio::any_io_executor server_io_executor();
  boost::asio::any_io_executor blocking_executor();
  boost::asio::any_io_executor keychain_executor();

  // Both from outside the runtime's threads (a thread cannot join itself); idempotent.
  void stop();
  void drop_queued_work();

 private:
  template <typename T, typename Make>
  boost::asio::any_io_executor started(std::unique_ptr<T>& slot, Make make);

  // A pool whose queued work can be destroyed before the pool itself.
  class Pool : public boost::asio::thread_pool {
   public:
    using thread_pool::thread_pool;
    using thread_pool::shutdown;
  };

  // Takes (and never runs) what is handed over after the stop. Its shutdown destroys what it
  // holds; what comes later waits for its destruction, but a strand made before drops its work
  // at once.
  class Parked : public boost::asio::io_context {
   public:
    Parked() : io_context(1) {}
    using io_context::shutdown;
  };

  std::mutex mutex_;
  bool stopped_ = false;
  Parked parked_;
  // Destroyed in reverse: the shared runtime first, the link thread last.
  std::unique_ptr<IoThread> link_io_;
  std::unique_ptr<Pool> blocking_;
  std::unique_ptr<IoThread> server_io_;
  std::unique_ptr<Pool> keychain_;
  std::unique_ptr<Pool> shared_;
};

}  // namespace app_lib::base
