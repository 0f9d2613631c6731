// SPDX-License-Identifier: Apache-2.0
#include "pushes.h"

#include <span>
#include <type_traits>
#include <utility>

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "message_fields.h"
#include "operations.h"

namespace scripted {
namespace {

using detail::As;
using detail::Column;

// data_date and data_time share the one text field updateTime, each supplying its side of the
// first space. sim_send_ns names no field because the stamp goes into the message's unknown
// fields, not through its descriptor.
constexpr Column kQuoteColumns[] = {
    {"code", "security", As::QOT_CODE},
    {"data_date", "updateTime", As::DATE},
    {"data_time", "updateTime", As::TIME},
    {"last_price", "curPrice", As::NUMBER},
    {"open_price", "openPrice", As::NUMBER},
    {"high_price", "highPrice", As::NUMBER},
    {"low_price", "lowPrice", As::NUMBER},
    {"prev_close_price", "lastClosePrice", As::NUMBER},
    {"volume", "volume", As::VOLUME},
    {"turnover", "turnover", As::NUMBER},
    {"turnover_rate", "turnoverRate", As::NUMBER},
    {"amplitude", "amplitude", As::NUMBER},
    {"suspension", "isSuspended", As::TRUTH},
    {"price_spread", "priceSpread", As::NUMBER},
    {"sec_status", "secStatus", As::SEC_STATUS},
    {"sim_send_ns", "", As::STAMP},
};

// trd_env is OUTER because it belongs to the push's header: env_of reads it, and write_row passes
// over it.
constexpr Column kOrderColumns[] = {
    {"trd_env", "", As::OUTER},
    {"code", "code", As::TRD_CODE},
    {"stock_name", "name", As::TEXT},
    {"trd_side", "trdSide", As::TRD_SIDE},
    {"order_type", "orderType", As::ORDER_TYPE},
    {"order_status", "orderStatus", As::ORDER_STATUS},
    {"order_id", "orderID", As::ID},
    {"qty", "qty", As::NUMBER},
    {"price", "price", As::NUMBER},
    {"create_time", "createTime", As::TEXT},
    {"updated_time", "updateTime", As::TEXT},
    {"dealt_qty", "fillQty", As::NUMBER},
    {"dealt_avg_price", "fillAvgPrice", As::NUMBER},
};

constexpr Column kDealColumns[] = {
    {"trd_env", "", As::OUTER},
    {"code", "code", As::TRD_CODE},
    {"stock_name", "name", As::TEXT},
    {"trd_side", "trdSide", As::TRD_SIDE},
    {"order_id", "orderID", As::ID},
    {"deal_id", "fillID", As::ID},
    {"qty", "qty", As::NUMBER},
    {"price", "price", As::NUMBER},
    {"create_time", "createTime", As::TEXT},
};

// add_level takes these by position, so their order must stay price, volume, count. The field
// names are looked up in the message's descriptor and must be spelt exactly as there,
// "orederCount" included.
constexpr Column kLevelColumns[] = {
    {"price", "price", As::NUMBER},
    {"volume", "volume", As::VOLUME},
    {"order_count", "orederCount", As::NUMBER},
};

// fill_required has to run after the caller has written its content and before serializing. It
// does not create s2c on its own behalf; the callers have already done so.
template <class Response>
std::string complete(Response& response) {
  response.set_rettype(opend::kSucceed);
  detail::fill_required(response);
  return response.SerializeAsString();
}

// Rows become entries of a single push, in table order. A table without rows gives a push with an
// empty list, but its columns are checked all the same.
std::string quote_body(const futu::Table& table) {
  Qot_UpdateBasicQot::Response response;
  auto& s2c = *response.mutable_s2c();
  detail::check_columns(table, kQuoteColumns, "Qot_Common.BasicQot");
  for (size_t row = 0; row < table.row_count(); ++row) {
    detail::write_row(*s2c.add_basicqotlist(), table, row, kQuoteColumns, "Qot_Common.BasicQot");
  }
  return complete(response);
}

// The environment a trade push's table names, if any.
std::optional<futu::TrdEnv> env_of(const futu::Table& table, std::string_view what) {
  const futu::Cell* env = detail::common_cell(table, "trd_env", what);
  if (!env) return std::nullopt;
  // enumeration() lets a bare integer through as it is, so the number still has to be tested
  // against TrdEnv's members.
  const auto member =
      opend::from_number<futu::TrdEnv>(detail::enumeration(As::TRD_ENV, "trd_env", *env));
  if (!member) throw ScriptError("column 'trd_env': " + env->to_string() + " is no TrdEnv");
  return member;
}

// An order or deal push, its header a placeholder that push() fills for
// each connection.
template <class Response>
using S2COf = std::remove_cvref_t<decltype(std::declval<Response>().s2c())>;

// `content` picks the single order or fill inside s2c, which lets both kinds share this code. As
// the message holds just one, zero rows are refused as well as two.
template <class Response, class Content>
Push trade_push(futu::PushKind kind, const futu::Table& table, std::span<const Column> columns,
                Content* (S2COf<Response>::*content)()) {
  Response response;
  const std::string what = S2COf<Response>::descriptor()->full_name();
  if (table.row_count() != 1) {
    throw ScriptError(what + " carries one row; the table has " +
                      std::to_string(table.row_count()));
  }
  const auto env = env_of(table, what);
  auto& s2c = *response.mutable_s2c();
  // REAL only fills the placeholder when the table names no environment. The push's own trd_env
  // stays empty in that case, so "not named" can still be told from a named REAL.
  s2c.mutable_header()->set_trdenv(opend::number(env.value_or(futu::TrdEnv::REAL)));
  detail::write_row(*(s2c.*content)(), table, 0, columns, what);
  return {kind, complete(response), env};
}

// Gives nothing for a payload that does not parse, reports a failure or has no s2c, which covers
// the pushes of Push::failed. Callers can therefore use s2c without a further test.
template <class Response>
std::optional<Response> parsed(const Push& push) {
  Response response;
  if (!response.ParseFromString(push.payload) || response.rettype() != opend::kSucceed ||
      !response.has_s2c()) {
    return std::nullopt;
  }
  return response;
}

// Works on a parsed copy and leaves the push unchanged, so one push can be addressed to several
// accounts in turn. A payload that parsed() rejects has no header to fill and goes back byte for
// byte.
template <class Response>
std::string with_header(const Push& push, const Account& account, int32_t market) {
  auto response = parsed<Response>(push);
  if (!response) return push.payload;
  auto& header = *response->mutable_s2c()->mutable_header();
  header.set_trdenv(opend::number(account.env));
  header.set_accid(account.id);
  header.set_trdmarket(market);
  return response->SerializeAsString();
}

// The secMarket of the order or fill a successful trade push carries.
template <class Response, class Content>
std::optional<int32_t> market_of(const Push& push,
                                 const Content& (S2COf<Response>::*content)() const) {
  const auto response = parsed<Response>(push);
  // The has_ test is needed because an unset secMarket would read as its default value and pass
  // for a market.
  if (!response || !(response->s2c().*content)().has_secmarket()) return std::nullopt;
  return (response->s2c().*content)().secmarket();
}

void add_level(Qot_Common::OrderBook& level, const futu::BookLevel& cells) {
  detail::write_cell(level, kLevelColumns[0], cells.price);
  detail::write_cell(level, kLevelColumns[1], cells.volume);
  detail::write_cell(level, kLevelColumns[2], cells.order_count);
}

}  // namespace

Push Push::table(futu::PushKind kind, const futu::Table& table) {
  switch (kind) {
    case futu::PushKind::QUOTE: return {kind, quote_body(table), std::nullopt};
    case futu::PushKind::ORDER:
      return trade_push<Trd_UpdateOrder::Response>(kind, table, kOrderColumns,
                                                   &Trd_UpdateOrder::S2C::mutable_order);
    case futu::PushKind::DEAL: {
      Push push = trade_push<Trd_UpdateOrderFill::Response>(
          kind, table, kDealColumns, &Trd_UpdateOrderFill::S2C::mutable_orderfill);
      // Compares an optional, so a deal whose table names no environment is not equal to SIMULATE
      // and passes. The test follows trade_push because that is where trd_env is read from the
      // table.
      if (push.trd_env == futu::TrdEnv::SIMULATE) {
        throw ScriptError("OpenD sends no fill pushes for simulated accounts");
      }
      return push;
    }
    case futu::PushKind::ORDER_BOOK: break;
  }
  throw ScriptError("an order-book push is made by Push::order_book");
}

// The receive times are set only when given, so an empty one is absent from the message and not
// sent as empty text. Levels keep the order they have in the book.
Push Push::order_book(const futu::OrderBookContent& book) {
  Qot_UpdateOrderBook::Response response;
  auto& s2c = *response.mutable_s2c();
  detail::write_cell(s2c, {"code", "security", As::QOT_CODE}, futu::Cell(book.code));
  if (!book.svr_recv_time_bid.empty()) s2c.set_svrrecvtimebid(book.svr_recv_time_bid);
  if (!book.svr_recv_time_ask.empty()) s2c.set_svrrecvtimeask(book.svr_recv_time_ask);
  for (const auto& level : book.Bid) add_level(*s2c.add_orderbookbidlist(), level);
  for (const auto& level : book.Ask) add_level(*s2c.add_orderbookasklist(), level);
  return {futu::PushKind::ORDER_BOOK, complete(response), std::nullopt};
}

Push Push::failed(futu::PushKind kind, futu::RetCode ret, std::string_view text) {
  return {kind, detail::result_body(ret, text), std::nullopt};
}

// The payload is not looked at here. For an order or deal that parses as a success, addressed()
// still replaces its header; other raw payloads go out unchanged.
Push Push::raw(futu::PushKind kind, std::string payload) {
  return {kind, std::move(payload), std::nullopt};
}

uint32_t push_proto_id(futu::PushKind kind) {
  switch (kind) {
    case futu::PushKind::QUOTE: return opend::kQotUpdateBasicQot;
    case futu::PushKind::ORDER_BOOK: return opend::kQotUpdateOrderBook;
    case futu::PushKind::ORDER: return opend::kTrdUpdateOrder;
    case futu::PushKind::DEAL: return opend::kTrdUpdateOrderFill;
  }
  // Reached only by a value outside the enumeration's four members.
  return 0;
}

// Sends the payload as it stands. For an order or deal that is the placeholder header, unless the
// payload has already been replaced by what addressed() returns.
std::string packet_of(const Push& push, uint32_t serial) {
  return opend::encode_packet(push_proto_id(push.kind), serial, push.payload);
}

namespace detail {

// The market comes from the order or fill itself, where a prefixed code such as "HK.00700" put it.
// Quotes, order books and trade pushes without a secMarket give none.
std::optional<int32_t> sec_market_of(const Push& push) {
  if (push.kind == futu::PushKind::ORDER) {
    return market_of<Trd_UpdateOrder::Response>(push, &Trd_UpdateOrder::S2C::order);
  }
  if (push.kind == futu::PushKind::DEAL) {
    return market_of<Trd_UpdateOrderFill::Response>(push, &Trd_UpdateOrderFill::S2C::orderfill);
  }
  return std::nullopt;
}

// Only the two trade kinds have an account header to fill; for the others the account and market
// are ignored.
std::string addressed(const Push& push, const Account& account, int32_t market) {
  switch (push.kind) {
    case futu::PushKind::ORDER: return with_header<Trd_UpdateOrder::Response>(push, account, market);
    case futu::PushKind::DEAL:
      return with_header<Trd_UpdateOrderFill::Response>(push, account, market);
    default: return push.payload;
  }
}

}  // namespace detail
}  // namespace scripted
