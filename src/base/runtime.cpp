/*
 * Hands out executors built on demand and takes them down in two phases, threads first and queued
 * handlers second. Each getter gives started() its slot and a factory; the mutex covers creation
 * and the stopped_ flag. Once that flag is set no slot is filled again, so teardown walks the
 * slots without the lock.
 */
#include "base/runtime.hpp"

#include <algorithm>
#include <utility>

namespace app_lib::base {

namespace asio = boost::asio;

// thread_ is declared last, so context_ and the work guard exist before run() begins; without the
// guard run() would return at once for lack of work.
IoThread::IoThread() : thread_([this] { context_.run(); }) {}

IoThread::~IoThread() { stop(); }

void IoThread::stop() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

namespace {

void stop_one(IoThread& io) { io.stop(); }
void stop_one(asio::thread_pool& pool) {
  // join() alone would wait for outstanding work, such as a timer an hour away.
  pool.stop();
  pool.join();
}

template <typename T>
void stop_slot(std::unique_ptr<T>& slot) {
  if (slot) stop_one(*slot);
}

void drop_one(IoThread& io) { io.drop_queued_work(); }
template <typename Pool>
void drop_one(Pool& pool) {
  pool.shutdown();
}

template <typename T>
void drop_slot(std::unique_ptr<T>& slot) {
  if (slot) drop_one(*slot);
}

}  // namespace

template <typename T, typename Make>
asio::any_io_executor Runtime::started(std::unique_ptr<T>& slot, Make make) {
  std::lock_guard lock(mutex_);
  if (stopped_) return parked_.get_executor();
  if (!slot) slot = make();
  return slot->get_executor();
}

namespace {
template <typename Pool>
auto pool_of(std::size_t threads) {
  return [threads] { return std::make_unique<Pool>(threads); };
}
auto io_thread() {
  return [] { return std::make_unique<IoThread>(); };
}
}  // namespace

asio::any_io_executor Runtime::executor() {
  // hardware_concurrency() may return 0 when unknown, which gives 4 threads; 16 gives 16.
  return started(shared_, pool_of<Pool>(std::max(4u, std::thread::hardware_concurrency())));
}
asio::any_io_executor Runtime::link_io_executor() { return started(link_io_, io_thread()); }
asio::any_io_executor Runtime::server_io_executor() { return started(server_io_, io_thread()); }
asio::any_io_executor Runtime::blocking_executor() { return started(blocking_, pool_of<Pool>(2)); }
asio::any_io_executor Runtime::keychain_executor() { return started(keychain_, pool_of<Pool>(1)); }

void Runtime::stop() {
  {
    // Released before the joins: a handler still running may ask for an executor, and would
    // deadlock on a held mutex.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_slot(shared_);
  stop_slot(keychain_);
  stop_slot(server_io_);
  stop_slot(blocking_);
  stop_slot(link_io_);
}

void Runtime::drop_queued_work() {
  stop();
  // No thread runs here; what is queued goes in the order the header states, every executor
  // staying until all of it has gone.
  parked_.shutdown();
  drop_slot(shared_);
  drop_slot(keychain_);
  drop_slot(server_io_);
  drop_slot(blocking_);
  drop_slot(link_io_);
  shared_.reset();
  keychain_.reset();
  server_io_.reset();
  blocking_.reset();
  link_io_.reset();
}

Runtime::~Runtime() { drop_queued_work(); }

}  // namespace app_lib::base
