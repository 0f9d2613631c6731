// SPDX-License-Identifier: Apache-2.0
// OpenD's packets: a 44-byte header, then the body (a protobuf message).
//
//   offset size
//    0      2   "FT"
//    2      4   protocol id
//    6      1   body format: 0 protobuf (the only one we speak)
//    7      1   protocol version: 0
//    8      4   serial number: a reply carries its request's
//   12      4   body length
//   16     20   SHA1 of the body
//   36      8   reserved, zero
//
// Integers are little-endian. All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace opend {

inline constexpr size_t kHeaderSize = 44;
// The largest body either side accepts. The biggest packets we speak are
// history pages (1,000 bars take about 120 kB) and position lists; a
// larger declared length is refused before anything is set aside for it.
inline constexpr uint32_t kMaxBody = 1u << 20;

// Bytes that cannot be a packet (wrong magic, an unknown body format or
// protocol version, a length over kMaxBody, a body whose SHA1 does not
// match). The text says which.
class PacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A body that does not hash to its header's SHA1: on a plain connection,
// what an encrypted packet looks like.
class BodyDigestError : public PacketError {
 public:
  using PacketError::PacketError;
};

using Sha1 = std::array<uint8_t, 20>;

struct PacketHeader {
  uint32_t proto_id = 0;
  uint32_t serial = 0;
  uint32_t body_length = 0;
  Sha1 body_sha1{};
};

// Appends the header and `body` to `out`. Throws PacketError for a body
// longer than kMaxBody.
void append_packet(std::string& out, uint32_t proto_id, uint32_t serial,
                   std::string_view body);
std::string encode_packet(uint32_t proto_id, uint32_t serial,
                          std::string_view body);
// Appends the 44 bytes of `header` to `out` (the body is the caller's).
void append_header(std::string& out, const PacketHeader& header);

// The header at the start of `bytes`; no value while fewer than
// kHeaderSize bytes are there. Throws PacketError for a header no peer of
// ours may send.
std::optional<PacketHeader> decode_header(std::string_view bytes);

// Throws BodyDigestError when `body` does not hash to the header's SHA1.
void check_body(const PacketHeader& header, std::string_view body);

}  // namespace opend
