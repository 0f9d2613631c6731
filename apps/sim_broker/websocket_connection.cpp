// SPDX-License-Identifier: Apache-2.0
#include "websocket_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "InitConnect.pb.h"
#include "InitWebSocket.pb.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "messages.h"
#include "printable.h"
#include "requests.h"
#include "websocket_handshake.h"

namespace sim_broker {
namespace {

// Takes one client from the HTTP upgrade through its login to its requests. The reader thread runs
// read_stream, where each step hands back an Ending once the connection is over, and read_loop
// passes that to end, which sends the farewell and logs. In the other direction the broker calls
// post, which turns its packets into frames for the outlet. The two directions meet in serial_,
// which tells post what number a reply bears, and in logging_in_; a session_ of 0 means that the
// login is still to come.
constexpr size_t kReadChunk = 64 * 1024;

std::string binary_reply(uint32_t command, uint64_t serial, int32_t error,
                         std::string_view error_text, std::string_view body) {
  return encode_frame(Opcode::BINARY, encode_ws_reply(command, serial, error, error_text, body));
}

// The API port's first request, made for a WebSocket login so that the
// broker opens its session as for any other client.
InitConnect::Request init_connect_for(const InitWebSocket::C2S& login) {
  InitConnect::Request init;
  InitConnect::C2S* c2s = init.mutable_c2s();
  c2s->set_clientver(0);
  c2s->set_clientid(login.has_clientid() ? login.clientid() : "websocket");
  c2s->set_recvnotify(false);
  c2s->set_packetencalgo(-1);
  c2s->set_pushprotofmt(0);
  if (login.has_programminglanguage()) c2s->set_programminglanguage(login.programminglanguage());
  return init;
}

}  // namespace

const size_t WebSocketConnection::kMaxClientMessage = kMaxRequestBody + kWsRequestHeaderSize;

WebSocketConnection::WebSocketConnection(opend::Fd socket, std::string peer, Broker& broker,
                                         const opend::WakePipe& stop, EventLog log,
                                         ConnectionLimits limits,
                                         std::shared_ptr<WebSocketGate> gate,
                                         std::function<void()> on_finished)
    : Client(std::move(socket), std::move(peer), broker, stop, std::move(log), limits,
             std::move(on_finished)),
      gate_(std::move(gate)) {}

// The threads call this class's overrides and use its members, so they are stopped here, before
// those members are destroyed and the base destructor runs.
WebSocketConnection::~WebSocketConnection() { stop_and_join(); }

void WebSocketConnection::stopping() {
  end({"the broker stops", close_frame(kCloseGoingAway, "the broker stops")});
}

void WebSocketConnection::end(const Ending& ending) {
  // The result of close decides on the log line, so an ending that comes after another, such as a
  // broker stop during a read failure, is not logged again.
  if (outlet().close(ending.farewell) && log_) log_(name() + " closed: " + ending.reason);
}

void WebSocketConnection::post(std::string_view packets) {
  std::string frames;
  std::string_view rest = packets;
  // Several packets may come in one call. Each is cut off the front by its header's length, and
  // the frames go to the outlet in one post, in the same order.
  while (std::optional<opend::PacketHeader> header = opend::decode_header(rest)) {
    const size_t length = opend::kHeaderSize + header->body_length;
    if (rest.size() < length) break;  // the broker posts whole packets only
    const std::string_view body = rest.substr(opend::kHeaderSize, header->body_length);
    rest.remove_prefix(length);
    if (header->proto_id == opend::kInitConnect && logging_in_.load()) continue;
    // A push answers no request and carries serial 0; a reply takes the full 64-bit serial that
    // on_request stored.
    const uint64_t serial = opend::is_push(header->proto_id) ? 0 : serial_.load();
    frames += binary_reply(header->proto_id, serial, opend::kSucceed, {}, body);
  }
  if (!frames.empty()) outlet().post(frames);
}

void WebSocketConnection::read_loop() {
  end(read_stream());
  // The id is still 0 when the login never succeeded, and then there is no session to close.
  if (const SessionId id = session_.load()) broker_.close_session(id);
}

WebSocketConnection::Ending WebSocketConnection::read_stream() {
  // Taken once, before the handshake: a slow upgrade leaves less time for the login.
  const auto login_deadline = std::chrono::steady_clock::now() + limits_.init_limit;
  std::string bytes;
  std::optional<Upgrade> upgrade;
  while (!upgrade) {
    if (std::optional<Ending> ending = read_more(bytes, login_deadline)) return *ending;
    try {
      // No value means that the request is not complete yet; bytes keeps what has come, and the
      // next read adds to it.
      upgrade = parse_upgrade(bytes);
    } catch (const HandshakeError& e) {
      return {std::string("upgrade refused: ") + e.what(), bad_request(e.what())};
    }
  }
  if (!gate_->serves_origin(upgrade->origin)) {
    const std::string why = "Origin '" + printable(*upgrade->origin) + "' is not served";
    return {"upgrade refused: " + why, forbidden(why)};
  }
  outlet().post(switching_protocols(upgrade->key));
  // From here on the client understands frames, so read_more may end with a close frame instead of
  // nothing.
  upgraded_ = true;
  MessageReader reader(kMaxClientMessage);
  // A client may send its first frames right behind the upgrade request. Those bytes are already
  // read and would be lost if they were not handed to the reader.
  reader.append(std::string_view(bytes).substr(upgrade->length));
  for (;;) {
    try {
      // Replies and pongs pile up for a client that sends and does not
      // read: its next message waits until they have gone out.
      while (outlet().wait_for_room(limits_.pause_reading_above)) {
        std::optional<Message> message = reader.next();
        if (!message) break;
        if (std::optional<Ending> ending = on_message(*message)) return *ending;
      }
    } catch (const FrameError& e) {
      return closing(e.code(), e.what());
    } catch (const opend::PacketError& e) {
      return closing(kCloseProtocolError, e.what());
    }
    // The reader holds its own copy, and read_more appends: without the clear, old bytes would be
    // fed in twice.
    bytes.clear();
    if (std::optional<Ending> ending = read_more(bytes, login_deadline)) return *ending;
    reader.append(bytes);
  }
}

WebSocketConnection::Ending WebSocketConnection::closing(uint16_t code, const std::string& reason) {
  return {reason, close_frame(code, reason)};
}

std::optional<WebSocketConnection::Ending> WebSocketConnection::read_more(
    std::string& into, std::chrono::steady_clock::time_point login_deadline) {
  // The deadline covers only the time before the login. A logged-in client may stay silent for as
  // long as it likes.
  const bool logged_in = session_.load() != 0;
  std::optional<opend::Readiness> ready =
      logged_in ? opend::wait_readable(socket(), stop_, limits_.read_spin)
                : opend::wait_readable_until(socket(), stop_, login_deadline);
  if (!ready) {
    const std::string why =
        "no login within " + std::to_string(limits_.init_limit.count()) + " ms";
    return upgraded_ ? closing(kClosePolicyViolation, why) : Ending{why, {}};
  }
  if (*ready == opend::Readiness::WAKE) {
    return closing(kCloseGoingAway, "the broker stops");
  }
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(socket(), chunk, sizeof chunk, 0);
    if (n > 0) {
      into.append(chunk, static_cast<size_t>(n));
      return std::nullopt;
    }
    if (n == 0) return Ending{"the client closed the connection", {}};
    if (errno == EINTR) continue;
    // Readiness without data is no ending. The caller goes on with nothing added and waits again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return Ending{"reading failed: " + opend::errno_text(errno), {}};
  }
}

