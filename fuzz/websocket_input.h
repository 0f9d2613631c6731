// SPDX-License-Identifier: Apache-2.0
//
// The input of the WebSocket target: two bytes that steer, then the stream
// a client sends to the simulated broker's WebSocket side (the upgrade
// request, then frames). Byte 0: where the stream is cut for its first
// reading; byte 1: the limit of a message's payload, in units of 64 bytes
// (0 is one unit). Shared by the target and the seed generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr size_t kWebSocketPrefix = 2;
inline constexpr size_t kWebSocketLimitUnit = 64;

inline std::string websocket_input(uint8_t cut, uint8_t limit_units, std::string_view stream) {
  return std::string{static_cast<char>(cut), static_cast<char>(limit_units)} +
         std::string(stream);
}

}  // namespace fuzz
