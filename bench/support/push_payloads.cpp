// SPDX-License-Identifier: Apache-2.0
#include "push_payloads.h"

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"

namespace bench {
namespace {

// The simulated broker names an instrument of a benchmark's universe by
// its code; its real securities account has this id.
constexpr uint64_t kRealHkAccount = 2001000001;
constexpr int32_t kTrdMarketHk = 1;
constexpr int32_t kSecurityStatusNormal = 1;

// The split result is dereferenced unchecked, so `code` must be one that split_code accepts, such
// as "HK.00700".
void set_security(Qot_Common::Security& security, const std::string& code) {
  const auto split = opend::split_code(code);
  security.set_market(split->market);
  security.set_code(std::string(split->code));
}

// The response is taken by non-const reference because the success code is set here, just before
// serializing. The builders below therefore fill only the s2c part and must finish by calling
// this.
template <class Response>
std::string packet(opend::ProtoId proto_id, Response& response) {
  response.set_rettype(opend::kSucceed);
  return opend::encode_packet(proto_id, 0, response.SerializeAsString());
}

}  // namespace

// The push carries a list with a single quote in it. Apart from the code, which also serves as the
// name, only the last price varies between packets.
std::string quote_packet(const std::string& code, double last_price) {
  Qot_UpdateBasicQot::Response push;
  Qot_Common::BasicQot& q = *push.mutable_s2c()->add_basicqotlist();
  set_security(*q.mutable_security(), code);
  q.set_name(code);
  q.set_issuspended(false);
  q.set_listtime("");
  q.set_pricespread(0.2);
  q.set_updatetime("2024-06-27 10:15:03");
  q.set_highprice(369.4);
  q.set_openprice(366.0);
  q.set_lowprice(365.8);
  // The other prices are fixed and don't follow this one: for the hundredth code of the push path
  // benchmark it is 368.2 + 0.2 * 99 = 388.0, while the high stays 369.4.
  q.set_curprice(last_price);
  q.set_lastcloseprice(366.6);
  q.set_volume(8123400);
  q.set_turnover(2.98e9);
  q.set_turnoverrate(0.081234);
  q.set_amplitude(0.98);
  q.set_secstatus(kSecurityStatusNormal);
  return packet(opend::kQotUpdateBasicQot, push);
}

std::string order_book_packet(const std::string& code, int levels, double best_bid) {
  Qot_UpdateOrderBook::Response push;
  Qot_UpdateOrderBook::S2C& book = *push.mutable_s2c();
  set_security(*book.mutable_security(), code);
  book.set_name(code);
  // Level 0 is the best on both sides, and the spread is one step of 0.2. From a best bid of 368.2
  // the bids go 368.2, 368.0 and the asks 368.4, 368.6, with volumes 1000, 2000 against 800, 1600.
  // Zero levels leave both lists empty.
  for (int i = 0; i < levels; ++i) {
    Qot_Common::OrderBook& bid = *book.add_orderbookbidlist();
    bid.set_price(best_bid - 0.2 * i);
    bid.set_volume(int64_t{1000} * (i + 1));
    bid.set_oredercount(i + 3);
    Qot_Common::OrderBook& ask = *book.add_orderbookasklist();
    ask.set_price(best_bid + 0.2 + 0.2 * i);
    ask.set_volume(int64_t{800} * (i + 1));
    ask.set_oredercount(i + 2);
  }
  book.set_svrrecvtimebid("2024-06-27 10:15:03.412");
  book.set_svrrecvtimeask("2024-06-27 10:15:03.398");
  return packet(opend::kQotUpdateOrderBook, push);
}

// The push path benchmark stores an order in the gateway under the text of this same id before it
// sends the packet, so the id must be passed through unchanged.
std::string order_packet(uint64_t order_id, const std::string& code) {
  Trd_UpdateOrder::Response push;
  Trd_Common::TrdHeader& header = *push.mutable_s2c()->mutable_header();
  header.set_trdenv(opend::number(futu::TrdEnv::REAL));
  header.set_accid(kRealHkAccount);
  header.set_trdmarket(kTrdMarketHk);
  Trd_Common::Order& o = *push.mutable_s2c()->mutable_order();
  // An order has no Security submessage: its code and market are separate fields, so set_security
  // can't fill them and the split is done here.
  const auto split = opend::split_code(code);
  o.set_trdside(opend::number(futu::TrdSide::BUY));
  o.set_ordertype(opend::number(futu::OrderType::NORMAL));
  o.set_orderstatus(opend::number(futu::OrderStatus::FILLED_PART));
  o.set_orderid(order_id);
  o.set_orderidex(std::to_string(order_id));
  o.set_code(std::string(split->code));
  o.set_name(code);
  // Together with the filled quantity of 400 this fits the FILLED_PART status: 600 are still open.
  o.set_qty(1000);
  o.set_price(368.2);
  o.set_createtime("2024-06-27 10:15:01");
  o.set_updatetime("2024-06-27 10:15:03");
  o.set_fillqty(400);
  o.set_fillavgprice(368.2);
  // The market from the code goes through trd_sec_market because the trading messages have a field
  // of their own for it; the result is dereferenced, so the market must have a counterpart there.
  o.set_secmarket(*opend::trd_sec_market(split->market));
  o.set_trdmarket(kTrdMarketHk);
  return packet(opend::kTrdUpdateOrder, push);
}

}  // namespace bench
