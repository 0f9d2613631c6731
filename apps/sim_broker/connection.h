// One client connection of the broker process: a reader thread that cuts
// packets, decodes each request (outside the broker's lock) and hands it to
// the Broker, and a writer thread that sends what the broker posts through
// an Outlet.
//
// A connection is dropped, with one line giving the reason, when its client
// sends no InitConnect in time or begins with another protocol, sends bytes
// that are not packets, closes, or stops reading (max_queued bytes waiting,
// or a write without progress for kWriteLimit). A drop shuts the socket down
// at once, so the client sees the end of the stream, and frees the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker.h"
#include "client.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/transport.h"

namespace sim_broker {

struct ConnectionLimits {
  // How long a new connection has to send its InitConnect.
  std::chrono::milliseconds init_limit{5000};
  // How long the reader polls for the next request before it sleeps.
  std::chrono::microseconds read_spin{0};
  // Bytes waiting for a client that does not read before it is dropped.
  size_t max_queued = 256u << 20;
};

class Connection : public Outbox,
                   public Client,
                   public std::enable_shared_from_this<Connection> {
 public:
  // Takes the accepted socket; `stop` is the server's wake pipe, poked once
  // at shutdown. `on_finished` runs on the connection's last thread to end.
  Connection(opend::Fd socket, std::string peer, Broker& broker, const opend::WakePipe& stop,
             EventLog log, ConnectionLimits limits, std::function<void()> on_finished);
  ~Connection() override;

  // Any thread; never blocks on the socket.
  void post(std::string packets) override;

 private:
  void read_loop() override;
  // Reads and answers packets until the connection ends; why it ended.
  std::string read_packets();
  // Answers one packet; a reason to drop the connection, or none.
  std::optional<std::string> on_packet(const opend::Packet& packet);
  void drop(const std::string& reason) override;
  // "connection 3 (127.0.0.1:4242)", or "connection from 127.0.0.1:4242"
  // before its InitConnect.
  std::string name() const;

  const std::string peer_;
  Broker& broker_;
  const opend::WakePipe& stop_;
  const EventLog log_;
  const ConnectionLimits limits_;
  std::atomic<SessionId> session_{0};  // 0 until InitConnect was answered
};

}  // namespace sim_broker
