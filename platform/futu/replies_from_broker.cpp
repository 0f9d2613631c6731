// SPDX-License-Identifier: Apache-2.0
#include "replies_from_broker.h"

#include <utility>

#include "InitConnect.pb.h"
#include "Qot_Common.pb.h"
#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_GetFunds.pb.h"
#include "Trd_GetPositionList.pb.h"
#include "Trd_ModifyOrder.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_SubAccPush.pb.h"
#include "Trd_UnlockTrade.pb.h"
#include "futu/table_builder.h"
#include "futu_opend/codes.h"

namespace futu::detail {

// Turns the broker's Response bodies into the SDK's replies. A public function picks the Response
// type and a fill lambda; convert_in parses the body, lets the lambda build the table or message,
// and turns a Refused thrown on the way into a RET_ERROR reply. Tables go through TableBuilder,
// where cells are placed by column number, so each list of column names and its emplace calls must
// keep the same order. The two history functions parse into one message kept per thread.
// init_connect_reply alone stands outside this path and lets Refused reach its caller.
void fail(MessageReply& reply, RetCode ret, std::string text) {
  reply.ret = ret;
  reply.message = std::move(text);
}
// Sets only the code and the text. Whatever `data` holds stays, so a caller that may have filled
// part of the reply has to reset it first, as convert_in does.
void fail(TableReply& reply, RetCode ret, std::string text) {
  reply.ret = ret;
  reply.error = std::move(text);
}
void fail(HistoryBarsReply& reply, RetCode ret, std::string text) {
  reply.ret = ret;
  reply.error = std::move(text);
}

namespace {

// Reads `body` into `response` as a Response of its protocol and lets
// `fill` make the reply from its s2c; failures as the file's header says.
template <class Response, class Reply, class Fill>
Reply convert_in(Response& response, std::string_view body, bool needs_s2c, Fill fill) {
  Reply reply;
  try {
    // A failure returned here is the broker's own: its code and text pass through unchanged, so a
    // retType of -400 reaches the caller as -400. A body that cannot be read throws Refused
    // instead and ends in the catch below.
    if (auto failure = read_response(body, response, needs_s2c)) {
      fail(reply, failure->ret, std::move(failure->text));
      return reply;
    }
    reply.ret = RET_OK;
    // `fill` runs only on a response that read_response accepted, and may throw Refused at any
    // field. Other exceptions are not caught here and reach the caller.
    fill(response, reply);
  } catch (const Refused& e) {
    // `fill` may have stopped halfway, with RET_OK already set, so the reply starts over from
    // empty before the failure goes in. Only the reply is reset: what `fill` wrote elsewhere, such
    // as the bars of history_bars_reply, is left to the caller.
    reply = Reply();
    fail(reply, RET_ERROR, protocol_of<Response>() + " reply refused: " + e.what());
  }
  return reply;
}

template <class Response, class Reply, class Fill>
Reply convert(std::string_view body, bool needs_s2c, Fill fill) {
  // A new message for each call, freed on return, so a reply must not keep references into it.
  Response response;
  return convert_in<Response, Reply>(response, body, needs_s2c, fill);
}

template <class Response>
MessageReply message_of(std::string_view body) {
  // No s2c is asked for: these answers are complete with a retType and perhaps a text. A success
  // without a retMsg gives an empty message.
  return convert<Response, MessageReply>(body, false, [](const Response& response,
                                                         MessageReply& reply) {
    reply.message = response.retmsg();
  });
}

// The columns of kline replies; history pages add change_rate and
// last_close.
const ColumnNames& kline_columns(bool history) {
  static const std::vector<std::string> names = {"code", "time_key", "open",   "close",
                                                 "high", "low",      "volume", "turnover"};
  static const ColumnNames recent = columns_of(names);
  // Starts from a copy of `names`, so the first eight columns have the same numbers in both lists
  // and kline_table can fill them without asking which list it has. Both lists are built once, on
  // first use, and live until the program ends, which is why a reference can be returned.
  static const ColumnNames paged = [] {
    auto columns = names;
    columns.push_back("change_rate");
    columns.push_back("last_close");
    return columns_of(std::move(columns));
  }();
  return history ? paged : recent;
}

// The cells of a bar's fields, each as the kline tables hold it.
Cell open_of(const Qot_Common::KLine& bar) {
  // An absent field gives "N/A", a present one must be finite or Refused is thrown. The name is
  // the field's name in the protocol, since it appears in the refusal: "openPrice is not a finite
  // number (nan)".
  return optional_real(bar.has_openprice(), bar.openprice(), "openPrice");
}
Cell close_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_closeprice(), bar.closeprice(), "closePrice");
}
Cell high_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_highprice(), bar.highprice(), "highPrice");
}
Cell low_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_lowprice(), bar.lowprice(), "lowPrice");
}
Cell volume_of(const Qot_Common::KLine& bar) {
  // Both fields have to be absent for "N/A": an unset volume() reads as 0, which would pass for a
  // real volume. When both are present the high-precision one wins: volume 1000 with hpVolume 2.5
  // gives 2.5, while volume 1000 alone gives the integer 1000.
  if (!bar.has_hpvolume() && !bar.has_volume()) return Cell("N/A");
  return volume_cell(bar.volume(), bar.has_hpvolume(), bar.hpvolume());
}
Cell turnover_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_turnover(), bar.turnover(), "turnover");
}
Cell change_rate_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_changerate(), bar.changerate(), "changeRate");
}
Cell last_close_of(const Qot_Common::KLine& bar) {
  return optional_real(bar.has_lastcloseprice(), bar.lastcloseprice(), "lastClosePrice");
}

