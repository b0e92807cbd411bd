#pragma once

// The registry of at most one link per source, plus the active source; its owner (the
// command layer's services) keeps one for the whole run.

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "vantorel/async/sync.hpp"
#include "vantorel/bluetooth/services.hpp"
#include "vantorel/serial/services.hpp"
#include "vantorel/transport/transport.hpp"
#include "vantorel/transport/types.hpp"

namespace vantorel::transport {

inline constexpr char kManagerLogTarget[] = "vantorel::transport::manager";
inline constexpr std::chrono::milliseconds kCloseLimit{3500};

// Opens a Bluetooth link for the registry's connect.
using BluetoothConnector =
    std::function<boost::asio::awaitable<TransportResult<TransportPtr>>(BluetoothConnectConfig)>;

class TransportManager {
 public:
  // Links open through these services, which outlive the registry.
  TransportManager(serial::SerialServices& serial, bluetooth::BluetoothServices& bluetooth)
      : serial_(serial), bluetooth_(bluetooth) {}
  // open_bluetooth_link on the registry's Bluetooth services unless a test installs another (an
  // empty function restores the default); with the write lock held, or before the registry is
  // shared.
  void set_bluetooth_connector(BluetoothConnector connector) { connector_ = std::move(connector); }
  // The automation time scale the default Bluetooth connect waits at (1 but under automation);
  // before the registry is shared.
  void set_time_scale(double scale) { time_scale_ = scale; }

  // The caller holds the registry lock (read for lookups, write for changes).
  TransportPtr get_transport(std::optional<DataSource> source) const;
  void set_transport(DataSource source, TransportPtr transport);
  void clear_transport_source(DataSource source);
  // Removes the source's link only when it is `which`: a loss report of an old link must not
  // remove a newer link of the same source. True when it was removed.
  bool clear_transport_source_if(DataSource source, const Transport* which);
  // Lets go of every link without closing it, once nothing runs any more: at shutdown, before the
  // executors their ports belong to go.
  void release_links() {
    links_.clear();
    active_.reset();
  }
  std::optional<DataSource> active_source() const { return active_; }
  std::size_t size() const { return links_.size(); }

  // With the write lock held.
  boost::asio::awaitable<TransportResult<>> connect(TransportConfig config);
  boost::asio::awaitable<TransportResult<>> disconnect(std::optional<DataSource> source);

 private:
  std::optional<DataSource> target(std::optional<DataSource> source) const {
    return source ? source : active_;
  }
  boost::asio::awaitable<TransportResult<>> close_registered(DataSource source);

  serial::SerialServices& serial_;
  bluetooth::BluetoothServices& bluetooth_;
  BluetoothConnector connector_;
  double time_scale_ = 1.0;
  std::unordered_map<DataSource, TransportPtr> links_;
  std::optional<DataSource> active_;
};

// The registry inside its one asynchronous read/write lock. Connect, disconnect and the
// clean-up after a lost link write; sends, status queries and read-loop starts read.
struct LockedTransportManager {
  LockedTransportManager(serial::SerialServices& serial, bluetooth::BluetoothServices& bluetooth)
      : manager(serial, bluetooth) {}
  async::AsyncRwLock lock;
  TransportManager manager;
};

}  // namespace vantorel::transport
