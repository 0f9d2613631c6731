#include "connection.h"

#include <cerrno>

#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "messages.h"
#include "requests.h"
#include "wait.h"

namespace sim_broker {

Connection::~Connection() { stop_and_join(); }

void Connection::drop(const std::string& reason) {
  if (outlet().close() && log_) log_(name() + " closed: " + reason);
}

void Connection::post(std::string_view packets) { outlet().post(packets); }

void Connection::read_loop() {
  drop(read_packets());
  if (const SessionId id = session_.load()) broker_.close_session(id);
}

std::string Connection::read_packets() {
  opend::PacketReader reader;
  const auto init_deadline = std::chrono::steady_clock::now() + limits_.init_limit;
  auto last_received = std::chrono::steady_clock::now();
  for (;;) {
    if (session_.load() == 0) {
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
      while (std::optional<opend::Packet> packet = reader.next()) {
        if (std::optional<std::string> reason = on_packet(*packet)) return *reason;
      }
    } catch (const opend::PacketError& e) {
      return e.what();
    }
  }
}

std::optional<std::string> Connection::on_packet(const opend::Packet& packet) {
  const uint32_t proto_id = packet.header.proto_id;
  const uint32_t serial = packet.header.serial;
  const DecodedRequest request = decode_request(proto_id, packet.body);
  if (const SessionId id = session_.load()) {
    broker_.handle(id, serial, request, Now::read());
    return std::nullopt;
  }
  if (proto_id != opend::kInitConnect || !request.message) {
    const std::string why = proto_id != opend::kInitConnect
                                ? "InitConnect must come first, not " + protocol_name(proto_id)
                                : request.error;
    post(opend::encode_packet(proto_id, serial, refusal_body(opend::kFailed, why)));
    return why;
  }
  std::optional<SessionId> opened =
      broker_.open_session(peer_, serial, std::get<InitConnect::Request>(*request.message),
                           shared_from_this());
  if (!opened) return "InitConnect refused";
  session_.store(*opened);
  return std::nullopt;
}

}  // namespace sim_broker
