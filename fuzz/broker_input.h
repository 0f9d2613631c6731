// The input of the simulated broker's request target: one byte choosing the
// connection (bits 0 and 1: quote, securities, futures or crypto trade) and
// whether the market moves a step after the request (bit 2), then a
// REQUEST payload. Shared by the target and the seed generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view kBrokerContexts[] = {"quote", "sec_trade", "future_trade",
                                                       "crypto_trade"};
inline constexpr uint8_t kStepBit = 4;
// The unlock password of the target's broker.
inline constexpr std::string_view kBrokerPassword = "fuzz-unlock";

inline size_t broker_input_context(uint8_t first) { return first & 3; }
inline bool broker_input_steps(uint8_t first) { return first & kStepBit; }

inline std::string broker_input(size_t context, std::string_view request, bool step = false) {
  const auto first = static_cast<uint8_t>(context | (step ? kStepBit : 0));
  return std::string(1, static_cast<char>(first)) + std::string(request);
}

}  // namespace fuzz
