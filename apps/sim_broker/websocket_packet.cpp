// SPDX-License-Identifier: Apache-2.0
#include "websocket_packet.h"

#include "futu_opend/packet.h"

namespace sim_broker {
namespace {

// Turns a client's binary message into a WsRequest and builds the server's replies, both starting
// with this sign. The two big-endian helpers carry the integers of either header. The view's size
// is given because the sign ends in a NUL, which a length taken from the literal would drop.
constexpr std::string_view kSign{"ft-v1.0\0", 8};
constexpr size_t kErrorTextSize = 20;

// The caller must have checked that `at + width` lies within `bytes`. The cast keeps a byte over
// 0x7f from being sign-extended over the digits before it.
uint64_t read_big_endian(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

void put_big_endian(std::string& out, uint64_t v, size_t width) {
  for (size_t i = width; i > 0; --i) out += static_cast<char>((v >> (8 * (i - 1))) & 0xff);
}

}  // namespace

WsRequest decode_ws_request(std::string_view message) {
  // Tested first, as the fixed offsets read below rely on it. A message of exactly 20 bytes passes
  // and has an empty body.
  if (message.size() < kWsRequestHeaderSize) {
    throw opend::PacketError("a message of " + std::to_string(message.size()) +
                             " bytes, shorter than the " + std::to_string(kWsRequestHeaderSize) +
                             "-byte packet header");
  }
  if (message.substr(0, kSign.size()) != kSign) {
    throw opend::PacketError("a message that does not start with the sign \"ft-v1.0\"");
  }
  return {static_cast<uint32_t>(read_big_endian(message, 8, 4)), read_big_endian(message, 12, 8),
          message.substr(kWsRequestHeaderSize)};
}

std::string encode_ws_reply(uint32_t command, uint64_t serial, int32_t error,
                            std::string_view error_text, std::string_view body) {
  std::string out;
  out.reserve(kWsReplyHeaderSize + body.size());
  out.append(kSign);
  put_big_endian(out, command, 4);
  put_big_endian(out, serial, 8);
  // A negative error goes out in two's complement: -1 as ff ff ff ff.
  put_big_endian(out, static_cast<uint32_t>(error), 4);
  std::string text(error_text.substr(0, kErrorTextSize - 1));
  for (char& c : text) {
    // Bytes over 0x7f are caught whether char is signed (then negative) or not, so a two-byte
    // UTF-8 letter becomes two question marks.
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  // Padded to exactly 20 bytes, so the body starts at offset 44 whatever the text's length.
  text.resize(kErrorTextSize, '\0');
  out += text;
  out.append(body);
  return out;
}

}  // namespace sim_broker
