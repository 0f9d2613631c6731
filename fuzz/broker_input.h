// SPDX-License-Identifier: Apache-2.0
// The input of the simulated broker's request target: one byte choosing
// the connection (bit 0: the first or the second) and whether the market
// moves a step after the request (bit 1), one byte choosing the protocol
// (an index into kBrokerProtocols, modulo its size), then the request
// packet's body. Shared by the target and the seed generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "futu_opend/protocol.h"

namespace fuzz {

// A protocol of OpenD's that the simulated broker does not serve
// (Qot_GetBasicQot).
inline constexpr uint32_t kUnservedProtocol = 3004;

// Every protocol the broker answers, and one it does not.
inline constexpr uint32_t kBrokerProtocols[] = {
    opend::kInitConnect,        opend::kGetGlobalState,     opend::kKeepAlive,
    opend::kTrdGetAccList,      opend::kTrdUnlockTrade,     opend::kTrdSubAccPush,
    opend::kTrdGetFunds,        opend::kTrdGetPositionList, opend::kTrdPlaceOrder,
    opend::kTrdModifyOrder,     opend::kQotSub,             opend::kQotGetKL,
    opend::kQotGetCapitalDistribution, opend::kQotRequestHistoryKL, kUnservedProtocol,
};
inline constexpr size_t kBrokerInputPrefix = 2;
inline constexpr uint8_t kStepBit = 2;
// The unlock password of the target's broker.
inline constexpr std::string_view kBrokerPassword = "fuzz-unlock";

inline size_t broker_input_session(uint8_t first) { return first & 1; }
inline bool broker_input_steps(uint8_t first) { return first & kStepBit; }
inline uint32_t broker_input_protocol(uint8_t second) {
  return kBrokerProtocols[second % std::size(kBrokerProtocols)];
}

// The input sending `body` as protocol `proto_id`, which must be one of
// kBrokerProtocols.
inline std::string broker_input(size_t session, uint32_t proto_id, std::string_view body,
                                bool step = false) {
  size_t index = 0;
  while (kBrokerProtocols[index] != proto_id) ++index;
  const auto first = static_cast<uint8_t>(session | (step ? kStepBit : 0));
  return std::string{static_cast<char>(first), static_cast<char>(index)} + std::string(body);
}

}  // namespace fuzz
