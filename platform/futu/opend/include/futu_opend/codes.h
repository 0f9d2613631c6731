// SPDX-License-Identifier: Apache-2.0
// How the SDK's values travel in the broker's messages: securities split
// into a market number and a bare code (and joined back), and the SDK's
// enumeration members as the broker's numbers, both ways. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "futu/enums.h"

namespace opend {

// A quote message's Security: QotMarket number and bare code. The code is
// a copy: a view into the text split would dangle once a caller's
// temporary is gone.
struct QotSecurity {
  int32_t market = 0;
  std::string code;
};

// "HK.00700" -> {1, "00700"}, "CC.BTCUSD" -> {91, "BTCUSD"}; no value for a
// code without a known market prefix or without a bare code after it.
std::optional<QotSecurity> split_code(std::string_view code);
// {1, "00700"} -> "HK.00700"; no value for a market we do not know.
std::optional<std::string> join_code(int32_t qot_market, std::string_view code);

// "HK" for QotMarket 1, the prefix of the codes of a market; no value for
// a market we do not know.
std::optional<std::string_view> market_prefix(int32_t qot_market);

// A trade message names the market of a security by TrdSecMarket; these map
// a QotMarket to it and back. No value for a market we do not know.
std::optional<int32_t> trd_sec_market(int32_t qot_market);
std::optional<int32_t> qot_market_of(int32_t trd_sec_market);

// The broker's number of each SDK member we send.
int32_t number(futu::TrdSide v);
int32_t number(futu::TrdEnv v);
int32_t number(futu::OrderType v);
int32_t number(futu::ModifyOrderOp v);
int32_t number(futu::SubType v);  // Qot_Common.SubType
int32_t number(futu::KLType v);   // Qot_Common.KLType
int32_t number(futu::AuType v);   // Qot_Common.RehabType
int32_t number(futu::OrderStatus v);
// SubType names a bar length too: its KLType number (for Qot_GetKL). No
// value for QUOTE and ORDER_BOOK.
std::optional<int32_t> kl_type_number(futu::SubType v);

// The SDK member of a broker number; no value for a number the SDK has no
// member for.
template <class E>
std::optional<E> from_number(int32_t number);

// Trd_Common.PositionSide: Long 0, Short 1. "LONG" / "SHORT", as the SDK's
// position table shows it; no value for another number.
std::optional<std::string_view> position_side_name(int32_t number);

}  // namespace opend
