// SPDX-License-Identifier: Apache-2.0
// A WebSocket client for the tests, laid out by hand from RFC 6455 and the
// WebSocket side's packet table rather than with the server's own codecs:
// masked client frames, and a blocking socket that upgrades, logs in,
// sends requests and reads the server's frames and packets. Test thread
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "futu_opend/transport.h"

namespace sim_broker::ws_test {

// A client frame: the first byte as given (FIN and opcode), the mask bit
// unless `masked` is false, the length (the payload's unless `declared`
// says otherwise) in its shortest form, the mask and the masked payload.
std::string masked_frame(uint8_t first, std::string_view payload, bool masked = true,
                         uint64_t declared = UINT64_MAX);

// An upgrade request with `headers` (each ending in CRLF) besides those
// every upgrade needs.
std::string upgrade_request(std::string_view headers = "Host: 127.0.0.1\r\n");

// A binary message holding one request: sign, command, serial, body.
std::string request_message(uint32_t command, uint64_t serial, std::string_view body);

struct ServerFrame {
  uint8_t first = 0;  // FIN and opcode
  std::string payload;
};

struct Reply {
  uint32_t command = 0;
  uint64_t serial = 0;
  int32_t error = 0;
  std::string error_text;  // up to its first NUL
  std::string body;
};

// Exactly `n` bytes from the blocking socket `fd`; fewer when the stream
// ends or its receive time runs out.
std::string read_exactly(int fd, size_t n);

class WsClient {
 public:
  // Connects to 127.0.0.1:port; reads and sends give up after ten seconds.
  explicit WsClient(int port);

  void send(std::string_view bytes);
  // Sends `bytes` without checking; false once the server has gone (or a
  // send blocked for ten seconds).
  bool offer(std::string_view bytes);
  // Sends upgrade_request(headers); the server's answer up to its blank
  // line.
  std::string upgrade(std::string_view headers = "Host: 127.0.0.1\r\n");
  // Upgrades, and sends InitWebSocket with the MD5 of `key`; the reply.
  Reply log_in(std::string_view key, uint64_t serial = 1);
  // Sends a request; its reply, skipping pushes.
  Reply call(uint32_t command, uint64_t serial, const std::string& body);

  // The next frame; none when the stream ends first.
  std::optional<ServerFrame> read_frame();
  // The next binary message read as a packet; pings and the like skipped.
  // No value when the stream ends or a close frame comes first.
  std::optional<Reply> read_packet();
  // Frames until a close frame; its code, or none when the stream ends
  // first. The packets before it are kept in `packets_before_close`.
  std::optional<uint16_t> read_until_close();
  // What comes until the stream ends; no value when it does not end in
  // time.
  std::optional<std::string> read_to_end();

  std::string packets_before_close;

 private:
  opend::Fd fd_;
};

}  // namespace sim_broker::ws_test
