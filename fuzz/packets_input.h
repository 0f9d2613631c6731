// SPDX-License-Identifier: Apache-2.0
// The input of the packet reader's targets (plain and sealed): three bytes
// that steer, then the stream. Byte 0: the bytes of the first piece to arrive; byte 1: of
// the second; the rest arrives third. Byte 2: flags. Shared by the target
// and the seed generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr size_t kPacketsPrefix = 3;
// The pieces are sent through a socket pair and read with read_from
// (otherwise appended).
inline constexpr uint8_t kThroughSocket = 1;
// After each piece, the unread bytes move to the other reader.
inline constexpr uint8_t kMoveUnread = 2;

// The AES key of fuzz_sealed_packets' connection.
inline constexpr char kFuzzAesKey[] = "fuzzing-aes-key!";

inline std::string packets_input(uint8_t first, uint8_t second, uint8_t flags,
                                 std::string_view stream) {
  return std::string{static_cast<char>(first), static_cast<char>(second),
                     static_cast<char>(flags)} +
         std::string(stream);
}

}  // namespace fuzz
