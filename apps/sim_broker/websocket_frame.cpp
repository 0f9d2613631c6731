// SPDX-License-Identifier: Apache-2.0
#include "websocket_frame.h"

#include "lines/utf8.h"

namespace sim_broker {
namespace {

// Turns the client's byte stream into whole messages, and payloads into unmasked frames for the
// way back. Bytes go in through append and messages come out of next, which is called until it has
// none; begin_ marks how far the buffer is used up, and partial_ holds a fragmented message until
// its final frame. A breach of the protocol is thrown as a FrameError with the close code to
// answer with.
constexpr size_t kMaxControlPayload = 125;
constexpr uint8_t kFin = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMasked = 0x80;

// The cast matters where char is signed: 0x81 would otherwise widen to a negative number and spoil
// the shifts and masks.
uint8_t byte_at(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

uint64_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | byte_at(bytes, at + i);
  return v;
}

bool is_control(uint8_t opcode) { return (opcode & 0x8) != 0; }

// The codes a peer may send in a close frame: those RFC 6455 and the IANA
// registry define for it (1004 to 1006 and 1015 are never sent), and those
// left to libraries and applications.
bool may_be_sent(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

bool is_known(uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::CONTINUATION:
    case Opcode::TEXT:
    case Opcode::BINARY:
    case Opcode::CLOSE:
    case Opcode::PING:
    case Opcode::PONG: return true;
  }
  return false;
}

// A frame's first two bytes, checked before anything else of it is read.
void check_start(uint8_t first, uint8_t second) {
  const uint8_t opcode = first & 0x0f;
  if (first & kReservedBits) {
    throw FrameError(kCloseProtocolError, "a frame with a reserved bit set (no extension was agreed)");
  }
  if (!is_known(opcode)) {
    throw FrameError(kCloseProtocolError, "a frame of reserved opcode " + std::to_string(opcode));
  }
  if (!(second & kMasked)) throw FrameError(kCloseProtocolError, "an unmasked frame from the client");
  if (is_control(opcode) && !(first & kFin)) {
    throw FrameError(kCloseProtocolError, "a fragmented control frame");
  }
}

}  // namespace

void MessageReader::append(std::string_view bytes) {
  // The used front is erased only once it makes up about half the buffer, so many small messages
  // do not each move the rest.
  if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Message> MessageReader::next() {
  for (;;) {
    const std::string_view unread = std::string_view(buffer_).substr(begin_);
    if (unread.size() < 2) return std::nullopt;
    const uint8_t first = byte_at(unread, 0);
    const uint8_t second = byte_at(unread, 1);
    check_start(first, second);
    const uint8_t opcode = first & 0x0f;
    const uint8_t short_length = second & 0x7f;
    // Up to 125 the length stands in the second byte itself; 126 announces two more bytes of
    // length and 127 eight.
    const size_t width = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    if (unread.size() < 2 + width) return std::nullopt;
    const uint64_t length = width ? big_endian(unread, 2, width) : short_length;
    if (length >> 63) {
      throw FrameError(kCloseProtocolError, "a frame length with its most significant bit set");
    }
    if (is_control(opcode) && length > kMaxControlPayload) {
      throw FrameError(kCloseProtocolError, "a control frame of " + std::to_string(length) +
                                                " bytes, over the 125 allowed");
    }
    const size_t so_far = partial_ ? partial_->payload.size() : 0;
    // Checked on the announced length, before the payload is waited for, so an oversized message
    // is not buffered. so_far stays within max_message_, so the subtraction cannot wrap, as adding
    // a huge length could. With a limit of 100 and 60 held, a frame of 41 is refused.
    if (length > max_message_ - so_far) {
      throw FrameError(kCloseTooBig, "a message of over " + std::to_string(so_far + length) +
                                         " bytes, more than the " + std::to_string(max_message_) +
                                         " one may hold");
    }
    const size_t header = 2 + width + 4;
    // begin_ has not moved yet, so the next call reads this header again with more bytes behind
    // it.
    if (unread.size() < header + length) return std::nullopt;
    const std::string_view mask = unread.substr(2 + width, 4);
    std::string payload(unread.substr(header, static_cast<size_t>(length)));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    begin_ += header + static_cast<size_t>(length);

    // Returned without touching partial_: a ping may come between the fragments of a message.
    if (is_control(opcode)) return Message{static_cast<Opcode>(opcode), std::move(payload)};
    if (static_cast<Opcode>(opcode) == Opcode::CONTINUATION) {
      if (!partial_) throw FrameError(kCloseProtocolError, "a continuation frame with no message to continue");
      partial_->payload += payload;
    } else {
      if (partial_) throw FrameError(kCloseProtocolError, "a new message before the last one ended");
      partial_ = Message{static_cast<Opcode>(opcode), std::move(payload)};
    }
    // Without the final bit the loop goes on to the next frame, which may already be in the
    // buffer.
    if (first & kFin) {
      Message whole = std::move(*partial_);
      partial_.reset();
      return whole;
    }
  }
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string frame;
  // The longest header is 10 bytes: two, and eight of length.
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(kFin | static_cast<uint8_t>(opcode));
  const uint64_t n = payload.size();
  size_t width = 0;
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xffff) {
    frame += static_cast<char>(126);
    width = 2;
  } else {
    frame += static_cast<char>(127);
    width = 8;
  }
  // High byte first: 300 goes out as 0x01 0x2C. A width of 0 writes nothing, as the length is
  // already in the second byte.
  for (size_t i = width; i > 0; --i) frame += static_cast<char>((n >> (8 * (i - 1))) & 0xff);
  frame.append(payload);
  return frame;
}

std::string close_frame(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  // The code takes two of the 125 bytes a control frame may hold, so the reason is cut at 123.
  payload.append(reason.substr(0, kMaxControlPayload - 2));
  return encode_frame(Opcode::CLOSE, payload);
}

uint16_t close_code_of(std::string_view payload) {
  if (payload.empty()) return kCloseNoStatus;
  if (payload.size() == 1) throw FrameError(kCloseProtocolError, "a close frame of one byte");
  const auto code = static_cast<uint16_t>(big_endian(payload, 0, 2));
  if (!may_be_sent(code)) {
    throw FrameError(kCloseProtocolError,
                     "a close frame with code " + std::to_string(code) + ", which no peer may send");
  }
  // With a payload of just the code, this checks an empty reason.
  if (!lines::is_utf8(payload.substr(2))) {
    throw FrameError(kCloseInvalidPayload, "a close frame whose reason is not UTF-8");
  }
  return code;
}

}  // namespace sim_broker
