#include "api/services.hpp"

#include <future>

#include "api/log_target.hpp"
#include "base/log.hpp"
#include "base/spawn.hpp"
#include "vantorel/bluetooth/bluetooth.hpp"

namespace app_lib::api {
namespace {

boost::asio::awaitable<void> close_at_exit(LinkState& links, vantorel::bluetooth::BluetoothServices& bluetooth) {
  co_await close_every_link(links);
  // A connect dropped by its time limit leaves its peripheral with the Bluetooth state until the
  // clean-up after it has run; without a registered link only this reaches it.
  (void)co_await vantorel::bluetooth::disconnect_device(bluetooth);
}

}  // namespace

void Services::close_links(std::chrono::milliseconds limit) {
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  base::spawn_logged(runtime.strand(), close_at_exit(links, bluetooth), kLogTarget, "closing the links at exit",
                     [closed] { closed->set_value(); });
  if (done.wait_for(limit) != std::future_status::ready)
    base::log::warn(kLogTarget, "the links did not close within {}ms at exit", limit.count());
}

}  // namespace app_lib::api
