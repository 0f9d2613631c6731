// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <cerrno>

#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu_opend/sealed_packet.h"
#include "messages.h"
#include "requests.h"
#include "wait.h"

namespace sim_broker {
namespace {

// True when `bytes` begin as an HTTP request does ("GET / HTTP/1.1"): a
// WebSocket client, such as the broker's JavaScript API, sent to this port.
bool starts_as_http_request(std::string_view bytes) {
  // The trailing space belongs to each method, so "GETX" does not match, and neither do too few
  // bytes, such as "GE".
  for (std::string_view method : {"GET ", "POST ", "HEAD ", "PUT ", "OPTIONS "}) {
    if (bytes.starts_with(method)) return true;
  }
  return false;
}

}  // namespace

// Members are initialised in the order the class declares them, so rsa_key_ is ready before the
// AES key and the ciphers that depend on it. They read the member, because the parameter has been
// moved from by then. Without an RSA key the AES key stays empty and session_ciphers_ holds no
// cipher.
Connection::Connection(opend::Fd socket, std::string peer, Broker& broker,
                       const opend::WakePipe& stop, EventLog log, ConnectionLimits limits,
                       std::shared_ptr<const opend::RsaKey> rsa_key,
                       std::function<void()> on_finished)
    : Client(std::move(socket), std::move(peer), broker, stop, std::move(log), limits,
             std::move(on_finished)),
      rsa_key_(std::move(rsa_key)),
      conn_aes_key_(rsa_key_ ? opend::AesEcbCipher::random_key() : std::string()),
      init_ciphers_(opend::ConnectionCiphers::for_init_connect(rsa_key_)),
      session_ciphers_(rsa_key_ ? opend::ConnectionCiphers::for_session(conn_aes_key_)
                                : opend::ConnectionCiphers{}) {}

// Joins here and not in a base destructor: the reader runs this class's read_loop and uses its
// ciphers, which are already destroyed by the time a base destructor runs.
Connection::~Connection() { stop_and_join(); }

void Connection::drop(const std::string& reason) {
  // Both post and read_loop can drop the same connection; a line is logged only by a call whose
  // close() returns true.
  if (outlet().close() && log_) log_(name() + " closed: " + reason);
}

void Connection::post(std::string_view packets) {
  if (!rsa_key_) {
    outlet().post(packets);
    return;
  }
  // Held until the sealed bytes are queued. Otherwise two threads would write sealed_ at once, and
  // a packet sealed with AES could be queued ahead of the RSA answer that carries the AES key.
  std::unique_lock lock(seal_mu_);
  sealed_.clear();
  try {
    opend::seal_packets(packets,
                        init_answered_ ? *session_ciphers_.sending : *init_ciphers_.sending,
                        sealed_);
  } catch (const opend::PacketError& e) {
    // Released first, so that closing and logging run without seal_mu_ held.
    lock.unlock();
    drop(std::string("a packet cannot be encrypted: ") + e.what());
    return;
  }
  outlet().post(sealed_);
  // The first packet posted answers InitConnect; every later one is AES's.
  init_answered_ = true;
}

void Connection::read_loop() {
  drop(read_packets());
  // Id 0 means that no InitConnect succeeded, so the broker has no session to close.
  if (const SessionId id = session_.load()) broker_.close_session(id);
}

std::string Connection::read_packets() {
  opend::PacketReader reader;
  reader.set_cipher(init_ciphers_.receiving.get());
  // Fixed once, so a client that trickles bytes gains no time to finish its InitConnect. After
  // that the limit runs from last_received, which each successful read moves on.
  const auto init_deadline = std::chrono::steady_clock::now() + limits_.init_limit;
  auto last_received = std::chrono::steady_clock::now();
  for (;;) {
    if (session_.load() == 0) {
      // The result is an index into the list: 0 is the stop pipe, 1 the socket.
      std::optional<size_t> ready = wait_any({stop_.read_fd(), socket()}, init_deadline);
      if (!ready) return "no InitConnect within " + std::to_string(limits_.init_limit.count()) + " ms";
      if (*ready == 0) return "the broker stops";
    } else {
      const std::optional<opend::Readiness> ready = opend::wait_readable_until(
          socket(), stop_, last_received + limits_.keepalive_timeout, limits_.read_spin);
      if (!ready) {
        return "nothing received for " + std::to_string(limits_.keepalive_timeout.count()) +
               " ms (no KeepAlive)";
      }
      if (*ready == opend::Readiness::WAKE) return "the broker stops";
    }
    switch (reader.read_from(socket())) {
      case opend::PacketReader::ReadStatus::WOULD_BLOCK: continue;
      case opend::PacketReader::ReadStatus::CLOSED: return "the client closed the connection";
      case opend::PacketReader::ReadStatus::FAILED:
        return "reading failed: " + opend::errno_text(errno);
      case opend::PacketReader::ReadStatus::OK: break;
    }
    last_received = std::chrono::steady_clock::now();
    try {
      // Replies pile up for a client that sends and does not read: its next
      // request waits until they have gone out.
      while (outlet().wait_for_room(limits_.pause_reading_above)) {
        std::optional<opend::Packet> packet = reader.next();
        if (!packet) break;
        // Taken before on_packet, which sets session_ when InitConnect succeeds. The receiving
        // cipher must change before the next reader.next(), or the first packet of the session
        // would be opened with InitConnect's cipher.
        const bool opening = session_.load() == 0;
        if (std::optional<std::string> reason = on_packet(*packet)) return *reason;
        if (opening) reader.set_cipher(session_ciphers_.receiving.get());
      }
    } catch (const opend::PacketError& e) {
      if (session_.load() == 0 && starts_as_http_request(reader.unread())) {
        return "an HTTP request came to the API port, which speaks OpenD's TCP "
               "protocol: a WebSocket client (the JavaScript API) connects to "
               "the port the broker serves with --websocket-port N";
      }
      return refused(e);
    }
  }
}

std::string Connection::refused(const opend::PacketError& e) {
  if (session_.load() != 0) return e.what();
  if (!rsa_key_) {
    // The header's SHA1 is that of the plain body, so a sealed body read as plain fails the digest
    // check. Damaged bytes fail it too, which is why the text only asks.
    if (!dynamic_cast<const opend::BodyDigestError*>(&e)) return e.what();
    return std::string(e.what()) +
           " (an encrypted InitConnect? this broker does not encrypt: it has no --rsa-key-file)";
  }
  const auto* plain = dynamic_cast<const opend::UnsealedPacketError*>(&e);
  if (!plain || plain->header.proto_id != opend::kInitConnect) return e.what();
  // What OpenD with a key does: an answer the plain client cannot read.
  post(opend::encode_packet(
      opend::kInitConnect, plain->header.serial,
      refusal_body(opend::kFailed, "this OpenD requires encryption: give the client its RSA key")));
  return "a plain InitConnect, but this broker requires encryption (--rsa-key-file)";
}

std::optional<std::string> Connection::on_packet(const opend::Packet& packet) {
  const uint32_t proto_id = packet.header.proto_id;
  const uint32_t serial = packet.header.serial;
  if (const SessionId id = session_.load()) {
    if (!serial_increases(kSide, proto_id, serial)) return std::nullopt;
    broker_.handle(id, serial, decode_request(proto_id, packet.body), Now::read());
    return std::nullopt;
  }
  const DecodedRequest request = decode_request(proto_id, packet.body);
  if (proto_id != opend::kInitConnect || !request.message) {
    const std::string why = proto_id != opend::kInitConnect
                                ? "InitConnect must come first, not " + protocol_name(proto_id)
                                : request.error;
    // Sent under the request's own protocol and serial, so the client can match the refusal to
    // what it sent.
    post(opend::encode_packet(proto_id, serial, refusal_body(opend::kFailed, why)));
    return why;
  }
  std::optional<SessionId> opened =
      broker_.open_session(peer_, serial, std::get<InitConnect::Request>(*request.message),
                           shared_from_this(), conn_aes_key_);
  if (!opened) return "InitConnect refused";
  // InitConnect's serial starts the sequence: after serial 1 the next request needs 2 or more.
  last_serial_ = serial;
  session_.store(*opened);
  return std::nullopt;
}

}  // namespace sim_broker
