// SPDX-License-Identifier: Apache-2.0
// The handler bases' parsing: a push's Response into the SDK's table or
// order-book record, with the columns of docs/opend-protocol.md.
#include "futu/handlers.h"

#include <string>
#include <vector>

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "decoding.h"
#include "futu/table_builder.h"
#include "print_line.h"

namespace futu {
namespace {

using detail::columns_of;
using detail::finite;
using detail::member_cell;
using detail::optional_real;

// The field the simulated broker adds to each BasicQot for the
// benchmarks: the steady clock's nanoseconds when it wrote the push.
constexpr int kLatencyStamp = 1001;

// Field 1001 is read through the unknown fields, where protobuf keeps what the generated BasicQot
// has no accessor for. The first match wins; a quote without one gives no value.
std::optional<int64_t> latency_stamp(const Qot_Common::BasicQot& quote) {
  const auto& unknown = quote.unknown_fields();
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& field = unknown.field(i);
    // The type is checked before varint() is called, as that accessor is valid only for a varint
    // field. A field 1001 of another wire type is passed over.
    if (field.number() == kLatencyStamp &&
        field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      return static_cast<int64_t>(field.varint());
    }
  }
  return std::nullopt;
}

// The position of each name is the index quote_table() writes to, so the two must change together.
// The stamp's column goes last, at 15, which leaves 0 to 14 the same with or without it. The lists
// are statics, so the returned reference stays valid.
const ColumnNames& quote_columns(bool stamped) {
  static const std::vector<std::string> plain = {
      "code",          "data_date", "data_time",  "last_price",   "open_price",
      "high_price",    "low_price", "prev_close_price", "volume", "turnover",
      "turnover_rate", "amplitude", "suspension", "price_spread", "sec_status"};
  static const ColumnNames without_stamp = columns_of(plain);
  static const ColumnNames with_stamp = [] {
    auto names = plain;
    names.push_back("sim_send_ns");
    return columns_of(std::move(names));
  }();
  return stamped ? with_stamp : without_stamp;
}

// Works in two passes, because the columns are fixed when the builder is made: the first finds out
// whether any quote carries a stamp, the second fills the rows in the broker's order.
Table quote_table(const Qot_UpdateBasicQot::S2C& s2c) {
  const auto& quotes = s2c.basicqotlist();
  bool stamped = false;
  // Once one stamp is found, the || skips the scan of the remaining quotes.
  for (const auto& quote : quotes) stamped = stamped || latency_stamp(quote).has_value();
  TableBuilder table(quote_columns(stamped), static_cast<size_t>(quotes.size()));
  for (const auto& q : quotes) {
    const std::string_view when = q.updatetime();
    // For "2024-06-27 10:00:01" the space is at 10, so the date is the first ten characters and
    // the time starts at 11. With no space, substr(0, npos) puts the whole text in data_date.
    const size_t space = when.find(' ');
    table.emplace(0, detail::code_cell(q.security()));
    table.emplace(1, when.substr(0, space));
    // The npos test is needed: npos + 1 wraps to 0, and the time would then repeat the whole text.
    table.emplace(2, space == std::string_view::npos ? std::string_view() : when.substr(space + 1));
    // finite() throws Refused under the broker's field name. One such number in one quote drops
    // the whole push, rows already filled included.
    table.emplace(3, finite(q.curprice(), "curPrice"));
    table.emplace(4, finite(q.openprice(), "openPrice"));
    table.emplace(5, finite(q.highprice(), "highPrice"));
    table.emplace(6, finite(q.lowprice(), "lowPrice"));
    table.emplace(7, finite(q.lastcloseprice(), "lastClosePrice"));
    table.emplace(8, detail::volume_cell(q.volume(), q.has_hpvolume(), q.hpvolume()));
    table.emplace(9, finite(q.turnover(), "turnover"));
    table.emplace(10, finite(q.turnoverrate(), "turnoverRate"));
    table.emplace(11, finite(q.amplitude(), "amplitude"));
    table.emplace(12, q.issuspended());
    table.emplace(13, finite(q.pricespread(), "priceSpread"));
    // An absent status becomes "NORMAL", not "N/A" as other absent optionals do.
    table.emplace(14, q.has_secstatus() ? detail::security_status_cell(q.secstatus())
                                        : Cell("NORMAL"));
    if (stamped) {
      const auto stamp = latency_stamp(q);  // read again only for a stamped push
      // In a push where just some quotes are stamped, the others still have to fill column 15.
      table.emplace(15, stamp ? Cell(*stamp) : Cell("N/A"));
    }
  }
  return std::move(table).build(detail::row_labels(static_cast<size_t>(quotes.size())));
}

// Keeps the broker's order of levels; nothing is sorted or merged. A price that is not finite
// refuses the whole book, not just its level.
std::vector<BookLevel> book_side(
    const google::protobuf::RepeatedPtrField<Qot_Common::OrderBook>& list) {
  std::vector<BookLevel> levels;
  levels.reserve(static_cast<size_t>(list.size()));
  for (const auto& level : list) {
    levels.push_back({Cell(finite(level.price(), "price")),
                      detail::volume_cell(level.volume(), level.has_hpvolume(), level.hpvolume()),
                      Cell(int64_t{level.oredercount()})});
  }
  return levels;
}

// A receive time the broker left out becomes an empty text, as protobuf returns the default for an
// absent string.
OrderBookContent book_content(const Qot_UpdateOrderBook::S2C& s2c) {
  return {detail::joined_code(s2c.security()), s2c.svrrecvtimebid(), s2c.svrrecvtimeask(),
          book_side(s2c.orderbookbidlist()), book_side(s2c.orderbookasklist())};
}

// An order push holds one order, hence one row labelled 0. trd_env comes from the header, the
// other cells from the order, at the indexes of the column list.
Table order_table(const Trd_UpdateOrder::S2C& s2c) {
  static const ColumnNames columns = columns_of(
      {"trd_env", "code", "stock_name", "trd_side", "order_type", "order_status", "order_id",
       "qty", "price", "create_time", "updated_time", "dealt_qty", "dealt_avg_price"});
  const auto& o = s2c.order();
  TableBuilder table(columns, 1);
  table.emplace(0, member_cell<TrdEnv>(s2c.header().trdenv()));
  table.emplace(1, detail::trade_code(detail::sec_market(o), o.code()));
  table.emplace(2, o.name());
  table.emplace(3, member_cell<TrdSide>(o.trdside()));
  table.emplace(4, member_cell<OrderType>(o.ordertype()));
  table.emplace(5, member_cell<OrderStatus>(o.orderstatus()));
  // Held as text because an unsigned id past 2^63 does not fit a signed 64-bit cell.
  table.emplace(6, detail::id_text(o.orderid()));
  table.emplace(7, finite(o.qty(), "qty"));
  // Presence is passed along because the getter of an absent price gives protobuf's default, which
  // would look like a real price.
  table.emplace(8, optional_real(o.has_price(), o.price(), "price"));
  table.emplace(9, o.createtime());
  table.emplace(10, o.updatetime());
  table.emplace(11, optional_real(o.has_fillqty(), o.fillqty(), "fillQty"));
  table.emplace(12, optional_real(o.has_fillavgprice(), o.fillavgprice(), "fillAvgPrice"));
  return std::move(table).build({0});
}

// One row, like order_table(), but here qty and price are both read as required numbers, and
// order_id is the one that may be "N/A".
Table deal_table(const Trd_UpdateOrderFill::S2C& s2c) {
  static const ColumnNames columns = columns_of({"trd_env", "code", "stock_name", "trd_side",
                                                 "order_id", "deal_id", "qty", "price",
                                                 "create_time"});
  const auto& f = s2c.orderfill();
  TableBuilder table(columns, 1);
  table.emplace(0, member_cell<TrdEnv>(s2c.header().trdenv()));
  table.emplace(1, detail::trade_code(detail::sec_market(f), f.code()));
  table.emplace(2, f.name());
  table.emplace(3, member_cell<TrdSide>(f.trdside()));
  table.emplace(4, f.has_orderid() ? detail::id_text(f.orderid()) : Cell("N/A"));
  table.emplace(5, detail::id_text(f.fillid()));
  table.emplace(6, finite(f.qty(), "qty"));
  table.emplace(7, finite(f.price(), "price"));
  table.emplace(8, f.createtime());
  return std::move(table).build({0});
}

// Pushes come one after another on a receiving thread: each kind's message
// is made once per thread and cleared for the next push, which keeps the
// memory its strings and lists grew to.
template <class Response, class Content, class Convert>
std::pair<RetCode, Content> parse_push(std::string_view rsp_str, Convert convert) {
  // There is one object per Response type and thread. What `convert` returns must own its data,
  // since the next push of that kind on this thread overwrites the message.
  thread_local Response response;
  try {
    // The broker's own failure returns its code with empty content and prints nothing, unlike a
    // refusal below.
    if (auto failure = detail::read_response(rsp_str, response)) {
      return {failure->ret, Content()};
    }
    // The conversion runs inside the try because finite() can throw Refused in the middle of a
    // table. Exceptions of other types pass to the caller.
    return {RET_OK, convert(response.s2c())};
  } catch (const detail::Refused& e) {
    detail::print_line("futu: refused a " + detail::protocol_of<Response>() + " push: " +
                       e.what());
    return {RET_ERROR, Content()};
  }
}

}  // namespace

std::pair<RetCode, Table> parse_table_push(PushKind kind, std::string_view rsp_str) {
  switch (kind) {
    case PushKind::QUOTE:
      return parse_push<Qot_UpdateBasicQot::Response, Table>(rsp_str, quote_table);
    case PushKind::ORDER:
      return parse_push<Trd_UpdateOrder::Response, Table>(rsp_str, order_table);
    case PushKind::DEAL:
      return parse_push<Trd_UpdateOrderFill::Response, Table>(rsp_str, deal_table);
    // An order book does not fit a Table and has its own function below. Asking for one here gives
    // RET_ERROR without parsing or printing.
    case PushKind::ORDER_BOOK:
      break;
  }
  return {RET_ERROR, Table()};
}

std::pair<RetCode, OrderBookContent> parse_order_book_push(std::string_view rsp_str) {
  return parse_push<Qot_UpdateOrderBook::Response, OrderBookContent>(rsp_str, book_content);
}

}  // namespace futu
