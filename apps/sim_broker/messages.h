// SPDX-License-Identifier: Apache-2.0
// The broker's answers and pushes as the broker's own messages: the parts
// of each reply and push filled from the engine's state, every field the
// definitions require set. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "GetGlobalState.pb.h"
#include "Qot_Common.pb.h"
#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_Common.pb.h"
#include "accounts.h"
#include "history.h"
#include "market.h"
#include "trading.h"

namespace sim_broker {

// The OpenD version the broker reports: 10.11, build 7108, the version of
// the message definitions it speaks.
inline constexpr int32_t kServerVer = 1011;
inline constexpr int32_t kServerBuildNo = 7108;

// The body of a reply that refuses: retType `ret` and `text` as retMsg.
// Every protocol's Response begins with the same three fields, so one body
// serves them all.
std::string refusal_body(int32_t ret, std::string_view text);

// The time texts of one market step, formatted once for all its pushes.
struct StepTimes {
  std::string datetime;   // "%Y-%m-%d %H:%M:%S"
  std::string book_time;  // "%Y-%m-%d %H:%M:%S.mmm"
  explicit StepTimes(int64_t local_micros);
};

// "HK.00700" -> {1, "00700"}; `code` is one of the universe's.
void set_security(Qot_Common::Security& security, const std::string& code);

void fill_basic_qot(Qot_Common::BasicQot& quote, const std::string& code,
                    const InstrumentMarket& market, const StepTimes& times);
// Ten levels a side: price, volume, number of orders.
void fill_order_book(Qot_UpdateOrderBook::S2C& book, const std::string& code,
                     const InstrumentMarket& market, const StepTimes& times);

void fill_live_bar(Qot_Common::KLine& line, futu::KLType ktype, InstrumentKind kind,
                   const LiveBar& bar);
// Only the fields of `fields` (a Qot_Common.KLFields bit set) besides the
// time.
void fill_history_bar(Qot_Common::KLine& line, InstrumentKind kind, const HistoryBar& bar,
                      int64_t fields);
void fill_capital(Qot_GetCapitalDistribution::S2C& flow, const CapitalFlow& capital,
                  int64_t now_local_seconds);

void fill_account(Trd_Common::TrdAcc& account, const AccountEntry& entry);
void fill_header(Trd_Common::TrdHeader& header, const AccountEntry& entry, int32_t trd_market);
// The header of an order's pushes: its account and the market it trades in.
void fill_order_header(Trd_Common::TrdHeader& header, const SimOrder& order);
void fill_order(Trd_Common::Order& out, const SimOrder& order);
void fill_order_fill(Trd_Common::OrderFill& out, const SimOrder& order, const Fill& fill);
void fill_funds(Trd_Common::Funds& funds, const AccountInfo& info);
void fill_position(Trd_Common::Position& position, const PositionRow& row);

// Logged in to quotes and trading, ready, with the markets' states at
// `local_seconds`.
void fill_global_state(GetGlobalState::S2C& state, int64_t local_seconds, int64_t utc_seconds,
                       uint64_t conn_id);

}  // namespace sim_broker