std::optional<WebSocketConnection::Ending> WebSocketConnection::on_message(
    const Message& message) {
  switch (message.opcode) {
    case Opcode::PING:
      outlet().post(encode_frame(Opcode::PONG, message.payload));
      return std::nullopt;
    case Opcode::PONG: return std::nullopt;
    case Opcode::CLOSE: {
      // Throws FrameError for a payload that no peer may send; read_stream catches it and answers
      // with that error's code instead of an echo.
      const uint16_t code = close_code_of(message.payload);
      const std::string reason =
          "the client closed the connection (code " + std::to_string(code) + ")";
      // A close without a code is echoed without one, since the "no status" code must not appear
      // in a frame. Code 1000 comes back as the two bytes 0x03 0xE8, without the client's reason.
      return Ending{reason, code == kCloseNoStatus ? encode_frame(Opcode::CLOSE, {})
                                                   : close_frame(code, {})};
    }
    case Opcode::TEXT:
      return closing(kCloseUnsupportedData, "a text message: this side takes binary messages only");
    // MessageReader::next joins continuation frames to the message they continue, so CONTINUATION
    // does not arrive here; its case completes the switch.
    case Opcode::BINARY:
    case Opcode::CONTINUATION: break;
  }
  return on_request(decode_ws_request(message.payload));
}

