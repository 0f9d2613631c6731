// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/codes.h"

#include <span>
#include <utility>

namespace opend {
namespace {

// Translates between the SDK's values and the broker's numbers by linear search through small
// constant tables. One table ties a market's code prefix to its quote number and its trade number,
// and the functions on securities search it by whichever of the three they are given. Each
// enumeration has its own table of pairs, picked by type through table_of, so number and
// from_number read the same rows in opposite directions. A value without a row comes back as an
// empty optional, except from number, which gives -1.
struct Market {
  std::string_view prefix;
  int32_t qot;
  int32_t trd_sec;
};

// Quote numbers and trade numbers are each unique in their column, so a lookup by either finds one
// row. The two agree for HK only: US is 11 in quotes but 2 in trades, so they must not be swapped.
constexpr Market kMarkets[] = {
    {"HK", 1, 1}, {"US", 11, 2}, {"SH", 21, 31}, {"SZ", 22, 32}, {"CC", 91, 101}};

template <class E>
using NumberTable = std::span<const std::pair<E, int32_t>>;

constexpr std::pair<futu::TrdSide, int32_t> kTrdSide[] = {
    {futu::TrdSide::NONE, 0}, {futu::TrdSide::BUY, 1}, {futu::TrdSide::SELL, 2}};
constexpr std::pair<futu::TrdEnv, int32_t> kTrdEnv[] = {
    {futu::TrdEnv::SIMULATE, 0}, {futu::TrdEnv::REAL, 1}};
constexpr std::pair<futu::OrderType, int32_t> kOrderType[] = {
    {futu::OrderType::NONE, 0}, {futu::OrderType::NORMAL, 1}, {futu::OrderType::MARKET, 2}};
constexpr std::pair<futu::ModifyOrderOp, int32_t> kModifyOrderOp[] = {
    {futu::ModifyOrderOp::NONE, 0},
    {futu::ModifyOrderOp::NORMAL, 1},
    {futu::ModifyOrderOp::CANCEL, 2}};
// These numbers are not interchangeable with kKLType's: 6 is K_DAY here and K_5M there.
constexpr std::pair<futu::SubType, int32_t> kSubType[] = {
    {futu::SubType::QUOTE, 1},   {futu::SubType::ORDER_BOOK, 2}, {futu::SubType::K_DAY, 6},
    {futu::SubType::K_5M, 7},    {futu::SubType::K_15M, 8},      {futu::SubType::K_30M, 9},
    {futu::SubType::K_60M, 10},  {futu::SubType::K_1M, 11},      {futu::SubType::K_WEEK, 12},
    {futu::SubType::K_3M, 17}};
constexpr std::pair<futu::KLType, int32_t> kKLType[] = {
    {futu::KLType::K_1M, 1},   {futu::KLType::K_DAY, 2},  {futu::KLType::K_WEEK, 3},
    {futu::KLType::K_5M, 6},   {futu::KLType::K_15M, 7},  {futu::KLType::K_30M, 8},
    {futu::KLType::K_60M, 9},  {futu::KLType::K_3M, 10}};
constexpr std::pair<futu::AuType, int32_t> kAuType[] = {
    {futu::AuType::NONE, 0}, {futu::AuType::QFQ, 1}, {futu::AuType::HFQ, 2}};
// Here 0 is a real status and NONE is -1, whereas the tables above that have a NONE give it 0. The
// numbers have gaps, such as 6 to 9.
constexpr std::pair<futu::OrderStatus, int32_t> kOrderStatus[] = {
    {futu::OrderStatus::NONE, -1},
    {futu::OrderStatus::UNSUBMITTED, 0},
    {futu::OrderStatus::WAITING_SUBMIT, 1},
    {futu::OrderStatus::SUBMITTING, 2},
    {futu::OrderStatus::SUBMIT_FAILED, 3},
    {futu::OrderStatus::TIMEOUT, 4},
    {futu::OrderStatus::SUBMITTED, 5},
    {futu::OrderStatus::FILLED_PART, 10},
    {futu::OrderStatus::FILLED_ALL, 11},
    {futu::OrderStatus::CANCELLING_PART, 12},
    {futu::OrderStatus::CANCELLING_ALL, 13},
    {futu::OrderStatus::CANCELLED_PART, 14},
    {futu::OrderStatus::CANCELLED_ALL, 15},
    {futu::OrderStatus::FAILED, 21},
    {futu::OrderStatus::DISABLED, 22},
    {futu::OrderStatus::DELETED, 23},
    {futu::OrderStatus::FILL_CANCELLED, 24}};

// The argument only selects the overload; its value is ignored. These overloads must stand above
// the templates that call them, because argument-dependent lookup searches futu, where the
// enumerations live, and not this namespace. The returned spans stay valid because the tables have
// static storage.
constexpr NumberTable<futu::TrdSide> table_of(futu::TrdSide) { return kTrdSide; }
constexpr NumberTable<futu::TrdEnv> table_of(futu::TrdEnv) { return kTrdEnv; }
constexpr NumberTable<futu::OrderType> table_of(futu::OrderType) { return kOrderType; }
constexpr NumberTable<futu::ModifyOrderOp> table_of(futu::ModifyOrderOp) { return kModifyOrderOp; }
constexpr NumberTable<futu::SubType> table_of(futu::SubType) { return kSubType; }
constexpr NumberTable<futu::KLType> table_of(futu::KLType) { return kKLType; }
constexpr NumberTable<futu::AuType> table_of(futu::AuType) { return kAuType; }
constexpr NumberTable<futu::OrderStatus> table_of(futu::OrderStatus) { return kOrderStatus; }

template <class E>
int32_t number_in_table(E v) {
  for (const auto& [member, n] : table_of(E{})) {
    if (member == v) return n;
  }
  // Every member is in its table; only a value cast from outside gets here.
  return -1;
}

}  // namespace

std::optional<QotSecurity> split_code(std::string_view code) {
  const size_t dot = code.find('.');
  // Without the npos test a bare "HK" would pass: npos + 1 wraps to 0, and substr(0, npos) is the
  // whole text, which matches the prefix. The second test refuses "HK.", where dot is 2 and the
  // size 3.
  if (dot == std::string_view::npos || dot + 1 == code.size()) return std::nullopt;
  for (const Market& m : kMarkets) {
    // The first dot ends the prefix, so later dots stay in the bare code. The match is exact and
    // case-sensitive: "hk.00700" gives no value.
    if (code.substr(0, dot) == m.prefix) {
      return QotSecurity{m.qot, std::string(code.substr(dot + 1))};
    }
  }
  return std::nullopt;
}

// The bare code is not checked: an empty one for market 1 gives "HK.", which split_code refuses.
std::optional<std::string> join_code(int32_t qot_market, std::string_view code) {
  for (const Market& m : kMarkets) {
    if (m.qot == qot_market) {
      std::string joined;
      joined.reserve(m.prefix.size() + 1 + code.size());
      joined.append(m.prefix).append(1, '.').append(code);
      return joined;
    }
  }
  return std::nullopt;
}

// The view points into a string literal of kMarkets, so it stays valid for the whole program.
std::optional<std::string_view> market_prefix(int32_t qot_market) {
  for (const Market& m : kMarkets) {
    if (m.qot == qot_market) return m.prefix;
  }
  return std::nullopt;
}

std::optional<int32_t> trd_sec_market(int32_t qot_market) {
  for (const Market& m : kMarkets) {
    if (m.qot == qot_market) return m.trd_sec;
  }
  return std::nullopt;
}

std::optional<int32_t> qot_market_of(int32_t trd_sec) {
  for (const Market& m : kMarkets) {
    if (m.trd_sec == trd_sec) return m.qot;
  }
  return std::nullopt;
}

int32_t number(futu::TrdSide v) { return number_in_table(v); }
int32_t number(futu::TrdEnv v) { return number_in_table(v); }
int32_t number(futu::OrderType v) { return number_in_table(v); }
int32_t number(futu::ModifyOrderOp v) { return number_in_table(v); }
int32_t number(futu::SubType v) { return number_in_table(v); }
int32_t number(futu::KLType v) { return number_in_table(v); }
int32_t number(futu::AuType v) { return number_in_table(v); }
int32_t number(futu::OrderStatus v) { return number_in_table(v); }

// Maps by member name and then through kKLType, so K_DAY, 6 as a SubType, gives 2. With no default
// label, compilers that check switches over enumerations can warn when a new member lacks a case.
std::optional<int32_t> kl_type_number(futu::SubType v) {
  switch (v) {
    case futu::SubType::K_1M: return number(futu::KLType::K_1M);
    case futu::SubType::K_3M: return number(futu::KLType::K_3M);
    case futu::SubType::K_5M: return number(futu::KLType::K_5M);
    case futu::SubType::K_15M: return number(futu::KLType::K_15M);
    case futu::SubType::K_30M: return number(futu::KLType::K_30M);
    case futu::SubType::K_60M: return number(futu::KLType::K_60M);
    case futu::SubType::K_DAY: return number(futu::KLType::K_DAY);
    case futu::SubType::K_WEEK: return number(futu::KLType::K_WEEK);
    case futu::SubType::QUOTE:
    case futu::SubType::ORDER_BOOK: return std::nullopt;
  }
  return std::nullopt;
}

template <class E>
std::optional<E> from_number(int32_t n) {
  for (const auto& [member, number] : table_of(E{})) {
    if (number == n) return member;
  }
  return std::nullopt;
}

// The template's body is visible in this file only, so callers elsewhere link against these
// instantiations. Another enumeration needs a line here as well as its table and its table_of
// overload.
template std::optional<futu::TrdSide> from_number(int32_t);
template std::optional<futu::TrdEnv> from_number(int32_t);
template std::optional<futu::OrderType> from_number(int32_t);
template std::optional<futu::ModifyOrderOp> from_number(int32_t);
template std::optional<futu::SubType> from_number(int32_t);
template std::optional<futu::KLType> from_number(int32_t);
template std::optional<futu::AuType> from_number(int32_t);
template std::optional<futu::OrderStatus> from_number(int32_t);

std::optional<std::string_view> position_side_name(int32_t n) {
  if (n == 0) return "LONG";
  if (n == 1) return "SHORT";
  return std::nullopt;
}

}  // namespace opend
