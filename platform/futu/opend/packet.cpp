// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/packet.h"

#include <algorithm>
#include <cstring>

#include "futu_opend/digest.h"

namespace opend {
namespace {

constexpr uint8_t kProtobuf = 0;
// The only protocol version there is; another one lays its fields out in a
// way neither side can know.
constexpr uint8_t kVersion = 0;

void put_u32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t get_u32(const char* at) {
  uint32_t v = 0;
  // The step through uint8_t keeps a byte such as 0xbd from sign-extending over the higher bytes
  // where char is signed.
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(at[i])} << (8 * i);
  return v;
}

}  // namespace

void append_packet(std::string& out, uint32_t proto_id, uint32_t serial,
                   std::string_view body) {
  if (body.size() > kMaxBody) {
    throw PacketError("packet body of " + std::to_string(body.size()) +
                      " bytes exceeds the limit of " + std::to_string(kMaxBody));
  }
  append_header(out, PacketHeader{proto_id, serial, static_cast<uint32_t>(body.size()),
                                  sha1(body)});
  out.append(body);
}

void append_header(std::string& out, const PacketHeader& header) {
  const size_t at = out.size();
  out.resize(at + kHeaderSize);
  char* h = out.data() + at;
  h[0] = 'F';
  h[1] = 'T';
  put_u32(h + 2, header.proto_id);
  h[6] = static_cast<char>(kProtobuf);
  h[7] = static_cast<char>(kVersion);
  put_u32(h + 8, header.serial);
  put_u32(h + 12, header.body_length);
  std::memcpy(h + 16, header.body_sha1.data(), header.body_sha1.size());
  std::memset(h + 36, 0, 8);
}

std::string encode_packet(uint32_t proto_id, uint32_t serial, std::string_view body) {
  std::string out;
  out.reserve(kHeaderSize + body.size());
  append_packet(out, proto_id, serial, body);
  return out;
}

std::optional<PacketHeader> decode_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const char* h = bytes.data();
  if (h[0] != 'F' || h[1] != 'T') throw PacketError("packet does not start with \"FT\"");
  if (static_cast<uint8_t>(h[6]) != kProtobuf) {
    throw PacketError("packet body format " + std::to_string(static_cast<uint8_t>(h[6])) +
                      " is not protobuf (0)");
  }
  if (static_cast<uint8_t>(h[7]) != kVersion) {
    throw PacketError("packet protocol version " + std::to_string(static_cast<uint8_t>(h[7])) +
                      " is not 0");
  }
  PacketHeader header;
  header.proto_id = get_u32(h + 2);
  header.serial = get_u32(h + 8);
  header.body_length = get_u32(h + 12);
  std::memcpy(header.body_sha1.data(), h + 16, header.body_sha1.size());
  if (header.body_length > kMaxBody) {
    throw PacketError("packet of protocol " + std::to_string(header.proto_id) + " declares " +
                      std::to_string(header.body_length) + " body bytes, over the limit of " +
                      std::to_string(kMaxBody));
  }
  return header;
}

void check_body(const PacketHeader& header, std::string_view body) {
  if (sha1(body) != header.body_sha1) {
    throw BodyDigestError("SHA1 of the body of packet " + std::to_string(header.serial) +
                      " (protocol " + std::to_string(header.proto_id) +
                      ") does not match its header");
  }
}

}  // namespace opend