// Bars of a kline reply; `history` adds change_rate and last_close.
Table kline_table(const Qot_Common::Security& security,
                  const google::protobuf::RepeatedPtrField<Qot_Common::KLine>& bars, bool history,
                  size_t body_size) {
  const ColumnNames& columns = kline_columns(history);
  const auto rows = static_cast<size_t>(bars.size());
  // Comes before the builder is given its row count, so a small body of many near-empty bars is
  // refused before room is made for its cells. For 1000 bars that is 8000 cells, or 10000 with the
  // history columns.
  check_cell_count(rows * columns->size(), body_size);
  // The same for every row, so it is joined once, outside the loop.
  const std::string code = joined_code(security);
  TableBuilder table(columns, rows);
  // Column by column in the columns' order, so that the first field that
  // cannot be read is the same for every reader of the bars.
  for (const auto& bar : bars) {
    // The numbers are positions in kline_columns: a column added or moved there has to be added or
    // moved here, and in the checks of history_bars_reply.
    table.emplace(0, code);
    table.emplace(1, bar.time());
    table.emplace(2, open_of(bar));
    table.emplace(3, close_of(bar));
    table.emplace(4, high_of(bar));
    table.emplace(5, low_of(bar));
    table.emplace(6, volume_of(bar));
    table.emplace(7, turnover_of(bar));
    if (history) {
      table.emplace(8, change_rate_of(bar));
      table.emplace(9, last_close_of(bar));
    }
  }
  // Building uses up the builder, which must not be touched afterwards.
  return std::move(table).build(row_labels(rows));
}

// History comes page after page on the thread that asks for it: the
// message is made once per thread and parsed into again, which keeps its
// bars and their texts for the next page instead of allocating and
// freeing a thousand objects a page (a thread keeps what its largest page
// needed, at most a packet's worth).
Qot_RequestHistoryKL::Response& history_message() {
  // The next page on this thread parses over the message, so references into it are good only
  // until then.
  thread_local Qot_RequestHistoryKL::Response response;
  return response;
}

// The environment as the broker's header states it: trdEnv 1 becomes REAL, 0 becomes SIMULATE.
Cell env_cell(const Trd_Common::TrdHeader& header) { return member_cell<TrdEnv>(header.trdenv()); }

}  // namespace

MessageReply subscribe_reply(std::string_view body) { return message_of<Qot_Sub::Response>(body); }

MessageReply unlock_reply(std::string_view body) {
  return message_of<Trd_UnlockTrade::Response>(body);
}

TableReply kline_reply(std::string_view body) {
  return convert<Qot_GetKL::Response, TableReply>(
      body, true, [&](const Qot_GetKL::Response& response, TableReply& reply) {
        // The size of the whole body, not of the s2c alone, is what the number of cells is held
        // against.
        reply.data =
            kline_table(response.s2c().security(), response.s2c().kllist(), false, body.size());
      });
}

HistoryReply history_reply(std::string_view body) {
  return convert_in<Qot_RequestHistoryKL::Response, HistoryReply>(
      history_message(), body, true,
      [&](const Qot_RequestHistoryKL::Response& parsed, HistoryReply& reply) {
        const auto& s2c = parsed.s2c();
        reply.data = kline_table(s2c.security(), s2c.kllist(), true, body.size());
        // Without a next key page_req_key stays empty, which tells the caller that this was the
        // last page. An empty key that is present still counts as a key.
        if (s2c.has_nextreqkey()) reply.page_req_key = s2c.nextreqkey();
      });
}

