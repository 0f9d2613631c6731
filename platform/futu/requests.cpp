// SPDX-License-Identifier: Apache-2.0
#include "requests.h"

#include "decoding.h"
#include "futu_opend/codes.h"
#include "futu_opend/digest.h"

namespace futu::detail {
namespace {

// The version we announce (major * 100 + minor) and how.
constexpr int32_t kClientVersion = 100;
constexpr int32_t kProtobufPushes = 0;
// Every bar field (KLFields High 1 ... ChangeRate 512).
constexpr int64_t kAllKLineFields = 1023;

// The trade requests that carry a header all get it here. trdMarket is the market of the chosen
// account, not of the security traded; place_order_request() sends the latter separately as
// secMarket.
void set_header(Trd_Common::TrdHeader& header, const TradeTarget& target) {
  header.set_trdenv(opend::number(target.env));
  header.set_accid(target.account.id);
  header.set_trdmarket(target.account.trd_market);
}

// A trade request whose c2s holds nothing but the header of `target`.
template <class Request>
Request header_only(const TradeTarget& target) {
  // Serves any message whose c2s has a TrdHeader named header, which is all the four queries at
  // the end need.
  Request request;
  set_header(*request.mutable_c2s()->mutable_header(), target);
  return request;
}

// A quantity or price the caller gave as a cell, as the broker's real.
double number_of(const Cell& cell, std::string_view what) {
  // Text is refused even when it reads as a number: a cell holding the text "100" throws, while
  // the integer 100 becomes 100.0. `what` names the argument in the error.
  if (!cell.is_int() && !cell.is_real()) {
    throw Refused(std::string(what) + " must be a number, not " + cell.to_string());
  }
  return finite(cell.as_double(), what);
}

int32_t kl_type_of(SubType ktype) {
  const auto number = opend::kl_type_number(ktype);
  // Not every SubType is a bar type, so the lookup may give none. Refusing here keeps such a
  // request from reaching the broker.
  if (!number) throw Refused(to_string(ktype) + " is not a bar type");
  return *number;
}

}  // namespace

Qot_Common::Security security_of(const std::string& code) {
  auto split = opend::split_code(code);
  // No code without a known market goes further: the builders that take a code all come through
  // here and throw before a message exists to send.
  if (!split) {
    throw Refused("'" + code + "' is not a code of a market the SDK knows (HK, US, SH, SZ, CC)");
  }
  Qot_Common::Security security;
  security.set_market(split->market);
  // split is local and not used again, so its text is moved into the message.
  security.set_code(std::move(split->code));
  return security;
}

InitConnect::Request init_connect_request(const std::string& client_id, int32_t packet_enc_algo) {
  InitConnect::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.set_clientver(kClientVersion);
  c2s.set_clientid(client_id);
  c2s.set_recvnotify(false);
  c2s.set_packetencalgo(packet_enc_algo);
  c2s.set_pushprotofmt(kProtobufPushes);
  c2s.set_programminglanguage("C++");
  return request;
}

KeepAlive::Request keep_alive_request(int64_t seconds_since_epoch) {
  KeepAlive::Request request;
  // Whole seconds, not milliseconds; the caller reads the clock, which keeps this function pure.
  request.mutable_c2s()->set_time(seconds_since_epoch);
  return request;
}

Qot_Sub::Request subscribe_request(const std::vector<std::string>& codes,
                                   const std::vector<SubType>& subtypes, bool push) {
  Qot_Sub::Request request;
  auto& c2s = *request.mutable_c2s();
  // One unknown code throws and refuses the whole request, so a list is never subscribed in part.
  // Order and duplicates go out as the caller gave them.
  for (const auto& code : codes) *c2s.add_securitylist() = security_of(code);
  for (SubType subtype : subtypes) c2s.add_subtypelist(opend::number(subtype));
  // This builder only subscribes. `push` sets just the push registration below, so false still
  // subscribes the codes.
  c2s.set_issuborunsub(true);
  c2s.set_isregorunregpush(push);
  return request;
}

Qot_GetKL::Request kline_request(const std::string& code, int num, SubType ktype, AuType autype) {
  Qot_GetKL::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.set_rehabtype(opend::number(autype));
  // ktype comes as a subscription type and is translated to the broker's bar type number, rather
  // than sent as its own number as subscribe_request() does.
  c2s.set_kltype(kl_type_of(ktype));
  *c2s.mutable_security() = security_of(code);
  c2s.set_reqnum(num);
  return request;
}

Qot_GetCapitalDistribution::Request capital_distribution_request(const std::string& code) {
  Qot_GetCapitalDistribution::Request request;
  *request.mutable_c2s()->mutable_security() = security_of(code);
  return request;
}

Qot_RequestHistoryKL::Request history_request(const HistoryKlineArgs& args) {
  Qot_RequestHistoryKL::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.set_rehabtype(opend::number(args.autype));
  c2s.set_kltype(opend::number(args.ktype));
  *c2s.mutable_security() = security_of(args.code);
  // Both times go out as the caller's text; they are not parsed or compared here.
  c2s.set_begintime(args.start);
  c2s.set_endtime(args.end);
  c2s.set_maxackklnum(args.max_count);
  // KL_FIELD has one member, ALL; without one the broker sends every field
  // anyway.
  if (!args.fields.empty()) c2s.set_needklfieldsflag(kAllKLineFields);
  c2s.set_extendedtime(args.extended_time);
  // Left unset for the first page, which has no key yet. A later page passes the key the broker
  // returned with the page before, together with the same other arguments.
  if (args.page_req_key) c2s.set_nextreqkey(*args.page_req_key);
  return request;
}

Trd_GetAccList::Request account_list_request(TradeCategory category) {
  Trd_GetAccList::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.set_userid(0);
  c2s.set_trdcategory(static_cast<int32_t>(category));
  // Without it OpenD leaves the universal securities accounts out for any
  // client but the broker's own scripting SDK.
  c2s.set_needgeneralsecaccount(true);
  return request;
}

Trd_SubAccPush::Request account_push_request(const std::vector<Account>& accounts) {
  Trd_SubAccPush::Request request;
  for (const Account& account : accounts) request.mutable_c2s()->add_accidlist(account.id);
  return request;
}

Trd_UnlockTrade::Request unlock_request(const std::string& password) {
  Trd_UnlockTrade::Request request;
  auto& c2s = *request.mutable_c2s();
  // True asks to unlock; this builder has no way to ask for locking again.
  c2s.set_unlock(true);
  c2s.set_pwdmd5(opend::md5_hex(password));
  return request;
}

Trd_PlaceOrder::Request place_order_request(const PlaceOrderArgs& args,
                                            const TradeTarget& target) {
  // Split first, so a bad code throws before anything is built. Both halves are used apart: for
  // "HK.00700" the bare "00700" becomes the order's code, and market 1 is translated to the trade
  // side's numbering for secMarket.
  const Qot_Common::Security security = security_of(args.code);
  Trd_PlaceOrder::Request request;
  auto& c2s = *request.mutable_c2s();
  // The call is made for its effect: it marks the packetID submessage as present though still
  // empty, ready for the connection to fill.
  c2s.mutable_packetid();
  set_header(*c2s.mutable_header(), target);
  c2s.set_trdside(opend::number(args.trd_side));
  c2s.set_ordertype(opend::number(args.order_type));
  c2s.set_code(security.code());
  // qty is a cell, so its type is checked as well; price is already a double and only has to be
  // finite.
  c2s.set_qty(number_of(args.qty, "qty"));
  c2s.set_price(finite(args.price, "price"));
  // split_code knows only markets that trade messages name too.
  c2s.set_secmarket(*opend::trd_sec_market(security.market()));
  return request;
}

Trd_ModifyOrder::Request modify_order_request(ModifyOrderOp op, const std::string& order_id,
                                              const Cell& qty, const Cell& price,
                                              const TradeTarget& target) {
  // Without this check an empty id would pass as "not a number" and go out as order 0 with an
  // empty orderIDEx.
  if (order_id.empty()) throw Refused("an order id is needed, not an empty text");
  // An id that is no number is the orderIDEx a placement was named by.
  const std::optional<uint64_t> id = decimal_id(order_id);
  Trd_ModifyOrder::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.mutable_packetid();
  set_header(*c2s.mutable_header(), target);
  // orderID is set in both cases, with 0 when the id is no number. "12345" gives orderID 12345 and
  // no orderIDEx; "AB12" gives orderID 0 and orderIDEx "AB12".
  c2s.set_orderid(id.value_or(0));
  if (!id) c2s.set_orderidex(order_id);
  c2s.set_modifyorderop(opend::number(op));
  // Both cells must hold numbers whatever `op` is, so a caller whose operation has no use for them
  // still has to pass numeric ones.
  c2s.set_qty(number_of(qty, "qty"));
  c2s.set_price(number_of(price, "price"));
  return request;
}

// The message type is named explicitly because it appears only in the template's return type and
// cannot be deduced.
Trd_GetFunds::Request funds_request(const TradeTarget& target) {
  return header_only<Trd_GetFunds::Request>(target);
}

Trd_GetPositionList::Request positions_request(const TradeTarget& target) {
  return header_only<Trd_GetPositionList::Request>(target);
}

// Only the header is filled, so the list is narrowed by environment, account and market alone; a
// filter would have to be set on the returned message.
Trd_GetOrderList::Request order_list_request(const TradeTarget& target) {
  return header_only<Trd_GetOrderList::Request>(target);
}

Trd_GetOrderFillList::Request fill_list_request(const TradeTarget& target) {
  return header_only<Trd_GetOrderFillList::Request>(target);
}

}  // namespace futu::detail
