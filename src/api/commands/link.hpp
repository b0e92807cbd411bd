#pragma once

// The link commands (connect, disconnect, send, status, the port listing) and the per-source read
// loop that turns what a link reports into `transport_data` and `transport_status` events. Serial
// commands consult the safe-startup gate before they open, write or list anything.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "vantorel/serial/services.hpp"
#include "vantorel/transport/manager.hpp"
#include "vantorel/transport/types.hpp"

namespace app_lib::api {

using safe_startup::RovalineSerialStartup;
using vantorel::transport::DataSource;
using vantorel::transport::TransportConfig;
using Unit = base::Result<void>;

class ReceivedText;

struct ReadLoopMarks {
  std::mutex mutex;
  std::set<DataSource> running;
  // The received text of each source's latest read loop, for the flush when its link ends.
  std::map<DataSource, std::weak_ptr<ReceivedText>> texts;
};

// The state of the device links, one per owner: the registry, the sources whose read loop runs,
// the numbering of the "tx" echoes and the time chain of every record's time_diff. Read loops and
// link-loss clean-ups keep it alive while they run.
struct LinkState {
  // The serial and Bluetooth services (and the runtime) outlive the links.
  LinkState(vantorel::serial::SerialServices& serial_services, vantorel::bluetooth::BluetoothServices& bluetooth)
      : serial(serial_services), TRANSPORT_MANAGER(serial_services, bluetooth) {}
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  vantorel::serial::SerialServices& serial;
  base::Runtime& runtime() const { return serial.runtime; }
  vantorel::transport::LockedTransportManager TRANSPORT_MANAGER;
  ReadLoopMarks TRANSPORT_READ_LOOP_RUNNING;
  // Number of the next "tx" echo (first 1, wrapping).
  std::atomic<std::uint32_t> TRANSPORT_TX_EVENT_ID{1};
  // Time of the previous link record of any source and direction (ms since the epoch, 0 = none).
  std::atomic<std::int64_t> LAST_TRANSPORT_TIMESTAMP{0};
};

// The port and baud stay null: the page learns them from the connect it made itself.
struct SerialConnectionInfo {
  bool connected = false;
  std::optional<std::string> port;
  std::optional<std::uint32_t> baud;
};
OVTOOLS_TS_RECORD(SerialConnectionInfo, ::app_lib::base::json_as_declared, (connected, port, baud))

// Parameters in the order the dispatcher reads them: the page's arguments, then what the host
// injects. The read loop a connect starts keeps the application handle. A link failure answers
// its display text with the link error's code, and names the link (source, port or device) in
// the detail.
boost::asio::awaitable<Unit> transport_connect(TransportConfig config, std::shared_ptr<base::AppHandle> app,
                                               RovalineSerialStartup& startup, std::shared_ptr<LinkState> links);
boost::asio::awaitable<Unit> transport_disconnect(std::optional<DataSource> source, RovalineSerialStartup& startup,
                                                  LinkState& links);
boost::asio::awaitable<Unit> transport_send(std::string data, bool send_hex, std::optional<DataSource> source,
                                            base::AppHandle& app, RovalineSerialStartup& startup, LinkState& links);
// The bytes a send command writes: the UTF-8 of `data`, or with `send_hex` its hex pairs (spaces
// dropped); a bad hex text is refused (invalid_argument) with "Invalid hex: " and the decoder's
// message.
base::Result<std::vector<std::uint8_t>> bytes_to_send(const std::string& data, bool send_hex);
boost::asio::awaitable<bool> transport_status(std::optional<DataSource> source, LinkState& links);
boost::asio::awaitable<SerialConnectionInfo> get_serial_connection_info(LinkState& links);

// Only production mode enumerates; in the other modes the answer is empty and nothing is asked.
// Error (io): "Failed to list serial ports: {e}" when the system cannot be asked.
base::Result<std::vector<std::string>> get_serial_ports(const RovalineSerialStartup& startup,
                                                        const vantorel::serial::SerialServices& serial);

// What a link failure's log detail names: the source, and the port or device it was to reach.
std::string link_detail(DataSource source, const TransportConfig* config = nullptr);

// Spawns the loop task on the shared runtime and returns at once; at most one loop per source.
void start_transport_read_loop(std::shared_ptr<LinkState> links, std::shared_ptr<base::AppHandle> app,
                               DataSource source);
boost::asio::awaitable<void> stop_transport_read_loop(LinkState& links, std::optional<DataSource> source);
// The sources whose read loop is marked as running.
std::set<DataSource> transport_read_loops_running(LinkState& links);

// Closes every registered link, the Bluetooth one first (a device left connected at the adapter
// stops advertising, so no later scan finds it); a close that fails is logged and the next runs.
boost::asio::awaitable<void> close_every_link(LinkState& links);

}  // namespace app_lib::api