std::optional<WebSocketConnection::Ending> WebSocketConnection::on_request(
    const WsRequest& request) {
  const SessionId id = session_.load();
  if (id == 0) return log_in(request);
  if (request.command == kInitWebSocket) {
    refuse(request, "already logged in");
    return std::nullopt;
  }
  if (!serial_increases(kSide, request.command, request.serial)) return std::nullopt;
  const DecodedRequest decoded = decode_request(request.command, request.body);
  // Stored before handle, because post reads it for the reply. The broker itself gets the low 32
  // bits: serial 4294967301 (2^32 + 5) is 5 to it, while the client still sees 4294967301.
  serial_.store(request.serial);
  broker_.handle(id, static_cast<uint32_t>(request.serial), decoded, Now::read());
  return std::nullopt;
}

std::optional<WebSocketConnection::Ending> WebSocketConnection::log_in(const WsRequest& request) {
  // The client gets two things: a reply to its request with the reason, then a close frame with
  // the same text.
  auto refused = [&](const std::string& why) {
    refuse(request, why);
    return closing(kClosePolicyViolation, why);
  };
  if (request.command != kInitWebSocket) {
    return refused("InitWebSocket must come first, not " + protocol_name(request.command));
  }
  InitWebSocket::Request login;
  // The partial parse does not fail on missing required fields; an absent key reaches the gate as
  // the field's default value.
  if (!login.ParsePartialFromArray(request.body.data(), static_cast<int>(request.body.size()))) {
    return refused("InitWebSocket request is not readable");
  }
  const std::string refusal =
      gate_->check_login(login.c2s().websocketkey(), std::chrono::steady_clock::now());
  if (!refusal.empty()) return refused(refusal);
  // Raised before the call and lowered after it, so that post drops the InitConnect reply but lets
  // later packets through.
  logging_in_.store(true);
  // shared_from_this needs a connection already owned by a shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  const std::optional<SessionId> opened = broker_.open_session(
      "websocket " + peer_, 0, init_connect_for(login.c2s()), shared_from_this());
  logging_in_.store(false);
  if (!opened) return refused("login refused by the broker");
  // The login's serial is the starting point that the serials of later requests are measured
  // against.
  last_serial_ = request.serial;
  // Set only on success: this switches on_request from log_in to the broker and lifts the login
  // deadline in read_more.
  session_.store(*opened);
  InitWebSocket::Response reply;
  reply.set_rettype(opend::kSucceed);
  reply.mutable_s2c()->set_servertime(Now::read().utc_seconds);
  reply.mutable_s2c()->set_connid(*opened);
  outlet().post(binary_reply(kInitWebSocket, request.serial, opend::kSucceed, {},
                            reply.SerializeAsString()));
  return std::nullopt;
}

void WebSocketConnection::refuse(const WsRequest& request, const std::string& text) {
  outlet().post(binary_reply(request.command, request.serial, opend::kFailed, text,
                            refusal_body(opend::kFailed, text)));
}

}  // namespace sim_broker
