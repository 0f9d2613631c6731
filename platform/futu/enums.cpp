// SPDX-License-Identifier: Apache-2.0
#include "futu/enums.h"

#include <span>
#include <string>
#include <utility>

#include "futu/errors.h"

namespace futu {
namespace {

// Converts enumeration members to text and back, using one constexpr table per enumeration for
// both directions. An overload of names_of() picks the table by type; name() gives the bare
// member, to_string() puts the kind before it, and from_name() searches the same table by text. A
// new enumeration needs a table, a names_of() overload, a name() overload and a line in the list
// of instantiations at the end. The tables view string literals, so the views handed out stay
// valid for the whole run.
template <class E>
using NameTable = std::span<const std::pair<E, std::string_view>>;

constexpr std::pair<TrdSide, std::string_view> kTrdSide[] = {
    {TrdSide::NONE, "NONE"}, {TrdSide::BUY, "BUY"}, {TrdSide::SELL, "SELL"}};
constexpr std::pair<TrdEnv, std::string_view> kTrdEnv[] = {
    {TrdEnv::SIMULATE, "SIMULATE"}, {TrdEnv::REAL, "REAL"}};
constexpr std::pair<OrderType, std::string_view> kOrderType[] = {
    {OrderType::NONE, "NONE"}, {OrderType::MARKET, "MARKET"}, {OrderType::NORMAL, "NORMAL"}};
constexpr std::pair<ModifyOrderOp, std::string_view> kModifyOrderOp[] = {
    {ModifyOrderOp::NONE, "NONE"},
    {ModifyOrderOp::NORMAL, "NORMAL"},
    {ModifyOrderOp::CANCEL, "CANCEL"}};
constexpr std::pair<SubType, std::string_view> kSubType[] = {
    {SubType::K_1M, "K_1M"},   {SubType::K_3M, "K_3M"},
    {SubType::K_5M, "K_5M"},   {SubType::K_15M, "K_15M"},
    {SubType::K_30M, "K_30M"}, {SubType::K_60M, "K_60M"},
    {SubType::K_DAY, "K_DAY"}, {SubType::K_WEEK, "K_WEEK"},
    {SubType::QUOTE, "QUOTE"}, {SubType::ORDER_BOOK, "ORDER_BOOK"}};
// K_1M and the other texts here also occur in kSubType; they do not clash, because a lookup
// searches just the table of its own E.
constexpr std::pair<KLType, std::string_view> kKLType[] = {
    {KLType::K_1M, "K_1M"},   {KLType::K_3M, "K_3M"},   {KLType::K_5M, "K_5M"},
    {KLType::K_15M, "K_15M"}, {KLType::K_30M, "K_30M"}, {KLType::K_60M, "K_60M"},
    {KLType::K_DAY, "K_DAY"}, {KLType::K_WEEK, "K_WEEK"}};
constexpr std::pair<AuType, std::string_view> kAuType[] = {
    {AuType::QFQ, "QFQ"}, {AuType::HFQ, "HFQ"}, {AuType::NONE, "NONE"}};
constexpr std::pair<KL_FIELD, std::string_view> kKlField[] = {{KL_FIELD::ALL, "ALL"}};
// Lookups compare values, not positions, so the order of pairs does not affect them. A member left
// out here would read as "?" and could not be found by name.
constexpr std::pair<OrderStatus, std::string_view> kOrderStatus[] = {
    {OrderStatus::NONE, "NONE"},
    {OrderStatus::UNSUBMITTED, "UNSUBMITTED"},
    {OrderStatus::WAITING_SUBMIT, "WAITING_SUBMIT"},
    {OrderStatus::SUBMITTING, "SUBMITTING"},
    {OrderStatus::SUBMIT_FAILED, "SUBMIT_FAILED"},
    {OrderStatus::TIMEOUT, "TIMEOUT"},
    {OrderStatus::SUBMITTED, "SUBMITTED"},
    {OrderStatus::FILLED_PART, "FILLED_PART"},
    {OrderStatus::FILLED_ALL, "FILLED_ALL"},
    {OrderStatus::CANCELLING_PART, "CANCELLING_PART"},
    {OrderStatus::CANCELLING_ALL, "CANCELLING_ALL"},
    {OrderStatus::CANCELLED_PART, "CANCELLED_PART"},
    {OrderStatus::CANCELLED_ALL, "CANCELLED_ALL"},
    {OrderStatus::FAILED, "FAILED"},
    {OrderStatus::DISABLED, "DISABLED"},
    {OrderStatus::DELETED, "DELETED"},
    {OrderStatus::FILL_CANCELLED, "FILL_CANCELLED"}};

// The kind name and member table of each enumeration, found by overload.
template <class E>
struct Names {
  // The text to_string() puts before the dot.
  std::string_view kind;
  NameTable<E> members;
};
// The argument's value is ignored and its type alone selects the overload. Callers pass E{}, which
// is valid even for an enumeration with no member numbered 0.
constexpr Names<TrdSide> names_of(TrdSide) { return {"TrdSide", kTrdSide}; }
constexpr Names<TrdEnv> names_of(TrdEnv) { return {"TrdEnv", kTrdEnv}; }
constexpr Names<OrderType> names_of(OrderType) { return {"OrderType", kOrderType}; }
constexpr Names<ModifyOrderOp> names_of(ModifyOrderOp) { return {"ModifyOrderOp", kModifyOrderOp}; }
constexpr Names<SubType> names_of(SubType) { return {"SubType", kSubType}; }
constexpr Names<KLType> names_of(KLType) { return {"KLType", kKLType}; }
constexpr Names<AuType> names_of(AuType) { return {"AuType", kAuType}; }
constexpr Names<KL_FIELD> names_of(KL_FIELD) { return {"KL_FIELD", kKlField}; }
constexpr Names<OrderStatus> names_of(OrderStatus) { return {"OrderStatus", kOrderStatus}; }

// A linear search that returns the first match, so of two entries with one value the earlier would
// win.
template <class E>
std::string_view member_name(E v) {
  for (const auto& [member, text] : names_of(E{}).members) {
    if (member == v) return text;
  }
  // Only a value cast from outside the enumeration gets here.
  return "?";
}

}  // namespace

// These overloads are the public way in: member_name() has internal linkage and cannot be called
// from another source file.
std::string_view name(TrdSide v) { return member_name(v); }
std::string_view name(TrdEnv v) { return member_name(v); }
std::string_view name(OrderType v) { return member_name(v); }
std::string_view name(ModifyOrderOp v) { return member_name(v); }
std::string_view name(SubType v) { return member_name(v); }
std::string_view name(KLType v) { return member_name(v); }
std::string_view name(AuType v) { return member_name(v); }
std::string_view name(KL_FIELD v) { return member_name(v); }
std::string_view name(OrderStatus v) { return member_name(v); }

// For SubType::K_WEEK the kind is "SubType" and the member "K_WEEK", giving "SubType.K_WEEK". A
// value outside the enumeration gives "SubType.?".
template <class E>
std::string to_string(E v) {
  std::string s(names_of(E{}).kind);
  s += '.';
  s += member_name(v);
  return s;
}

// E cannot be deduced from the argument, so callers write from_name<SubType>("K_1M"). The match is
// exact: case counts, and the "SubType." prefix is not accepted.
template <class E>
E from_name(std::string_view member) {
  for (const auto& [value, text] : names_of(E{}).members) {
    if (text == member) return value;
  }
  // The error text is the name in single quotes, so an empty name gives two quotes with nothing
  // between them.
  throw KeyError("'" + std::string(member) + "'");
}

// The bodies of to_string() and from_name() are in this source file, so other files can link only
// against the instantiations made here.
#define FUTU_ENUM_TEXT_FORMS(E)           \
  template std::string to_string<E>(E v); \
  template E from_name<E>(std::string_view member);
FUTU_ENUM_TEXT_FORMS(TrdSide)
FUTU_ENUM_TEXT_FORMS(TrdEnv)
FUTU_ENUM_TEXT_FORMS(OrderType)
FUTU_ENUM_TEXT_FORMS(ModifyOrderOp)
FUTU_ENUM_TEXT_FORMS(SubType)
FUTU_ENUM_TEXT_FORMS(KLType)
FUTU_ENUM_TEXT_FORMS(AuType)
FUTU_ENUM_TEXT_FORMS(KL_FIELD)
FUTU_ENUM_TEXT_FORMS(OrderStatus)
#undef FUTU_ENUM_TEXT_FORMS

}  // namespace futu
