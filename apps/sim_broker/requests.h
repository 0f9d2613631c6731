// SPDX-License-Identifier: Apache-2.0
// A request packet's body decoded into the protocol's Request message, by
// the connection's own thread and outside the broker's lock, so that no
// client's decoding holds up another's. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "GetGlobalState.pb.h"
#include "InitConnect.pb.h"
#include "KeepAlive.pb.h"
#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_GetFunds.pb.h"
#include "Trd_GetOrderFillList.pb.h"
#include "Trd_GetOrderList.pb.h"
#include "Trd_GetPositionList.pb.h"
#include "Trd_ModifyOrder.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_SubAccPush.pb.h"
#include "Trd_UnlockTrade.pb.h"

namespace sim_broker {

// The largest request body the broker decodes. Its largest requests are
// subscriptions and account lists of a few kilobytes; the packet limit
// (a megabyte) is for the broker's replies.
inline constexpr size_t kMaxRequestBody = 64 * 1024;

using RequestMessage =
    std::variant<InitConnect::Request, GetGlobalState::Request, KeepAlive::Request,
                 Trd_GetAccList::Request, Trd_UnlockTrade::Request, Trd_SubAccPush::Request,
                 Trd_GetFunds::Request, Trd_GetPositionList::Request, Trd_PlaceOrder::Request,
                 Trd_ModifyOrder::Request, Qot_Sub::Request, Qot_GetKL::Request,
                 Qot_GetCapitalDistribution::Request, Qot_RequestHistoryKL::Request,
                 Trd_GetOrderList::Request, Trd_GetOrderFillList::Request>;

struct DecodedRequest {
  uint32_t proto_id = 0;
  // No value when the body is refused; `ret` and `error` say why.
  std::optional<RequestMessage> message;
  int32_t ret = 0;  // Common.RetType
  std::string error;
};

// Decodes a request of protocol `proto_id`. Refused: a protocol the broker
// does not answer, a body over kMaxRequestBody, a body that is not the
// protocol's Request or lacks a field its definition requires, and a
// subscription whose securities times types are far more than its size
// could honestly ask for.
DecodedRequest decode_request(uint32_t proto_id, std::string_view body);

// "Qot_Sub" for 3001 and so on; "protocol N" for one the broker does not
// answer.
std::string protocol_name(uint32_t proto_id);

}  // namespace sim_broker
