// SPDX-License-Identifier: Apache-2.0
// The framework's enumerations. Each has a text form "Kind.MEMBER", as the
// framework's language prints an enumeration member.
#pragma once

#include <string>
#include <string_view>

namespace merrow_trader {

enum class Direction { LONG, SHORT, NET };
enum class Offset { NONE, OPEN, CLOSE };
enum class TradeMode { BACKTEST, SIMULATE, LIVETRADE };
enum class OrderType { MARKET, LIMIT, STOP };
enum class OrderStatus {
  UNKNOWN,
  SUBMITTING,
  SUBMITTED,
  FILLED,
  PART_FILLED,
  CANCELLED,
  FAILED
};

// Where a security trades. value() gives the exchange's own text.
enum class Exchange { SEHK, HKFE, NASDAQ, NYSE, SMART, CRYPTO };

std::string to_string(Direction d);
std::string to_string(Offset o);
std::string to_string(TradeMode m);
std::string to_string(OrderType t);
std::string to_string(OrderStatus s);
std::string to_string(Exchange e);

// "SEHK", "HKFE", "NASDAQ", "NYSE", "SMART", "CRYPTO".
std::string_view value(Exchange e);

}  // namespace merrow_trader
