// SPDX-License-Identifier: Apache-2.0
// The protocol ids we speak and the result types of a Response.
#pragma once

#include <cstdint>

namespace opend {

enum ProtoId : uint32_t {
  kInitConnect = 1001,
  kGetGlobalState = 1002,
  kNotify = 1003,
  kKeepAlive = 1004,
  kTrdGetAccList = 2001,
  kTrdUnlockTrade = 2005,
  kTrdSubAccPush = 2008,
  kTrdGetFunds = 2101,
  kTrdGetPositionList = 2102,
  kTrdGetOrderList = 2201,
  kTrdPlaceOrder = 2202,
  kTrdModifyOrder = 2205,
  kTrdUpdateOrder = 2208,
  kTrdGetOrderFillList = 2211,
  kTrdUpdateOrderFill = 2218,
  kQotSub = 3001,
  kQotUpdateBasicQot = 3005,
  kQotGetKL = 3006,
  kQotUpdateOrderBook = 3013,
  kQotRequestHistoryKL = 3103,
  kQotGetCapitalDistribution = 3212,
};

// Response.retType.
enum RetType : int32_t {
  kSucceed = 0,
  kFailed = -1,
  kTimeOut = -100,
  kDisconnect = -200,
  kUnknown = -400,
  kInvalid = -500,
};

// A protocol OpenD sends without being asked.
constexpr bool is_push(uint32_t proto_id) {
  return proto_id == kNotify || proto_id == kQotUpdateBasicQot ||
         proto_id == kQotUpdateOrderBook || proto_id == kTrdUpdateOrder ||
         proto_id == kTrdUpdateOrderFill;
}

}  // namespace opend
