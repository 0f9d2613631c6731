// SPDX-License-Identifier: Apache-2.0
// The SDK's replies made from the broker's Response bodies, with the
// columns of docs/opend-protocol.md ("Replies"). A Response that says it
// failed gives its code and text; a body that cannot become the reply (not
// the protocol's message, a required field missing, a number that is not
// finite, far more cells than bytes) gives RET_ERROR and a text naming the
// protocol and the fault. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts.h"
#include "decoding.h"
#include "futu/context.h"
#include "futu/replies.h"

namespace futu::detail {

// Makes `reply` the failure `ret` with `text` as its message or error text.
void fail(MessageReply& reply, RetCode ret, std::string text);
void fail(TableReply& reply, RetCode ret, std::string text);
void fail(HistoryBarsReply& reply, RetCode ret, std::string text);

MessageReply subscribe_reply(std::string_view body);
MessageReply unlock_reply(std::string_view body);
TableReply kline_reply(std::string_view body);
HistoryReply history_reply(std::string_view body);
// The same page with its rows' bar columns in `bars`, empty on failure.
HistoryBarsReply history_bars_reply(std::string_view body, std::vector<HistoryBar>& bars);
TableReply capital_distribution_reply(std::string_view body);
// The order as `args` asked for it, with the broker's order id.
TableReply place_order_reply(std::string_view body, const PlaceOrderArgs& args);
TableReply modify_order_reply(std::string_view body);
TableReply funds_reply(std::string_view body);
TableReply positions_reply(std::string_view body);

// A trade context's accounts (entries of an environment the SDK does not
// know are left out), or why there are none.
std::variant<std::vector<Account>, std::string> accounts_reply(std::string_view body);
// Empty for a registration the broker accepted, else why not.
std::string account_push_reply(std::string_view body);

// What InitConnect's answer gives the connection.
struct Session {
  uint64_t conn_id;
  int32_t keep_alive_seconds;
  std::string conn_aes_key;  // as the reply carries it
};
// The session, or the broker's refusal. Throws Refused for a body that is
// not a full InitConnect Response.
std::variant<Session, BrokerFailure> init_connect_reply(std::string_view body);

}  // namespace futu::detail
