// SPDX-License-Identifier: Apache-2.0
// The module's conversions between the framework's and the broker's
// enumerations, and the Hong Kong contract-month code.
#include <array>
#include <string>
#include <utility>

#include "hk_codes.h"
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"

namespace quayside {

namespace {

// How an unmapped status is named in its error: by the broker's member name,
// the text a push carries, whichever road it came by; a value cast from
// outside the enumeration by its number.
std::string status_text(futu::OrderStatus status) {
  const auto number = static_cast<int>(status);
  if (number >= 0 && number <= static_cast<int>(futu::OrderStatus::FILL_CANCELLED)) {
    return std::string(futu::name(status));
  }
  return std::to_string(number);
}

}  // namespace

// BACKTEST has no broker environment: it breaks out of the switch to the throw, where a value
// outside the enumeration ends up too.
futu::TrdEnv convert_trade_mode_mr2futu(mt::TradeMode mode) {
  switch (mode) {
    case mt::TradeMode::SIMULATE:
      return futu::TrdEnv::SIMULATE;
    case mt::TradeMode::LIVETRADE:
      return futu::TrdEnv::REAL;
    case mt::TradeMode::BACKTEST:
      break;
  }
  throw mt::ValueError("TradeMode " + mt::to_string(mode) +
                       " is not supported.");
}

// NET names no side to buy or sell, so it is refused with a ValueError instead of being mapped to
// a default.
futu::TrdSide convert_direction_mr2futu(mt::Direction direction) {
  switch (direction) {
    case mt::Direction::SHORT:
      return futu::TrdSide::SELL;
    case mt::Direction::LONG:
      return futu::TrdSide::BUY;
    case mt::Direction::NET:
      break;
  }
  throw mt::ValueError("Direction " + mt::to_string(direction) +
                       " is not supported.");
}

MROrderStatus convert_orderstatus_futu2mr(futu::OrderStatus status) {
  using S = futu::OrderStatus;
  switch (status) {
    case S::NONE:
    case S::UNSUBMITTED:
    case S::WAITING_SUBMIT:
    case S::SUBMITTING:
    case S::DISABLED:
    case S::DELETED:
      return MROrderStatus::UNKNOWN;
    case S::SUBMITTED:
      return MROrderStatus::SUBMITTED;
    case S::FILLED_ALL:
      return MROrderStatus::FILLED;
    case S::FILLED_PART:
      return MROrderStatus::PART_FILLED;
    case S::CANCELLED_ALL:
    case S::CANCELLED_PART:
    case S::CANCELLING_PART:
      return MROrderStatus::CANCELLED;
    case S::SUBMIT_FAILED:
    case S::TIMEOUT:
    case S::FAILED:
      return MROrderStatus::FAILED;
    case S::CANCELLING_ALL:
    case S::FILL_CANCELLED:
      break;
  }
  throw mt::ValueError("Order status " + status_text(status) +
                       " is not recognized.");
}

MROrderStatus convert_orderstatus_futu2mr(std::string_view status) {
  using S = futu::OrderStatus;
  // Every order push names its status: the names are looked up once, not
  // asked of the SDK for each member on each push.
  static const auto kByName = [] {
    // The size must equal the number of members listed below: one more would write past the end,
    // one fewer would leave an entry with an empty name that matches an empty status text.
    // CANCELLING_ALL and FILL_CANCELLED are left out, so their names reach the throw of this
    // overload, which quotes the text.
    std::array<std::pair<std::string_view, S>, 15> by_name{};
    size_t i = 0;
    for (S member :
         {S::NONE, S::UNSUBMITTED, S::WAITING_SUBMIT, S::SUBMITTING,
          S::SUBMIT_FAILED, S::TIMEOUT, S::SUBMITTED, S::FILLED_PART,
          S::FILLED_ALL, S::CANCELLING_PART, S::CANCELLED_PART,
          S::CANCELLED_ALL, S::FAILED, S::DISABLED, S::DELETED}) {
      by_name[i++] = {futu::name(member), member};
    }
    return by_name;
  }();
  for (const auto& [name, member] : kByName) {
    // The comparison is exact, so "filled_all" does not match FILLED_ALL.
    if (name == status) return convert_orderstatus_futu2mr(member);
  }
  throw mt::ValueError("Order status " + std::string(status) +
                       " is not recognized.");
}

std::string get_hk_futures_code(const mt::Futures& security) {
  const std::string& expiry = security.expiry_date();
  // Takes the two-digit year and the month: "20240627" gives "2406", and "2024" only "24". The
  // size check keeps substr from throwing on a text shorter than two characters.
  const std::string month =
      expiry.size() > 2 ? expiry.substr(2, 4) : std::string();
  std::string code = security.code();
  // The search resumes behind the inserted month, so each marker is replaced once: "HK.mainmain"
  // becomes "HK.2406main", then "HK.24062406". With an empty month the marker is just removed; a
  // code without it comes back unchanged.
  for (auto at = code.find(kMainContractMarker); at != std::string::npos;
       at = code.find(kMainContractMarker, at + month.size())) {
    code.replace(at, kMainContractMarker.size(), month);
  }
  return code;
}

}  // namespace quayside