HistoryBarsReply history_bars_reply(std::string_view body, std::vector<HistoryBar>& bars) {
  // Drops the rows of an earlier page but keeps the vector's capacity, so one buffer can serve
  // page after page.
  bars.clear();
  HistoryBarsReply reply = convert_in<Qot_RequestHistoryKL::Response, HistoryBarsReply>(
      history_message(), body, true,
      [&](const Qot_RequestHistoryKL::Response& parsed, HistoryBarsReply& page) {
        const auto& s2c = parsed.s2c();
        // The table's bound and its every field's check, in the table's
        // order, though only the bar columns are kept: the same pages are
        // refused, with the same text.
        check_cell_count(static_cast<size_t>(s2c.kllist_size()) * kline_columns(true)->size(),
                         body.size());
        // Stands after the cell check, so that a refused body makes no room for its bars.
        bars.reserve(static_cast<size_t>(s2c.kllist_size()));
        for (const auto& bar : s2c.kllist()) {
          // Braced initialisers are evaluated in order; then the checks of
          // the fields it does not keep.
          bars.push_back(HistoryBar{Cell(bar.time()), open_of(bar), close_of(bar), high_of(bar),
                                    low_of(bar), volume_of(bar)});
          turnover_of(bar);
          change_rate_of(bar);
          last_close_of(bar);
        }
        if (s2c.has_nextreqkey()) page.page_req_key = s2c.nextreqkey();
      });
  // A page refused at its third bar has already put two in `bars`, and convert_in resets only the
  // reply. Clearing here keeps the promise that a failed page leaves no rows.
  if (reply.ret != RET_OK) bars.clear();
  return reply;
}

TableReply capital_distribution_reply(std::string_view body) {
  return convert<Qot_GetCapitalDistribution::Response, TableReply>(
      body, true, [](const Qot_GetCapitalDistribution::Response& response, TableReply& reply) {
        const auto& s = response.s2c();
        TableBuilder table({"capital_in_big", "capital_in_mid", "capital_in_small",
                            "capital_out_big", "capital_out_mid", "capital_out_small",
                            "update_time"},
                           1);
        // These amounts have no "N/A": each must be a finite number or the whole reply is refused.
        // Only the update time may be absent.
        table.emplace(0, finite(s.capitalinbig(), "capitalInBig"));
        table.emplace(1, finite(s.capitalinmid(), "capitalInMid"));
        table.emplace(2, finite(s.capitalinsmall(), "capitalInSmall"));
        table.emplace(3, finite(s.capitaloutbig(), "capitalOutBig"));
        table.emplace(4, finite(s.capitaloutmid(), "capitalOutMid"));
        table.emplace(5, finite(s.capitaloutsmall(), "capitalOutSmall"));
        table.emplace(6, optional_text(s.has_updatetime(), s.updatetime()));
        reply.data = std::move(table).build({0});
      });
}

TableReply place_order_reply(std::string_view body, const PlaceOrderArgs& args) {
  return convert<Trd_PlaceOrder::Response, TableReply>(
      body, true, [&](const Trd_PlaceOrder::Response& response, TableReply& reply) {
        // Either one may name the order; orderIDEx only where orderID is absent.
        const auto& s2c = response.s2c();
        // Both ids are optional in the message, so read_response lets their absence pass and it
        // has to be caught here. Otherwise the row would show an empty order id as if the broker
        // had given one.
        if (!s2c.has_orderid() && !s2c.has_orderidex()) {
          throw Refused("it carries neither orderID nor orderIDEx");
        }
        TableBuilder table(
            {"trd_env", "order_id", "code", "trd_side", "order_type", "qty", "price"}, 1);
        // Apart from the order id, the row repeats the request: nothing here compares it with the
        // header of the broker's answer.
        table.emplace(0, name(args.trd_env));
        table.emplace(1, s2c.has_orderid() ? id_text(s2c.orderid()) : Cell(s2c.orderidex()));
        table.emplace(2, args.code);
        table.emplace(3, name(args.trd_side));
        table.emplace(4, name(args.order_type));
        table.emplace(5, args.qty);
        table.emplace(6, args.price);
        reply.data = std::move(table).build({0});
      });
}

TableReply modify_order_reply(std::string_view body) {
  return convert<Trd_ModifyOrder::Response, TableReply>(
      body, true, [](const Trd_ModifyOrder::Response& response, TableReply& reply) {
        TableBuilder table({"trd_env", "order_id"}, 1);
        table.emplace(0, env_cell(response.s2c().header()));
        table.emplace(1, id_text(response.s2c().orderid()));
        reply.data = std::move(table).build({0});
      });
}

