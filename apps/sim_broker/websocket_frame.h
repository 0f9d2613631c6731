// SPDX-License-Identifier: Apache-2.0
// WebSocket frames (RFC 6455, section 5), the server's side: the client's
// masked frames cut into whole messages and control frames, and the
// server's unmasked frames. No extension is ever agreed, so every reserved
// bit must be clear.
//
// Memory follows what arrived: a frame or message longer than the reader's
// limit is refused as soon as its header says so, before its payload is
// there. Pure; a reader belongs to one thread, the encoders to any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim_broker {

enum class Opcode : uint8_t {
  CONTINUATION = 0x0,
  TEXT = 0x1,
  BINARY = 0x2,
  CLOSE = 0x8,
  PING = 0x9,
  PONG = 0xA,
};

// The close codes this side sends (RFC 6455, section 7.4.1).
enum CloseCode : uint16_t {
  kCloseNormal = 1000,
  kCloseGoingAway = 1001,
  kCloseProtocolError = 1002,
  kCloseUnsupportedData = 1003,
  kCloseNoStatus = 1005,  // received only: a close frame without a code
  kCloseInvalidPayload = 1007,
  kClosePolicyViolation = 1008,
  kCloseTooBig = 1009,
};

// Bytes a client may not send; the connection is failed with `code()`.
class FrameError : public std::runtime_error {
 public:
  FrameError(uint16_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
  uint16_t code() const { return code_; }

 private:
  uint16_t code_;
};

// A whole data message (TEXT or BINARY, its fragments joined) or one
// control frame (CLOSE, PING, PONG).
struct Message {
  Opcode opcode = Opcode::BINARY;
  std::string payload;  // unmasked
};

class MessageReader {
 public:
  // `max_message`: the most payload bytes one message may hold, its
  // fragments together.
  explicit MessageReader(size_t max_message) : max_message_(max_message) {}

  // Adds bytes received from the client.
  void append(std::string_view bytes);

  // The next whole message or control frame, or no value while more bytes
  // are needed. Throws FrameError for a frame the client may not send (a
  // reserved bit or opcode, no mask, a 64-bit length with its top bit set,
  // a control frame that is fragmented or over 125 bytes, a continuation with nothing to continue or a new
  // message inside one) and for a message over `max_message`; the stream
  // cannot be read past it.
  std::optional<Message> next();

 private:
  const size_t max_message_;
  std::string buffer_;
  size_t begin_ = 0;  // first byte not yet taken
  // The fragments of a data message whose last frame has not come.
  std::optional<Message> partial_;
};

// One unfragmented, unmasked frame of `opcode` carrying `payload`.
std::string encode_frame(Opcode opcode, std::string_view payload);

// A CLOSE frame with `code` and `reason` (cut to fit a control frame).
std::string close_frame(uint16_t code, std::string_view reason);

// The code a CLOSE frame's payload carries; kCloseNoStatus for an empty
// one. Throws FrameError (kCloseProtocolError) for a payload of one byte
// and for a code outside those a peer may send (RFC 6455, section 7.4),
// and FrameError (kCloseInvalidPayload) for a reason that is not UTF-8.
uint16_t close_code_of(std::string_view payload);

}  // namespace sim_broker
