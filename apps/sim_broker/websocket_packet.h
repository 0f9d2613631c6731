// SPDX-License-Identifier: Apache-2.0
// The broker's packets on its WebSocket side: one binary message each, the
// same message bodies as on the API port under a header of their own,
// big-endian throughout.
//
//   client: sign "ft-v1.0" NUL-padded to 8 bytes, u32 command (the
//           protocol id), u64 serial, then the Request body
//   server: the same sign, u32 command, u64 serial, i32 error, 20 bytes of
//           error text (ASCII, NUL-padded), then the Response body
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim_broker {

inline constexpr size_t kWsRequestHeaderSize = 20;
inline constexpr size_t kWsReplyHeaderSize = 44;
// The login, the first request on a WebSocket connection.
inline constexpr uint32_t kInitWebSocket = 1;

struct WsRequest {
  uint32_t command = 0;
  uint64_t serial = 0;
  std::string_view body;  // into the message decoded
};

// The request a client's message holds. Throws opend::PacketError for a
// message shorter than the header or without the sign.
WsRequest decode_ws_request(std::string_view message);

// A server message; `error_text` is cut to 19 bytes so that it always ends
// in a NUL, and anything but printable ASCII in it becomes '?'.
std::string encode_ws_reply(uint32_t command, uint64_t serial, int32_t error,
                            std::string_view error_text, std::string_view body);

}  // namespace sim_broker
