// The input of the gateway push target: one byte choosing the handler (the
// futu::PushKind, taken modulo 4), then the raw push as the SDK would hand
// it over. Shared by the target and the seed generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "futu/handlers.h"

namespace fuzz {

inline constexpr int kPushKinds = 4;

inline futu::PushKind gateway_input_kind(uint8_t first) {
  return static_cast<futu::PushKind>(first % kPushKinds);
}

inline std::string gateway_input(futu::PushKind kind, std::string_view push) {
  return std::string(1, static_cast<char>(kind)) + std::string(push);
}

// What the target's gateway is configured with and has placed, so that the
// seeds name securities and orders it knows. Orders F1 to F3 are registered;
// F9 never is.
inline constexpr std::string_view kFuzzCodes[] = {"HK.00700", "US.AAPL", "HK.HSI2406"};
inline constexpr std::string_view kRegisteredOrders[] = {"F1", "F2", "F3"};
inline constexpr std::string_view kUnregisteredOrder = "F9";

}  // namespace fuzz
