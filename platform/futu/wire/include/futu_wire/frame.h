// Framing: every message on a connection is a ten-byte header followed by
// `length` bytes of payload.
//
//   u32 length   payload bytes after the header, at most kMaxPayload
//   u8  kind     FrameKind
//   u8  topic    the PushTopic of a PUSH; 0 otherwise
//   u32 seq      a REQUEST's number, echoed by its REPLY; pushes count up
//
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "futu/handlers.h"

namespace futu_wire {

enum class FrameKind : uint8_t { HELLO = 1, REQUEST = 2, REPLY = 3, PUSH = 4 };

inline constexpr size_t kHeaderSize = 10;
// A larger declared length is refused before anything is allocated for it.
inline constexpr uint32_t kMaxPayload = 64u << 20;

struct FrameHeader {
  uint32_t length = 0;
  FrameKind kind = FrameKind::HELLO;
  uint8_t topic = 0;
  uint32_t seq = 0;
};

// The topic byte of each push kind, and back. push_kind_from_topic gives no
// value for an unknown byte.
uint8_t push_topic(futu::PushKind kind);
std::optional<futu::PushKind> push_kind_from_topic(uint8_t topic);

// The header followed by `payload`. Throws DecodeError when the payload is
// longer than kMaxPayload.
std::string encode_frame(FrameKind kind, uint8_t topic, uint32_t seq,
                         std::string_view payload);

// Reads the header at the start of `bytes`: no value when fewer than
// kHeaderSize bytes are there; DecodeError for an unknown kind or a length
// beyond kMaxPayload.
std::optional<FrameHeader> decode_header(std::string_view bytes);

}  // namespace futu_wire
