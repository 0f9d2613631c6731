// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/enums.h"

namespace merrow_trader {
namespace {

// Turns enumerators into text in two forms: the qualified "Kind.NAME" from the to_string overloads
// and, for exchanges, the bare name from value(). Each to_string picks the bare name with a
// switch, and this helper joins it to the kind, so Direction::LONG becomes "Direction" + '.' +
// "LONG". The switches have no default label, so a compiler that warns about unhandled enumerators
// can point out one added without a name. The views returned refer to string literals and stay
// valid as long as the library is loaded.
std::string member(std::string_view kind, std::string_view name) {
  std::string text(kind);
  text += '.';
  text += name;
  return text;
}

std::string_view name_of(Direction d) {
  switch (d) {
    case Direction::LONG: return "LONG";
    case Direction::SHORT: return "SHORT";
    case Direction::NET: return "NET";
  }
  // Reached when no case matches, as with a number cast to the enum; to_string then gives
  // "Direction.?" instead of failing.
  return "?";
}

std::string_view name_of(Offset o) {
  switch (o) {
    case Offset::NONE: return "NONE";
    case Offset::OPEN: return "OPEN";
    case Offset::CLOSE: return "CLOSE";
  }
  return "?";
}

std::string_view name_of(TradeMode m) {
  switch (m) {
    case TradeMode::BACKTEST: return "BACKTEST";
    case TradeMode::SIMULATE: return "SIMULATE";
    case TradeMode::LIVETRADE: return "LIVETRADE";
  }
  return "?";
}

std::string_view name_of(OrderType t) {
  switch (t) {
    case OrderType::MARKET: return "MARKET";
    case OrderType::LIMIT: return "LIMIT";
    case OrderType::STOP: return "STOP";
  }
  return "?";
}

std::string_view name_of(OrderStatus s) {
  switch (s) {
    case OrderStatus::UNKNOWN: return "UNKNOWN";
    case OrderStatus::SUBMITTING: return "SUBMITTING";
    case OrderStatus::SUBMITTED: return "SUBMITTED";
    case OrderStatus::FILLED: return "FILLED";
    case OrderStatus::PART_FILLED: return "PART_FILLED";
    case OrderStatus::CANCELLED: return "CANCELLED";
    case OrderStatus::FAILED: return "FAILED";
  }
  return "?";
}

}  // namespace

// Offered apart from to_string because the records print an exchange without its kind:
// "exchange=SEHK", not "exchange=Exchange.SEHK".
std::string_view value(Exchange e) {
  switch (e) {
    case Exchange::SEHK: return "SEHK";
    case Exchange::HKFE: return "HKFE";
    case Exchange::NASDAQ: return "NASDAQ";
    case Exchange::NYSE: return "NYSE";
    case Exchange::SMART: return "SMART";
    case Exchange::CRYPTO: return "CRYPTO";
  }
  return "?";
}

std::string to_string(Direction d) { return member("Direction", name_of(d)); }
std::string to_string(Offset o) { return member("Offset", name_of(o)); }
std::string to_string(TradeMode m) { return member("TradeMode", name_of(m)); }
std::string to_string(OrderType t) { return member("OrderType", name_of(t)); }
std::string to_string(OrderStatus s) {
  return member("OrderStatus", name_of(s));
}
// Every member's name is its value.
std::string to_string(Exchange e) { return member("Exchange", value(e)); }

}  // namespace merrow_trader
