// One client connection of the broker process: a reader thread that cuts
// packets, decodes each request (outside the broker's lock) and hands it to
// the Broker, and a writer thread that sends what the broker posts through
// an Outlet.
//
// A connection is dropped, with one line giving the reason, when its client
// sends no InitConnect in time or begins with another protocol, sends
// nothing at all for the keep-alive timeout, sends bytes that are not
// packets, closes, or stops reading (max_queued bytes waiting,
// or a write without progress for kWriteLimit). A drop shuts the socket down
// at once, so the client sees the end of the stream, and frees the queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "broker.h"
#include "client.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/transport.h"

namespace sim_broker {

class Connection : public Outbox,
                   public Client,
                   public std::enable_shared_from_this<Connection> {
 public:
  // As Client's.
  using Client::Client;
  ~Connection() override;

  // Any thread; never blocks on the socket.
  void post(std::string_view packets) override;

 private:
  void read_loop() override;
  // Reads and answers packets until the connection ends; why it ended.
  std::string read_packets();
  // Answers one packet; a reason to drop the connection, or none.
  std::optional<std::string> on_packet(const opend::Packet& packet);
  void drop(const std::string& reason) override;
  // "connection 3 (127.0.0.1:4242)", or "connection from 127.0.0.1:4242"
  // before its InitConnect.
  std::string name() const { return name_as("connection"); }
};

}  // namespace sim_broker
