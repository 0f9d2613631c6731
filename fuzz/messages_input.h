// SPDX-License-Identifier: Apache-2.0
// The input of the message conversions' target: one byte choosing the
// conversion (modulo kConversions), then the body of the broker's packet,
// its protocol's Response message, as the SDK hands it to the conversion.
// Shared by the target and the seed generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Each push kind's parsing by the handler bases, and each reply's
// conversion into what the SDK's call returns.
enum class Conversion : uint8_t {
  QUOTE_PUSH,
  ORDER_BOOK_PUSH,
  ORDER_PUSH,
  DEAL_PUSH,
  INIT_CONNECT,
  ACCOUNT_LIST,
  ACCOUNT_PUSH,
  SUBSCRIBE,
  UNLOCK,
  KLINE,
  HISTORY,
  CAPITAL_DISTRIBUTION,
  PLACE_ORDER,
  MODIFY_ORDER,
  FUNDS,
  POSITIONS,
};
inline constexpr size_t kConversions = 16;

inline Conversion message_conversion(uint8_t first) {
  return static_cast<Conversion>(first % kConversions);
}

inline std::string message_input(Conversion conversion, std::string_view body) {
  return std::string(1, static_cast<char>(conversion)) + std::string(body);
}

}  // namespace fuzz
