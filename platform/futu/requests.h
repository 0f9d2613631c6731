// SPDX-License-Identifier: Apache-2.0
// The broker's request messages for the SDK's calls, with the fields of
// docs/opend-protocol.md ("The SDK's operations"): codes split into market
// and bare code, enumeration members as the broker's numbers. Pure
// functions; any thread. Each throws Refused for an argument that cannot be
// sent: a code of no market we know, an order id or a quantity that is not
// a number, a price that is not finite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
#include "accounts.h"
#include "futu/cell.h"
#include "futu/context.h"

namespace futu::detail {

// A code's Security: {1, "00700"} for "HK.00700".
Qot_Common::Security security_of(const std::string& code);

// The TrdHeader every trade request after the account list carries.
struct TradeTarget {
  TrdEnv env;
  AccountChoice account;
};

// `packet_enc_algo`: -1 for none, 0 for the broker's default encryption.
InitConnect::Request init_connect_request(const std::string& client_id, int32_t packet_enc_algo);
KeepAlive::Request keep_alive_request(int64_t seconds_since_epoch);

Qot_Sub::Request subscribe_request(const std::vector<std::string>& codes,
                                   const std::vector<SubType>& subtypes, bool push);
Qot_GetKL::Request kline_request(const std::string& code, int num, SubType ktype, AuType autype);
Qot_GetCapitalDistribution::Request capital_distribution_request(const std::string& code);
Qot_RequestHistoryKL::Request history_request(const HistoryKlineArgs& args);

Trd_GetAccList::Request account_list_request(TradeCategory category);
Trd_SubAccPush::Request account_push_request(const std::vector<Account>& accounts);
// pwdMD5 is the lower-case hex MD5 of `password`; the password itself goes
// nowhere.
Trd_UnlockTrade::Request unlock_request(const std::string& password);
// packetID is left for the connection to fill when it sends.
Trd_PlaceOrder::Request place_order_request(const PlaceOrderArgs& args,
                                            const TradeTarget& target);
Trd_ModifyOrder::Request modify_order_request(ModifyOrderOp op, const std::string& order_id,
                                              const Cell& qty, const Cell& price,
                                              const TradeTarget& target);
Trd_GetFunds::Request funds_request(const TradeTarget& target);
Trd_GetPositionList::Request positions_request(const TradeTarget& target);
// Today's orders and fills of the target's account and market, from
// OpenD's cache (no refreshCache: the lists are then under no rate limit).
Trd_GetOrderList::Request order_list_request(const TradeTarget& target);
Trd_GetOrderFillList::Request fill_list_request(const TradeTarget& target);

}  // namespace futu::detail
