// SPDX-License-Identifier: Apache-2.0
// The input of the gateway push target: one byte choosing the handler (the
// futu::PushKind in bits 0 and 1) and the trade mode (bit 2 set: live),
// then the body of the broker's push packet, its protocol's Response
// message. Shared by the target and the seed generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "futu/handlers.h"

namespace fuzz {

inline constexpr uint8_t kLiveBit = 4;

inline futu::PushKind gateway_input_kind(uint8_t first) {
  return static_cast<futu::PushKind>(first & 3);
}

inline bool gateway_input_live(uint8_t first) { return first & kLiveBit; }

inline std::string gateway_input(futu::PushKind kind, std::string_view push, bool live = false) {
  const auto first = static_cast<uint8_t>(static_cast<uint8_t>(kind) | (live ? kLiveBit : 0));
  return std::string(1, static_cast<char>(first)) + std::string(push);
}

// What the target's gateway is configured with and has placed, so that the
// seeds name securities and orders it knows. Orders 1001 to 1003 are
// registered; 1009 never is.
inline constexpr std::string_view kFuzzCodes[] = {"HK.00700", "US.AAPL", "HK.HSI2406"};
inline constexpr uint64_t kRegisteredOrders[] = {1001, 1002, 1003};
inline constexpr uint64_t kUnregisteredOrder = 1009;

}  // namespace fuzz