TableReply funds_reply(std::string_view body) {
  return convert<Trd_GetFunds::Response, TableReply>(
      body, true, [](const Trd_GetFunds::Response& response, TableReply& reply) {
        // Has to come before funds() is used: for an absent field protobuf returns a default
        // message, whose zeros would read as an account without money.
        if (!response.s2c().has_funds()) throw Refused("it carries no funds");
        const auto& f = response.s2c().funds();
        TableBuilder table({"trd_env", "power", "max_power_short", "net_cash_power",
                            "total_assets", "cash", "market_val", "available_funds",
                            "maintenance_margin", "unrealized_pl"},
                           1);
        table.emplace(0, env_cell(response.s2c().header()));
        table.emplace(1, finite(f.power(), "power"));
        // Some accounts lack these fields; "N/A" keeps that apart from a true 0.
        table.emplace(2, optional_real(f.has_maxpowershort(), f.maxpowershort(), "maxPowerShort"));
        table.emplace(3, optional_real(f.has_netcashpower(), f.netcashpower(), "netCashPower"));
        table.emplace(4, finite(f.totalassets(), "totalAssets"));
        table.emplace(5, finite(f.cash(), "cash"));
        table.emplace(6, finite(f.marketval(), "marketVal"));
        table.emplace(7,
                      optional_real(f.has_availablefunds(), f.availablefunds(), "availableFunds"));
        table.emplace(8, optional_real(f.has_maintenancemargin(), f.maintenancemargin(),
                                       "maintenanceMargin"));
        table.emplace(9, optional_real(f.has_unrealizedpl(), f.unrealizedpl(), "unrealizedPL"));
        reply.data = std::move(table).build({0});
      });
}

TableReply positions_reply(std::string_view body) {
  return convert<Trd_GetPositionList::Response, TableReply>(
      body, true, [&](const Trd_GetPositionList::Response& response, TableReply& reply) {
        static const std::vector<std::string> columns = {
            "code",          "stock_name", "position_side", "qty",
            "cost_price",    "nominal_price", "market_val", "pl_val"};
        const auto& positions = response.s2c().positionlist();
        const auto rows = static_cast<size_t>(positions.size());
        check_cell_count(rows * columns.size(), body.size());
        TableBuilder table(columns, rows);
        for (const auto& p : positions) {
          // A position without a secMarket keeps its bare code, "09988" rather than "HK.09988".
          table.emplace(0, trade_code(sec_market(p), p.code()));
          table.emplace(1, p.name());
          // A side the SDK has no name for is shown as its number in text, so one unknown side
          // does not cost the caller the other positions.
          const auto side = opend::position_side_name(p.positionside());
          table.emplace(2, side ? Cell(*side) : Cell(std::to_string(p.positionside())));
          table.emplace(3, finite(p.qty(), "qty"));
          // costPrice goes first, averageCostPrice stands in for it, and with neither the cell is
          // "N/A". With 320 and 310 both present the cell is 320.
          if (p.has_costprice()) {
            table.emplace(4, finite(p.costprice(), "costPrice"));
          } else {
            table.emplace(4, optional_real(p.has_averagecostprice(), p.averagecostprice(),
                                           "averageCostPrice"));
          }
          table.emplace(5, finite(p.price(), "price"));
          table.emplace(6, finite(p.val(), "val"));
          table.emplace(7, finite(p.plval(), "plVal"));
        }
        reply.data = std::move(table).build(row_labels(rows));
      });
}

std::variant<std::vector<Account>, std::string> accounts_reply(std::string_view body) {
  std::vector<Account> accounts;
  // The TableReply only carries the code and the error text; the accounts go straight into the
  // vector outside. A success may leave that vector empty, which is still the accounts alternative
  // and not an error.
  const TableReply reply = convert<Trd_GetAccList::Response, TableReply>(
      body, true, [&](const Trd_GetAccList::Response& response, TableReply&) {
        for (const auto& acc : response.s2c().acclist()) {
          // An unknown environment skips its account and not the reply. An account that carries no
          // accStatus is kept, as only the explicit disabled value is left out.
          const auto env = opend::from_number<TrdEnv>(acc.trdenv());
          // A disabled legacy account takes no orders: never chosen.
          if (!env || acc.accstatus() == Trd_Common::TrdAccStatus_Disabled) continue;
          accounts.push_back(
              {*env, acc.accid(), {acc.trdmarketauthlist().begin(), acc.trdmarketauthlist().end()}});
        }
      });
  if (reply.ret != RET_OK) return reply.error;
  return accounts;
}

std::string account_push_reply(std::string_view body) {
  MessageReply reply = message_of<Trd_SubAccPush::Response>(body);
  // An empty text means accepted, so the message of a success is dropped. A refusal cannot be
  // mistaken for one, because read_response makes up a text where the broker sent none.
  return reply.ret == RET_OK ? std::string() : std::move(reply.message);
}

std::variant<Session, BrokerFailure> init_connect_reply(std::string_view body) {
  InitConnect::Response response;
  // Called without a catch, so a body that is not a full Response throws to the caller, while the
  // broker's refusal comes back as a value.
  if (auto failure = read_response(body, response)) return std::move(*failure);
  return Session{response.s2c().connid(), response.s2c().keepaliveinterval(),
                 response.s2c().connaeskey()};
}

}  // namespace futu::detail
