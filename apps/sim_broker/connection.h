// SPDX-License-Identifier: Apache-2.0
// One client connection of the broker process: a reader thread that cuts
// packets, decodes each request (outside the broker's lock) and hands it to
// the Broker, and a writer thread that sends what the broker posts through
// an Outlet.
//
// A connection is dropped, with one line giving the reason, when its client
// sends no InitConnect in time or begins with another protocol, sends
// nothing at all for the keep-alive timeout, sends bytes that are not
// packets, closes, or stops reading (see ConnectionLimits). A
// drop shuts the socket down at once, so the client sees the end of the
// stream, and frees the queue. A request whose serial does not increase on
// the connection is not answered (one line says so), and the next request
// is not read while the replies before it wait to be sent.
//
// With an RSA key the connection requires encryption, as OpenD with one
// does: InitConnect comes and its answer goes in RSA pieces, every packet
// after in the broker's AES with the key the answer carries, pushes and
// KeepAlive included. A plain InitConnect gets its refusal in RSA pieces
// (which a plain client cannot read) and the connection is dropped; so is
// one whose packets do not open with the connection's keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "broker.h"
#include "client.h"
#include "futu_opend/connection_ciphers.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/rsa_key.h"
#include "futu_opend/transport.h"

namespace sim_broker {

class Connection : public Outbox,
                   public Client,
                   public std::enable_shared_from_this<Connection> {
 public:
  // As Client's; `rsa_key`, when given, makes the connection require
  // encryption with it.
  Connection(opend::Fd socket, std::string peer, Broker& broker, const opend::WakePipe& stop,
             EventLog log, ConnectionLimits limits, std::shared_ptr<const opend::RsaKey> rsa_key,
             std::function<void()> on_finished);
  ~Connection() override;

  // Any thread; never blocks on the socket. Seals the packets on an
  // encrypted connection.
  void post(std::string_view packets) override;

 private:
  void read_loop() override;
  // Reads and answers packets until the connection ends; why it ended.
  std::string read_packets();
  // Answers one packet; a reason to drop the connection, or none.
  std::optional<std::string> on_packet(const opend::Packet& packet);
  // Why the connection ends at a packet the reader refused; a plain
  // InitConnect where encryption is required is answered first.
  std::string refused(const opend::PacketError& e);
  void drop(const std::string& reason) override;
  // "connection 3 (127.0.0.1:4242)", or "connection from 127.0.0.1:4242"
  // before its InitConnect.
  std::string name() const { return name_as(kSide); }
  static constexpr std::string_view kSide = "connection";

  // All empty on a plain connection. The AES key is made with the
  // connection, for its InitConnect answer to carry.
  const std::shared_ptr<const opend::RsaKey> rsa_key_;
  const std::string conn_aes_key_;
  opend::ConnectionCiphers init_ciphers_;     // RSA, for InitConnect and its answer
  opend::ConnectionCiphers session_ciphers_;  // AES, after them
  std::mutex seal_mu_;  // post() may come from any thread
  bool init_answered_ = false;  // the first answer went; under seal_mu_
  std::string sealed_;  // reused for each post; under seal_mu_
};

}  // namespace sim_broker
