/*
 * Frames messages for the wire: encode_frame puts a ten-byte header before a payload, and
 * decode_header reads such a header back. Both must handle length, kind, topic and sequence in the
 * same order. Two mirrored switches convert push kinds to topic bytes and back.
 */
#include "futu_wire/frame.h"

#include <string>

#include "futu_wire/bytes.h"

namespace futu_wire {

uint8_t push_topic(futu::PushKind kind) {
  switch (kind) {
    case futu::PushKind::QUOTE: return 1;
    case futu::PushKind::ORDER_BOOK: return 2;
    case futu::PushKind::ORDER: return 3;
    case futu::PushKind::DEAL: return 4;
  }
  throw DecodeError("unknown push kind");
}

std::optional<futu::PushKind> push_kind_from_topic(uint8_t topic) {
  switch (topic) {
    case 1: return futu::PushKind::QUOTE;
    case 2: return futu::PushKind::ORDER_BOOK;
    case 3: return futu::PushKind::ORDER;
    case 4: return futu::PushKind::DEAL;
    default: return std::nullopt;
  }
}

std::string encode_frame(FrameKind kind, uint8_t topic, uint32_t seq,
                         std::string_view payload) {
  if (payload.size() > kMaxPayload) {
    throw DecodeError("payload of " + std::to_string(payload.size()) +
                      " bytes exceeds the frame limit");
  }
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  Writer w(out);
  // The size check above keeps this narrowing lossless.
  w.u32(static_cast<uint32_t>(payload.size()));
  w.u8(static_cast<uint8_t>(kind));
  w.u8(topic);
  w.u32(seq);
  // Appended without its own length prefix, as the header already carries the length.
  out.append(payload);
  return out;
}

std::optional<FrameHeader> decode_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  // Confines reading to the header, so payload bytes may follow in the same buffer.
  Reader r(bytes.substr(0, kHeaderSize));
  FrameHeader h;
  h.length = r.u32();
  uint8_t kind = r.u8();
  h.topic = r.u8();
  h.seq = r.u32();
  // Checked before the cast; this relies on FrameKind values being contiguous from HELLO to PUSH.
  if (kind < static_cast<uint8_t>(FrameKind::HELLO) ||
      kind > static_cast<uint8_t>(FrameKind::PUSH)) {
    throw DecodeError("unknown frame kind " + std::to_string(kind));
  }
  h.kind = static_cast<FrameKind>(kind);
  if (h.length > kMaxPayload) {
    throw DecodeError("frame of " + std::to_string(h.length) +
                      " bytes exceeds the limit of " +
                      std::to_string(kMaxPayload) + " bytes");
  }
  return h;
}

}  // namespace futu_wire
