// SPDX-License-Identifier: Apache-2.0
// One client connection of the broker's WebSocket side, the side the
// broker's own JavaScript client speaks: the HTTP upgrade, then binary
// messages each holding one packet (websocket_packet.h). The client logs in
// first with InitWebSocket and the lower-case hex MD5 of the key; after
// that its requests go to the same Broker as the API port's, and the
// broker's replies and pushes come back re-framed.
//
// The reader thread reads the handshake and the frames and decodes each
// request (outside the broker's lock); the writer thread sends what the
// Outlet could not send at once. Pings are answered, a close is echoed.
// The connection is dropped, with one line giving the reason, when the
// client's upgrade comes from an Origin not served, the client does not log
// in in time, logs in with a wrong key or too soon after wrong keys (the
// gate decides both: websocket_gate.h), sends anything
// before its login, sends a frame or a packet it may not (the close frame
// it is sent then says why), closes, or stops reading. As on the API port, a
// request whose serial does not increase is not answered, and the next
// message is not read while what was sent before waits to go out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker.h"
#include "client.h"
#include "futu_opend/transport.h"
#include "websocket_frame.h"
#include "websocket_gate.h"
#include "websocket_packet.h"

namespace sim_broker {

class WebSocketConnection : public Outbox,
                            public Client,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  // The largest message a client may send: a request of kMaxRequestBody
  // and its header.
  static const size_t kMaxClientMessage;

  // Takes the accepted socket; `stop` is the server's wake pipe, poked once
  // at shutdown. `gate`, shared by the WebSocket side's connections, says
  // which Origins are served and which logins. The handshake and the login together
  // must come within `limits.init_limit`. `on_finished` runs on the
  // connection's last thread to end.
  WebSocketConnection(opend::Fd socket, std::string peer, Broker& broker,
                      const opend::WakePipe& stop, EventLog log, ConnectionLimits limits,
                      std::shared_ptr<WebSocketGate> gate, std::function<void()> on_finished);
  ~WebSocketConnection() override;

  // The broker's packets, re-framed as one message each. Any thread;
  // never blocks on the socket.
  void post(std::string_view packets) override;

 private:
  // Why the connection is to end: the line's text, and the last bytes sent
  // (a close frame, a refused upgrade's answer, or nothing).
  struct Ending {
    std::string reason;
    std::string farewell;
  };
  // An ending whose close frame carries `code` and `reason`.
  static Ending closing(uint16_t code, const std::string& reason);

  void read_loop() override;
  // Reads until the connection ends; why it ended.
  Ending read_stream();
  // Reads more into `into`; an ending when the stream ended, failed, the
  // broker stops, or the login's time ran out.
  std::optional<Ending> read_more(std::string& into,
                                  std::chrono::steady_clock::time_point login_deadline);
  // Answers one message or control frame; an ending when it ends the
  // connection.
  std::optional<Ending> on_message(const Message& message);
  std::optional<Ending> on_request(const WsRequest& request);
  std::optional<Ending> log_in(const WsRequest& request);
  // Posts a refusal of `request` with `text`, the header's error set too.
  void refuse(const WsRequest& request, const std::string& text);
  // Sends the farewell of `ending`, shuts the socket down and logs the
  // reason. Only the first ending counts. Any thread.
  void end(const Ending& ending);
  // An ending without a farewell: a client that stopped reading.
  void drop(const std::string& reason) override { end({reason, {}}); }
  // A close frame saying the broker goes away.
  void stopping() override;
  // "websocket connection 3 (127.0.0.1:4242)", or "websocket connection
  // from 127.0.0.1:4242" before the login.
  std::string name() const { return name_as(kSide); }
  static constexpr std::string_view kSide = "websocket connection";

  const std::shared_ptr<WebSocketGate> gate_;
  // The serial of the request being answered, for its reply: the broker
  // keeps the API port's 32-bit serials, this side's are 64 bits.
  std::atomic<uint64_t> serial_{0};
  // The broker answers the login's session with an InitConnect reply that
  // this side does not speak; it is dropped while this is set.
  std::atomic<bool> logging_in_{false};
  bool upgraded_ = false;  // reader thread only
};

}  // namespace sim_broker
