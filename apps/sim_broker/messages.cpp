// SPDX-License-Identifier: Apache-2.0
#include "messages.h"

#include <cmath>
#include <cstdio>

#include "InitConnect.pb.h"
#include "civil_time.h"
#include "futu_opend/codes.h"
#include "market_state.h"

namespace sim_broker {
namespace {

// Qot_Common.KLFields.
enum KLField : int64_t {
  // Each field is one bit, so a request adds up what it wants: 40 is 8 + 32, close and volume, and
  // fill_history_bar then sets those and leaves the other prices out.
  kHigh = 1, kOpen = 2, kLow = 4, kClose = 8, kLastClose = 16, kVolume = 32, kTurnover = 64,
  kChangeRate = 512,
};
constexpr int32_t kSecurityStatusNormal = 1;
constexpr int32_t kFirmFutuSecurities = 1;
constexpr int32_t kSimStock = 1, kSimFutures = 3;  // Trd_Common.SimAccType

std::string_view bare_code(const std::string& code) {
  // Cuts after the first dot only: "HK.00700" has it at 2 and gives "00700". Without a dot, find
  // returns npos, npos + 1 wraps to 0 and the whole code comes back. The view points into `code`,
  // so callers copy it into a string of their own.
  return std::string_view(code).substr(code.find('.') + 1);
}

// A quantity in a message that carries it as an int64: whole units.
int64_t whole(double quantity) { return std::llround(quantity); }

// The id must start with decimal digits and fit 64 bits; std::stoull throws otherwise.
uint64_t id_number(const std::string& id) { return std::stoull(id); }

}  // namespace

std::string refusal_body(int32_t ret, std::string_view text) {
  InitConnect::Response r;
  // Only retType and retMsg are filled; the payload stays absent.
  r.set_rettype(ret);
  r.set_retmsg(std::string(text));
  return r.SerializeAsString();
}

StepTimes::StepTimes(int64_t local_micros) : datetime(format_datetime(floor_div(local_micros, 1000000))) {
  // Rounding down, not toward zero, keeps the remainder below from 0 to 999999 even for a time
  // before 1970: -1 microsecond is second -1 and 999999 microseconds.
  const int64_t seconds = floor_div(local_micros, 1000000);
  char millis[8];
  // Microseconds are cut off, not rounded: 1999999 gives second 1 and ".999", so the fraction
  // never needs a fourth digit.
  std::snprintf(millis, sizeof millis, ".%03d",
                static_cast<int>((local_micros - seconds * 1000000) / 1000));
  // Builds on datetime, which the initializer list has already set, so both texts name the same
  // second.
  book_time = datetime + millis;
}

void set_security(Qot_Common::Security& security, const std::string& code) {
  std::optional<opend::QotSecurity> split = opend::split_code(code);
  // A code that does not split gets market 0, while its text is still set.
  security.set_market(split ? split->market : 0);
  security.set_code(std::string(bare_code(code)));
}

void fill_basic_qot(Qot_Common::BasicQot& q, const std::string& code, const InstrumentMarket& m,
                    const StepTimes& times) {
  const Instrument& inst = m.instrument();
  const double prev = m.prev_close_price();
  set_security(*q.mutable_security(), code);
  q.set_name(inst.name);
  q.set_issuspended(false);
  q.set_listtime("");
  // The tick is looked up at the last price, so the spread sent can change as the price moves.
  q.set_pricespread(tick_at(inst, m.last_price()));
  q.set_updatetime(times.datetime);
  q.set_highprice(m.high_price());
  q.set_openprice(m.open_price());
  q.set_lowprice(m.low_price());
  q.set_curprice(m.last_price());
  q.set_lastcloseprice(prev);
  q.set_volume(whole(m.volume()));
  q.set_turnover(m.turnover());
  q.set_turnoverrate(m.volume() / 1e10 * 100.0);  // per cent of ten billion units outstanding
  // The day's range in per cent of the previous close: high 191, low 189 and close 190 give 2 /
  // 190 * 100, about 1.05. Without a positive close it is 0 instead of a division by zero.
  q.set_amplitude(prev > 0 ? (m.high_price() - m.low_price()) / prev * 100.0 : 0.0);
  q.set_secstatus(kSecurityStatusNormal);
  // volume above is rounded to whole units, so 0.4 of a coin would read 0 there; this field keeps
  // the fraction.
  if (inst.kind == InstrumentKind::CRYPTO) q.set_hpvolume(m.volume());
}

void fill_order_book(Qot_UpdateOrderBook::S2C& book, const std::string& code,
                     const InstrumentMarket& m, const StepTimes& times) {
  const bool crypto = m.instrument().kind == InstrumentKind::CRYPTO;
  set_security(*book.mutable_security(), code);
  book.set_name(m.instrument().name);
  auto side = [crypto](const std::vector<BookLevel>& levels,
                       google::protobuf::RepeatedPtrField<Qot_Common::OrderBook>& out) {
    // Empties the list first, so a message that is filled again does not keep the levels of the
    // step before.
    out.Clear();
    for (const BookLevel& l : levels) {
      Qot_Common::OrderBook* level = out.Add();
      level->set_price(l.price);
      level->set_volume(whole(l.volume));
      level->set_oredercount(static_cast<int32_t>(l.orders));
      if (crypto) level->set_hpvolume(l.volume);
    }
  };
  side(m.book().bids, *book.mutable_orderbookbidlist());
  side(m.book().asks, *book.mutable_orderbookasklist());
  // Both sides come from the same market step and carry the same time.
  book.set_svrrecvtimebid(times.book_time);
  book.set_svrrecvtimeask(times.book_time);
}

void fill_live_bar(Qot_Common::KLine& line, futu::KLType ktype, InstrumentKind kind,
                   const LiveBar& b) {
  // A live bar knows its start, while the message wants its key: for a one-minute bar the end of
  // the minute, for a day its midnight.
  line.set_time(format_datetime(bar_time_key(ktype, b.start)));
  line.set_isblank(false);
  line.set_openprice(b.open);
  line.set_highprice(b.high);
  line.set_lowprice(b.low);
  line.set_closeprice(b.close);
  line.set_volume(whole(b.volume));
  line.set_turnover(b.turnover);
  if (kind == InstrumentKind::CRYPTO) line.set_hpvolume(b.volume);
}

void fill_history_bar(Qot_Common::KLine& line, InstrumentKind kind, const HistoryBar& b,
                      int64_t fields) {
  // A history bar already holds its key, so unlike in fill_live_bar nothing is derived here.
  line.set_time(format_datetime(b.time_key));
  line.set_isblank(false);
  if (fields & kOpen) line.set_openprice(b.open);
  if (fields & kHigh) line.set_highprice(b.high);
  if (fields & kLow) line.set_lowprice(b.low);
  if (fields & kClose) line.set_closeprice(b.close);
  if (fields & kLastClose) line.set_lastcloseprice(b.last_close);
  // One bit asks for both volumes; the precise one is added for crypto alone.
  if (fields & kVolume) {
    line.set_volume(whole(b.volume));
    if (kind == InstrumentKind::CRYPTO) line.set_hpvolume(b.volume);
  }
  if (fields & kTurnover) line.set_turnover(b.turnover);
  if (fields & kChangeRate) {
    // Change against the bar before, in per cent: from 200 to 205 is 2.5. A last_close of 0 gives
    // 0 rather than a division by zero.
    line.set_changerate(b.last_close > 0 ? (b.close - b.last_close) / b.last_close * 100.0 : 0.0);
  }
}

void fill_capital(Qot_GetCapitalDistribution::S2C& flow, const CapitalFlow& f,
                  int64_t now_local_seconds) {
  flow.set_capitalinbig(f.in_big);
  flow.set_capitalinmid(f.in_mid);
  flow.set_capitalinsmall(f.in_small);
  flow.set_capitaloutbig(f.out_big);
  flow.set_capitaloutmid(f.out_mid);
  flow.set_capitaloutsmall(f.out_small);
  // The caller's time, not one kept in the flow.
  flow.set_updatetime(format_datetime(now_local_seconds));
}

void fill_account(Trd_Common::TrdAcc& account, const AccountEntry& e) {
  const bool real = e.key.env == futu::TrdEnv::REAL;
  account.set_trdenv(opend::number(e.key.env));
  account.set_accid(e.id);
  // This appends, so `account` must arrive without markets; filling the same message twice would
  // list each of them twice.
  for (int32_t market : e.markets) account.add_trdmarketauthlist(market);
  account.set_acctype(e.acc_type);
  account.set_accstatus(0);  // active
  // An account carries either a firm or a simulation type, depending on its environment, never
  // both from here.
  if (real) {
    account.set_securityfirm(kFirmFutuSecurities);
  } else {
    account.set_simacctype(e.key.market == AccountMarket::FUTURES ? kSimFutures : kSimStock);
  }
}

void fill_header(Trd_Common::TrdHeader& header, const AccountEntry& e, int32_t trd_market) {
  header.set_trdenv(opend::number(e.key.env));
  header.set_accid(e.id);
  header.set_trdmarket(trd_market);
}

void fill_order_header(Trd_Common::TrdHeader& header, const SimOrder& order) {
  // The market comes from the same trd_market_of call that fill_order_fields makes, so a push's
  // header and its body agree.
  fill_header(header, account_entry(order.account),
              trd_market_of(order.listing.instrument->kind, order.account.env));
}

namespace {

// What an order and its fills both carry, in fields of the same names.
template <class Message>
void fill_order_fields(Message& out, const SimOrder& o) {
  out.set_trdside(opend::number(o.side));
  // The same id goes out twice, as a number and as text.
  out.set_orderid(id_number(o.id));
  out.set_orderidex(o.id);
  out.set_code(std::string(bare_code(o.listing.code)));
  out.set_name(o.listing.instrument->name);
  out.set_secmarket(trd_sec_market_of(o.listing.code));
  out.set_trdmarket(trd_market_of(o.listing.instrument->kind, o.account.env));
}

}  // namespace

void fill_order(Trd_Common::Order& out, const SimOrder& o) {
  fill_order_fields(out, o);
  out.set_ordertype(opend::number(o.type));
  out.set_orderstatus(opend::number(o.status));
  out.set_qty(o.qty);
  out.set_price(o.price);
  out.set_createtime(format_datetime(o.create_time));
  out.set_updatetime(format_datetime(o.updated_time));
  // The quantity dealt so far over all of the order's fills, where fill_order_fill sends one
  // fill's own quantity.
  out.set_fillqty(o.dealt_qty);
  out.set_fillavgprice(o.dealt_avg_price());
}

void fill_order_fill(Trd_Common::OrderFill& out, const SimOrder& o, const Fill& fill) {
  fill_order_fields(out, o);
  out.set_fillid(id_number(fill.deal_id));
  out.set_fillidex(fill.deal_id);
  out.set_qty(fill.qty);
  out.set_price(fill.price);
  out.set_createtime(format_datetime(fill.time));
  out.set_status(0);  // OrderFillStatus_OK
}

void fill_funds(Trd_Common::Funds& funds, const AccountInfo& a) {
  funds.set_power(a.power);
  funds.set_totalassets(a.total_assets);
  funds.set_cash(a.cash);
  funds.set_marketval(a.market_val);
  funds.set_frozencash(0.0);  // open orders reserve nothing
  // Cash splits by sign: -500 is a debt of 500 with nothing to withdraw, 500 is no debt and 500 to
  // withdraw.
  funds.set_debtcash(std::max(0.0, -a.cash));
  funds.set_avlwithdrawalcash(std::max(0.0, a.cash));
  funds.set_availablefunds(a.available_funds);
  funds.set_unrealizedpl(a.unrealized_pl);
  funds.set_maintenancemargin(a.maintenance_margin);
  // Left out where the broker has no value (the crypto account).
  if (a.max_power_short) funds.set_maxpowershort(*a.max_power_short);
  funds.set_netcashpower(a.net_cash_power);
}

void fill_position(Trd_Common::Position& p, const PositionRow& r) {
  p.set_positionid(r.id);
  // 0 is long, 1 is short.
  p.set_positionside(r.long_side ? 0 : 1);
  p.set_code(std::string(bare_code(r.code)));
  p.set_name(r.stock_name);
  p.set_qty(r.qty);
  // A short position has nothing to sell, so it reports 0 whatever its size.
  p.set_cansellqty(r.long_side ? r.qty : 0.0);
  p.set_price(r.nominal_price);
  p.set_costprice(r.cost_price);
  p.set_val(r.market_val);
  p.set_plval(r.pl_val);
  p.set_secmarket(trd_sec_market_of(r.code));
}

void fill_global_state(GetGlobalState::S2C& state, int64_t local_seconds, int64_t utc_seconds,
                       uint64_t conn_id) {
  // Market states follow the local clock, while the time fields below carry UTC; swapping the two
  // arguments would compile and shift both.
  state.set_markethk(market_state(InstrumentKind::HK_STOCK, local_seconds));
  state.set_marketus(market_state(InstrumentKind::US_STOCK, local_seconds));
  state.set_marketsh(kStateNone);  // the broker lists nothing there
  state.set_marketsz(kStateNone);
  state.set_markethkfuture(market_state(InstrumentKind::HK_FUTURE, local_seconds));
  state.set_qotlogined(true);
  state.set_trdlogined(true);
  state.set_serverver(kServerVer);
  state.set_serverbuildno(kServerBuildNo);
  state.set_time(utc_seconds);
  // The same whole second as above, only as a double.
  state.set_localtime(static_cast<double>(utc_seconds));
  state.mutable_programstatus()->set_type(Common::ProgramStatusType_Ready);
  state.set_connid(conn_id);
}

}  // namespace sim_broker
