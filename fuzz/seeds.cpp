// SPDX-License-Identifier: Apache-2.0
// make_fuzz_seeds DIRECTORY: writes the seed corpus of every fuzz target,
// one subdirectory per target, from real messages: each one written in the
// protobuf text form, read into the broker's generated class (which checks
// every field name and every required field) and serialized, packets made
// with the packet code every side uses. The fuzzers start from what OpenD
// really sends and is sent.
#include <google/protobuf/text_format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GetGlobalState.pb.h"
#include "InitConnect.pb.h"
#include "KeepAlive.pb.h"
#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_GetFunds.pb.h"
#include "Trd_GetPositionList.pb.h"
#include "Trd_ModifyOrder.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_SubAccPush.pb.h"
#include "Trd_UnlockTrade.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "accounts.h"
#include "broker_input.h"
#include "futu/enums.h"
#include "futu/handlers.h"
#include "futu_opend/body_cipher.h"
#include "futu_opend/codes.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu_opend/sealed_packet.h"
#include "gateway_input.h"
#include "messages_input.h"
#include "packets_input.h"
#include "websocket_input.h"

namespace {

using fuzz::Conversion;
using futu::PushKind;
using Seeds = std::vector<std::pair<std::string, std::string>>;

// The message `text` describes, serialized; the program stops at a text
// that is not a whole message of M.
template <class M>
M parsed(const std::string& text) {
  // One check here covers every seed built from text, requests and replies alike. main builds all
  // the seeds before it writes the first file, so a bad text ends the program with nothing
  // written.
  M message;
  if (!google::protobuf::TextFormat::ParseFromString(text, &message)) {
    std::fprintf(stderr, "make_fuzz_seeds: not a whole %s: %s\n",
                 M::descriptor()->full_name().c_str(), text.c_str());
    std::exit(1);
  }
  return message;
}

// Turns a text straight into wire bytes. A caller that has to change the message before it is
// serialized, as stamped_quote_push does, calls parsed instead.
template <class M>
std::string body(const std::string& text) {
  return parsed<M>(text).SerializeAsString();
}

// Adds the quotes and escapes nothing, so `text` must hold no quote, backslash or line break: a
// quote inside would end the string early and parsed would stop the program. The callers pass
// codes, decimal ids, a hex digest and short plain messages.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "security { market: 1 code: "00700" }" for "HK.00700".
std::string security(std::string_view code, const char* field = "security") {
  // The result is used without a test, so `code` must be one that split_code can split. `field`
  // exists because messages name this field differently: the subscription request repeats it as
  // securityList, most others take the default.
  const auto split = opend::split_code(code);
  return std::string(field) + " { market: " + std::to_string(split->market) +
         " code: " + in_quotes(split->code) + " }";
}

// What every trade message names an instrument by: its bare code and its
// TrdSecMarket.
std::string trade_code(std::string_view code) {
  // Both lookups are dereferenced unchecked: the code has to split, and its market has to have a
  // TrdSecMarket. A code that is good enough for a quote seed therefore needs the second mapping
  // as well before it can be used in an order, fill or position.
  const auto split = opend::split_code(code);
  return "code: " + in_quotes(split->code) +
         " secMarket: " + std::to_string(*opend::trd_sec_market(split->market));
}

// For example, header(0, 2001000002, 1) gives "header { trdEnv: 0 accID: 2001000002 trdMarket: 1
// }". The three values are not checked against each other, so the caller must pass an account that
// belongs to the environment.
std::string header(int32_t env, uint64_t account, int32_t market) {
  return "header { trdEnv: " + std::to_string(env) + " accID: " + std::to_string(account) +
         " trdMarket: " + std::to_string(market) + " }";
}
// The real account, the same id that the account_list seed lists under trdEnv 1. Fills, funds and
// positions share this header, and order_push builds the same one when its env is 1.
const std::string kRealHkHeader = header(1, 2001000001, 1);

// ---- pushes ----

std::string basic_qot(std::string_view code, const std::string& price,
                      const std::string& extra = "") {
  // `price` is text so that a value such as "nan", which the protobuf text form accepts, goes in
  // as written. `extra` lands last inside the entry and must be whole fields. The rest is fixed
  // whatever the code: the crypto quote at 60000.5 still carries a high of 322.4, so don't expect
  // the prices of an entry to agree.
  return "basicQotList { " + security(code) +
         " name: \"TENCENT\" isSuspended: false listTime: \"2004-06-16\" priceSpread: 0.2"
         " updateTime: \"2024-06-03 10:15:30\" highPrice: 322.4 openPrice: 318 lowPrice: 317.2"
         " curPrice: " + price + " lastClosePrice: 319 volume: 12345600 turnover: 3.9e9"
         " turnoverRate: 0.13 amplitude: 1.6 secStatus: 1 " + extra + "}";
}

// `entries` is one or more basic_qot texts joined together. basicQotList is a repeated field, so
// each of them becomes one element of the same push, in the order given.
std::string quote_push(const std::string& entries) {
  return body<Qot_UpdateBasicQot::Response>("retType: 0 s2c { " + entries + " }");
}

// A quote push whose every entry carries our latency stamp (field 1001).
std::string stamped_quote_push(const std::string& entries) {
  // Built as a message first because the text form can't carry the stamp: field 1001 is not in the
  // generated class, and the text parser refuses a field it does not know.
  auto push = parsed<Qot_UpdateBasicQot::Response>("retType: 0 s2c { " + entries + " }");
  for (auto& quote : *push.mutable_s2c()->mutable_basicqotlist()) {
    // The stamp goes in as an unknown varint field. Serializing writes unknown fields out with the
    // known ones, so it reaches the wire inside its entry. All entries of a push get the same
    // value.
    quote.mutable_unknown_fields()->AddVarint(1001, 123456789012);
  }
  return push.SerializeAsString();
}

// Builds both sides at equal depth; zero levels gives a book with no entries. `volume_extra` is
// added to each level of both sides, which is how the crypto book gets its hpVolume.
std::string book_push(std::string_view code, int levels, const std::string& volume_extra = "") {
  std::string sides;
  for (int i = 0; i < levels; ++i) {
    // The tail shared by the bid and the ask of one level, including the closing brace; the
    // opening brace and the price come from the two lines below. The field name orederCount has to
    // stay spelled this way, since the parser accepts just the names of the generated class.
    const std::string level = " volume: " + std::to_string(1000 + i) +
                              " orederCount: " + std::to_string(i + 1) + volume_extra + " }";
    // Bids step down from 320.0 and asks step up from 320.2, so the best prices come first and the
    // sides never cross. At i = 2 the bid is 319.6 and the ask 320.6, both with volume 1002 and an
    // order count of 3.
    sides += " orderBookBidList { price: " + std::to_string(320.0 - 0.2 * i) + level;
    sides += " orderBookAskList { price: " + std::to_string(320.2 + 0.2 * i) + level;
  }
  return body<Qot_UpdateOrderBook::Response>(
      "retType: 0 s2c { " + security(code) + " name: \"TENCENT\"" + sides +
      " svrRecvTimeBid: \"2024-06-03 10:15:30.100\" svrRecvTimeAsk: \"2024-06-03 10:15:30.200\" }");
}

// The order is for 300 at 320.2 in each case; `fill_qty` is text so that a fraction such as "2.5"
// can be given. `code` changes the instrument and its secMarket, while the header's trdMarket
// stays 1.
std::string order_push(uint64_t order_id, int32_t status, const std::string& fill_qty,
                       int32_t env = 1, std::string_view code = "HK.00700") {
  // The id is sent twice, as the number orderID and as the string orderIDEx, and both come from
  // this one value so that they can't differ.
  const std::string id = std::to_string(order_id);
  return body<Trd_UpdateOrder::Response>(
      "retType: 0 s2c { " + header(env, env == 1 ? 2001000001 : 2001000002, 1) +
      " order { trdSide: 1 orderType: 1 orderStatus: " + std::to_string(status) +
      " orderID: " + id + " orderIDEx: " + in_quotes(id) + " " + trade_code(code) +
      " name: \"TENCENT\" qty: 300 price: 320.2 createTime: \"2024-06-03 10:15:01\""
      " updateTime: \"2024-06-03 10:15:30\" fillQty: " + fill_qty +
      " fillAvgPrice: 320.2 } }");
}

// A fill on the real account. It refers to its order by `order_id` alone, so giving order_push and
// deal_push the same id makes an order and its fill belong together, as 1001 does in
// message_bodies. `qty` is independent of the order's own filled quantity.
std::string deal_push(uint64_t order_id, uint64_t fill_id, const std::string& qty) {
  const std::string id = std::to_string(order_id), fill = std::to_string(fill_id);
  return body<Trd_UpdateOrderFill::Response>(
      "retType: 0 s2c { " + kRealHkHeader + " orderFill { trdSide: 1 fillID: " + fill +
      " fillIDEx: " + in_quotes(fill) + " orderID: " + id + " orderIDEx: " + in_quotes(id) + " " +
      trade_code("HK.00700") + " name: \"TENCENT\" qty: " + qty +
      " price: 320.2 createTime: \"2024-06-03 10:15:31.250\" status: 0 } }");
}

// A reply that reports an error and has no s2c part. It works for a Response whose s2c is
// optional; with a required one the parse would stop the program.
template <class Response>
std::string failure(const std::string& text) {
  return body<Response>("retType: -1 retMsg: " + in_quotes(text) + " errCode: 1");
}

// ---- replies ----

std::string bar(int minute, bool history) {
  // Pads the minute to two digits: 5 becomes "10:05:00" and 12 becomes "10:12:00". `minute` must
  // stay between 0 and 59, as nothing carries over into the hour.
  const std::string at = (minute < 10 ? "0" : "") + std::to_string(minute);
  return " klList { time: \"2024-06-03 10:" + at + ":00\" isBlank: false highPrice: 322.4"
         " openPrice: 318 lowPrice: 317.2 closePrice: 320.5 volume: 120000 turnover: 3.8e7" +
         std::string(history ? " changeRate: 0.47 lastClosePrice: 319" : "") + " }";
}

// One bar a minute from 10:00 onwards, oldest first. The 20 bars of the history seed run from
// 10:00 to 10:19, and they differ in nothing but their time.
std::string bars(int count, bool history) {
  std::string out;
  for (int i = 0; i < count; ++i) out += bar(i, history);
  return out;
}

// Each seed joins a Conversion with the bytes of one message, so the pair must match: a reply
// filed under another conversion would still be written, but would seed the wrong parser.
// Successes are paired with refusals for several conversions, since a failure reply takes its own
// way through the code.
Seeds message_bodies() {
  using fuzz::message_input;
  // Used for both the quote_two and the quote_stamped seed, which makes the stamp the single
  // difference between them.
  const std::string two = basic_qot("HK.00700", "320.5") + basic_qot("US.AAPL", "190.25");
  return {
      {"quote", message_input(Conversion::QUOTE_PUSH, quote_push(basic_qot("HK.00700", "320.5")))},
      {"quote_two", message_input(Conversion::QUOTE_PUSH, quote_push(two))},
      {"quote_stamped", message_input(Conversion::QUOTE_PUSH, stamped_quote_push(two))},
      {"quote_crypto",
       message_input(Conversion::QUOTE_PUSH,
                     quote_push(basic_qot("CC.BTCUSD", "60000.5", "hpVolume: 0.00025 ")))},
      {"quote_nan", message_input(Conversion::QUOTE_PUSH, quote_push(basic_qot("HK.00700", "nan")))},
      {"quote_failed",
       message_input(Conversion::QUOTE_PUSH, failure<Qot_UpdateBasicQot::Response>("no quote"))},
      {"book", message_input(Conversion::ORDER_BOOK_PUSH, book_push("HK.00700", 10))},
      {"book_crypto", message_input(Conversion::ORDER_BOOK_PUSH,
                                    book_push("CC.BTCUSD", 3, " hpVolume: 0.5"))},
      {"order", message_input(Conversion::ORDER_PUSH, order_push(1001, 10, "200"))},
      {"deal", message_input(Conversion::DEAL_PUSH, deal_push(1001, 7001, "100"))},
      {"init_connect",
       message_input(Conversion::INIT_CONNECT,
                     body<InitConnect::Response>(
                         "retType: 0 s2c { serverVer: 1011 loginUserID: 10000001"
                         " connID: 9007199254750001 connAESKey: \"0123456789ABCDEF\""
                         " keepAliveInterval: 10 }"))},
      {"init_connect_refused",
       message_input(Conversion::INIT_CONNECT, failure<InitConnect::Response>("refused"))},
      {"account_list",
       message_input(Conversion::ACCOUNT_LIST,
                     body<Trd_GetAccList::Response>(
                         "retType: 0 s2c { accList { trdEnv: 1 accID: 2001000001"
                         " trdMarketAuthList: 1 trdMarketAuthList: 2 accType: 2 }"
                         " accList { trdEnv: 0 accID: 2001000002 trdMarketAuthList: 1 } }"))},
      {"account_push",
       message_input(Conversion::ACCOUNT_PUSH, body<Trd_SubAccPush::Response>("retType: 0 s2c {}"))},
      {"subscribe", message_input(Conversion::SUBSCRIBE, body<Qot_Sub::Response>("retType: 0 s2c {}"))},
      {"unlock", message_input(Conversion::UNLOCK,
                               body<Trd_UnlockTrade::Response>(
                                   "retType: 0 retMsg: \"unlock success\" s2c {}"))},
      {"unlock_refused",
       message_input(Conversion::UNLOCK, failure<Trd_UnlockTrade::Response>("wrong password"))},
      {"kline", message_input(Conversion::KLINE,
                              body<Qot_GetKL::Response>("retType: 0 s2c { " + security("HK.00700") +
                                                        bars(5, false) + " }"))},
      {"history",
       message_input(Conversion::HISTORY,
                     body<Qot_RequestHistoryKL::Response>(
                         "retType: 0 s2c { " + security("HK.00700") + bars(20, true) +
                         " nextReqKey: \"\\001\\002page-2\" }"))},
      {"capital",
       message_input(Conversion::CAPITAL_DISTRIBUTION,
                     body<Qot_GetCapitalDistribution::Response>(
                         "retType: 0 s2c { capitalInBig: 1.2e8 capitalInMid: 3.4e7"
                         " capitalInSmall: 5.6e6 capitalOutBig: 1.1e8 capitalOutMid: 3.3e7"
                         " capitalOutSmall: 5.5e6 updateTime: \"2024-06-03 10:15:00\" }"))},
      {"place_order",
       message_input(Conversion::PLACE_ORDER,
                     body<Trd_PlaceOrder::Response>("retType: 0 s2c { " + header(0, 2001000002, 1) +
                                                    " orderID: 5000001 orderIDEx: \"5000001\" }"))},
      {"modify_order",
       message_input(Conversion::MODIFY_ORDER,
                     body<Trd_ModifyOrder::Response>("retType: 0 s2c { " + header(0, 2001000002, 1) +
                                                     " orderID: 5000001 }"))},
      {"funds",
       message_input(Conversion::FUNDS,
                     body<Trd_GetFunds::Response>(
                         "retType: 0 s2c { " + kRealHkHeader +
                         " funds { power: 1e6 totalAssets: 2e6 cash: 1.5e6 marketVal: 5e5"
                         " frozenCash: 0 debtCash: 0 avlWithdrawalCash: 1.5e6 maxPowerShort: 8e5"
                         " netCashPower: 1.5e6 availableFunds: 1.4e6 maintenanceMargin: 1e5"
                         " unrealizedPL: 2500 } }"))},
      {"positions",
       message_input(Conversion::POSITIONS,
                     body<Trd_GetPositionList::Response>(
                         "retType: 0 s2c { " + kRealHkHeader +
                         " positionList { positionID: 1 positionSide: 0 " + trade_code("HK.00700") +
                         " name: \"TENCENT\" qty: 300 canSellQty: 300 price: 320.5 costPrice: 310"
                         " val: 96150 plVal: 3150 } }"))},
      {"positions_refused",
       message_input(Conversion::POSITIONS, failure<Trd_GetPositionList::Response>("busy"))},
  };
}

// Covers the gateway by kind of push: quotes and books for each fuzz code, then orders in each
// listed status, then fills and a refusal. The order ids come from the fuzz constants rather than
// from literals, so that registered and unregistered ids stay in step with the target.
Seeds gateway_pushes() {
  Seeds seeds;
  // Order and fill pushes are stored twice, the second time with the extra flag of gateway_input
  // set and "_live" added to the name. The suffix is needed because the name becomes the file
  // name: without it the second seed would replace the first.
  auto add = [&seeds](std::string name, PushKind kind, const std::string& push) {
    seeds.emplace_back(name, fuzz::gateway_input(kind, push));
    if (kind == PushKind::ORDER || kind == PushKind::DEAL) {
      seeds.emplace_back(name + "_live", fuzz::gateway_input(kind, push, true));
    }
  };
  // Collects one entry per code for a single large push. Its price, 321.5, differs from the 320.5
  // of the single pushes, so an entry can be told from the one sent for the same code on its own.
  std::string every_code;
  for (std::string_view code : fuzz::kFuzzCodes) {
    add("quote_" + std::string(code), PushKind::QUOTE, quote_push(basic_qot(code, "320.5")));
    add("book_" + std::string(code), PushKind::ORDER_BOOK, book_push(code, 5));
    every_code += basic_qot(code, "321.5");
  }
  add("quote_every_code", PushKind::QUOTE, quote_push(every_code));
  add("quote_unknown", PushKind::QUOTE, quote_push(basic_qot("HK.99999", "1")));
  const std::vector<futu::OrderStatus> statuses = {
      futu::OrderStatus::NONE,          futu::OrderStatus::SUBMITTED,
      futu::OrderStatus::FILLED_PART,   futu::OrderStatus::FILLED_ALL,
      futu::OrderStatus::CANCELLED_PART, futu::OrderStatus::CANCELLED_ALL,
      futu::OrderStatus::FAILED,        futu::OrderStatus::CANCELLING_ALL,
      futu::OrderStatus::FILL_CANCELLED};
  // s % 3 deals the statuses out over the first three registered orders, so kRegisteredOrders must
  // have at least three. The first order gets NONE, FILLED_ALL and FAILED, at s = 0, 3 and 6. The
  // filled quantity is 200 of 300 for each status.
  for (size_t s = 0; s < statuses.size(); ++s) {
    add("order_" + std::string(futu::name(statuses[s])), PushKind::ORDER,
        order_push(fuzz::kRegisteredOrders[s % 3], opend::number(statuses[s]), "200"));
  }
  // The one order push here with a fractional fill, the simulated environment and a US code. Env 0
  // makes order_push take account 2001000002.
  add("order_us_fraction", PushKind::ORDER,
      order_push(fuzz::kRegisteredOrders[1], 11, "2.5", 0, "US.AAPL"));
  add("order_early", PushKind::ORDER, order_push(fuzz::kUnregisteredOrder, 10, "100"));
  add("deal", PushKind::DEAL, deal_push(fuzz::kRegisteredOrders[0], 7001, "100"));
  add("deal_early", PushKind::DEAL, deal_push(fuzz::kUnregisteredOrder, 7009, "100"));
  add("failed", PushKind::QUOTE, failure<Qot_UpdateBasicQot::Response>("no quote"));
  return seeds;
}

// A connection's packets as OpenD sends them, plain.
std::string session_packets() {
  // The packets follow each other with nothing between them, so a reader finds the next one from
  // the length in the header before it. The two replies carry serial numbers 1 and 2, and the
  // pushes carry 0.
  return opend::encode_packet(opend::kInitConnect, 1,
                              body<InitConnect::Response>(
                                  "retType: 0 s2c { serverVer: 1011 loginUserID: 10000001"
                                  " connID: 7 connAESKey: \"0123456789ABCDEF\" keepAliveInterval: 10 }")) +
         opend::encode_packet(opend::kQotSub, 2, body<Qot_Sub::Response>("retType: 0 s2c {}")) +
         opend::encode_packet(opend::kQotUpdateBasicQot, 0, quote_push(basic_qot("HK.00700", "320.5"))) +
         opend::encode_packet(opend::kQotUpdateOrderBook, 0, book_push("HK.00700", 3)) +
         opend::encode_packet(opend::kTrdUpdateOrder, 0, order_push(1001, 10, "200"));
}

// The streams of a packet reader's target: `session` cut at several
// places, and broken in a few ways.
Seeds packet_streams(const std::string& session, const std::string& empty_body) {
  // Flips one bit in the third byte of the first packet's body and leaves its header alone, so the
  // digest there no longer fits. For a sealed session the byte that changes is encrypted data.
  // `session` must begin with a packet of at least three body bytes.
  std::string bad_sha1 = session;
  bad_sha1[opend::kHeaderSize + 2] ^= 1;
  std::string bad_magic = session;
  bad_magic[0] = 'X';
  // The packet has no body, so nothing follows the length changed below. This one is made with the
  // plain encoder for both targets, sealed or not.
  std::string too_long = opend::encode_packet(opend::kQotSub, 3, "");
  too_long[15] = 0x7f;  // a declared length far over the limit
  using fuzz::kMoveUnread;
  using fuzz::kThroughSocket;
  using fuzz::packets_input;
  // The same cuts and breaks serve the plain and the sealed reader, which is why the session and
  // the empty packet come in as arguments. The two flags are independent bits: the seed called
  // moved sets both.
  return {
      {"late_cuts", packets_input(255, 255, 0, session)},
      {"nothing_first", packets_input(0, 90, 0, session)},
      {"in_header", packets_input(4, 3, kThroughSocket, session)},
      {"in_body", packets_input(50, 31, kMoveUnread, session)},
      {"moved", packets_input(200, 120, kMoveUnread | kThroughSocket, session)},
      {"empty_body", packets_input(10, 0, 0, empty_body)},
      {"bad_sha1", packets_input(60, 60, 0, bad_sha1)},
      {"bad_magic", packets_input(1, 1, kThroughSocket, bad_magic)},
      {"too_long", packets_input(20, 20, 0, too_long)},
  };
}

Seeds plain_packet_streams() {
  // The keep-alive packet has a body of zero bytes, so it is complete as soon as its header is.
  return packet_streams(session_packets(), opend::encode_packet(opend::kKeepAlive, 9, ""));
}

// The same session on an encrypted connection.
Seeds sealed_packet_streams() {
  // The key is the constant shared through the fuzz headers, not the connAESKey inside the
  // InitConnect reply. Seeds sealed with any other key would not decrypt to the session.
  opend::AesEcbCipher cipher(fuzz::kFuzzAesKey);
  std::string sealed;
  opend::seal_packets(session_packets(), cipher, sealed);
  // An empty body is sealed on its own because it is a case apart: there is no data to encrypt,
  // yet the packet still has to be one the reader can open.
  std::string empty;
  opend::append_sealed_packet(empty, opend::kKeepAlive, 9, "", cipher);
  Seeds seeds = packet_streams(sealed, empty);
  // The trailer broken, the plain packet where a sealed one is due.
  std::string mod_len = sealed;
  // decode_header reads the first header of the sealed stream, so header size plus body length
  // minus one is the index of the first packet's last byte. The packets after it are left whole.
  mod_len[opend::kHeaderSize + opend::decode_header(sealed)->body_length - 1] = 16;
  seeds.emplace_back("mod_len", fuzz::packets_input(90, 90, 0, mod_len));
  seeds.emplace_back("plain", fuzz::packets_input(90, 90, 0, session_packets()));
  return seeds;
}

// Plain text with no steering bytes in front, unlike the other targets' seeds. The cases are the
// edges of a date: no time part, one and six digits of fraction, 29 February in a leap year, and
// the first and last day of the years 1 to 9999.
Seeds datetimes() {
  return {{"datetime", "2024-06-03 10:15:30"},       {"date", "2024-06-03"},
          {"micros", "2024-06-03 10:15:30.123456"}, {"leap", "2024-02-29 23:59:59.5"},
          {"last", "9999-12-31 23:59:59.999999"},   {"first", "0001-01-01"}};
}

// The account the simulated broker lists for `market` in `env`.
const sim_broker::AccountEntry& sim_account(sim_broker::AccountMarket market, futu::TrdEnv env) {
  return sim_broker::account_entry({market, env});
}

// The account is looked up by market and environment, the trdMarket by instrument kind and
// environment. The two lookups don't check each other, so `kind` should be something that `market`
// trades, as HK_FUTURE goes with FUTURES.
std::string sim_header(sim_broker::AccountMarket market, futu::TrdEnv env,
                       sim_broker::InstrumentKind kind) {
  return header(opend::number(env), sim_account(market, env).id,
                sim_broker::trd_market_of(kind, env));
}

Seeds broker_requests() {
  using futu::TrdEnv;
  using sim_broker::AccountMarket;
  using sim_broker::InstrumentKind;
  // The connection ids the fixture's broker gives its two connections.
  const std::string packet_id = "packetID { connID: 1 serialNo: 2 }";
  // One accIDList element for each account the simulated broker lists, taken from its own table so
  // that the register seed follows when accounts are added or removed.
  std::string every_account;
  for (const auto& entry : sim_broker::account_entries()) {
    every_account += " accIDList: " + std::to_string(entry.id);
  }
  const std::string sec_sim = sim_header(AccountMarket::SECURITIES, TrdEnv::SIMULATE,
                                         InstrumentKind::HK_STOCK);
  const std::string sec_real = sim_header(AccountMarket::SECURITIES, TrdEnv::REAL,
                                          InstrumentKind::US_STOCK);
  const std::string future_sim = sim_header(AccountMarket::FUTURES, TrdEnv::SIMULATE,
                                            InstrumentKind::HK_FUTURE);
  const std::string crypto_real = sim_header(AccountMarket::CRYPTO, TrdEnv::REAL,
                                             InstrumentKind::CRYPTO);
  // `account` is a whole header from sim_header. `qty` is text so that 0.00002 and 2.5 go in
  // exactly as written. Side and price are fixed, and the market orders (type 2) carry the price
  // of 380 too.
  auto place = [&](const std::string& account, std::string_view code, const std::string& qty,
                   int order_type) {
    return body<Trd_PlaceOrder::Request>(
        "c2s { " + packet_id + " " + account + " trdSide: 1 orderType: " +
        std::to_string(order_type) + " " + trade_code(code) + " qty: " + qty + " price: 380 }");
  };
  // Left without its closing brace on purpose: the history seed just closes it, while
  // history_next_page first adds a nextReqKey. That key is written with doubled backslashes so
  // that the text parser, not C++, turns it into the bytes 0 and 1.
  const std::string history =
      "c2s { rehabType: 1 klType: 2 " + security("HK.00700") +
      " beginTime: \"2024-05-01\" endTime: \"2024-06-03\" maxAckKLNum: 10"
      " needKLFieldsFlag: 1023 extendedTime: false";
  struct Request {
    std::string name;
    // 0 or 1, the one of the two connections that sends the request.
    size_t session;
    uint32_t proto_id;
    // Hides the function template of the same name inside this struct only; the calls in the table
    // below still reach the template.
    std::string body;
    // Handed to broker_input as it is. Set for the subscription and the four placed orders, clear
    // for the rest.
    bool step;
  };
  // Each row becomes a seed of its own with a single request. The pairs show both outcomes: unlock
  // sends the MD5 of the broker's password, while the four digits of unlock_wrong can't equal a
  // 32-digit digest. The last row pairs a protocol number the broker does not serve with an empty
  // body.
  const std::vector<Request> requests = {
      {"init_again", 0, opend::kInitConnect,
       body<InitConnect::Request>("c2s { clientVer: 100 clientID: \"again\" }"), false},
      {"global_state", 0, opend::kGetGlobalState,
       body<GetGlobalState::Request>("c2s { userID: 0 }"), false},
      {"keep_alive", 1, opend::kKeepAlive, body<KeepAlive::Request>("c2s { time: 1717408800 }"),
       false},
      {"accounts", 0, opend::kTrdGetAccList,
       body<Trd_GetAccList::Request>("c2s { userID: 0 trdCategory: 1 }"), false},
      {"accounts_crypto", 1, opend::kTrdGetAccList,
       body<Trd_GetAccList::Request>("c2s { userID: 0 trdCategory: 3 }"), false},
      {"register", 0, opend::kTrdSubAccPush,
       body<Trd_SubAccPush::Request>("c2s {" + every_account + " }"), false},
      {"unlock", 0, opend::kTrdUnlockTrade,
       body<Trd_UnlockTrade::Request>("c2s { unlock: true pwdMD5: " +
                                      in_quotes(opend::md5_hex(fuzz::kBrokerPassword)) + " }"),
       false},
      {"unlock_wrong", 1, opend::kTrdUnlockTrade,
       body<Trd_UnlockTrade::Request>("c2s { unlock: true pwdMD5: \"0123\" }"), false},
      {"subscribe", 0, opend::kQotSub,
       body<Qot_Sub::Request>("c2s { " + security("HK.00700", "securityList") + " " +
                              security("US.AAPL", "securityList") +
                              " subTypeList: 1 subTypeList: 2 subTypeList: 11"
                              " isSubOrUnSub: true isRegOrUnRegPush: true }"),
       true},
      {"kline", 0, opend::kQotGetKL,
       body<Qot_GetKL::Request>("c2s { rehabType: 1 klType: 1 " + security("HK.00700") +
                                " reqNum: 5 }"),
       false},
      {"capital", 1, opend::kQotGetCapitalDistribution,
       body<Qot_GetCapitalDistribution::Request>("c2s { " + security("HK.00700") + " }"), false},
      {"history", 1, opend::kQotRequestHistoryKL, body<Qot_RequestHistoryKL::Request>(history + " }"),
       false},
      {"history_next_page", 1, opend::kQotRequestHistoryKL,
       body<Qot_RequestHistoryKL::Request>(history + " nextReqKey: \"\\000\\001\" }"), false},
      {"place_limit", 0, opend::kTrdPlaceOrder, place(sec_sim, "HK.00700", "300", 1), true},
      {"place_market_real", 0, opend::kTrdPlaceOrder, place(sec_real, "US.AAPL", "2.5", 2), true},
      {"place_future", 1, opend::kTrdPlaceOrder, place(future_sim, "HK.MHImain", "1", 1), true},
      {"place_crypto", 0, opend::kTrdPlaceOrder, place(crypto_real, "CC.BTCUSD", "0.00002", 2),
       true},
      {"cancel", 0, opend::kTrdModifyOrder,
       body<Trd_ModifyOrder::Request>("c2s { " + packet_id + " " + sec_sim +
                                      " orderID: 5000001 modifyOrderOp: 2 }"),
       false},
      {"funds", 0, opend::kTrdGetFunds, body<Trd_GetFunds::Request>("c2s { " + sec_sim + " }"),
       false},
      {"positions", 1, opend::kTrdGetPositionList,
       body<Trd_GetPositionList::Request>("c2s { " + sec_real + " }"), false},
      {"not_served", 0, fuzz::kUnservedProtocol, "", false},
  };
  Seeds seeds;
  for (const Request& r : requests) {
    seeds.emplace_back(r.name, fuzz::broker_input(r.session, r.proto_id, r.body, r.step));
  }
  return seeds;
}

// A client's frame: FIN as given, the payload masked with a fixed key.
std::string masked_frame(uint8_t opcode, std::string_view payload, bool fin = true) {
  // The first byte is the FIN bit and the opcode: 0x82 for a whole binary message, 0x02 for the
  // first piece of a fragmented one.
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const size_t n = payload.size();
  // Lengths below 126 fit in the second byte, whose top bit says that the payload is masked.
  // Longer ones put 126 there and the length in two bytes, high byte first: 300 gives 0xfe 0x01
  // 0x2c. There is no eight-byte form here, so a payload must not exceed 65535 bytes.
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  }
  // The protocol requires a client to mask its frames. The mask is sent ahead of the payload and
  // XORed over it, repeating every four bytes; a fixed one gives the same seed files on each run.
  constexpr char kMask[4] = {0x1f, 0x2e, 0x3d, 0x4c};
  frame.append(kMask, 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
  return frame;
}

// Upgrade requests and the frames that follow them, cut in various places.
Seeds websocket_streams() {
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:33999\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  // 300 bytes is past 125, so this frame takes the two-byte length.
  const std::string binary = masked_frame(0x2, std::string(300, 'b'));
  // A binary message in two pieces with a ping between them, which the protocol allows for control
  // frames. By its rules the ping is complete first, and the pieces then join to "first last".
  const std::string fragments =
      masked_frame(0x2, "first ", false) + masked_frame(0x9, "ping") + masked_frame(0x0, "last");
  // The close code 1000 in two bytes, high byte first. "bye" is a separate literal because 'b' is
  // a hex digit and would otherwise be read as part of the \xe8 escape.
  const std::string close = masked_frame(0x8, std::string("\x03\xe8", 2) + "bye");
  // The first argument is the cut, the second the limit, which the target turns into (limit + 1)
  // units. The request is 154 bytes long, so + 3 cuts at 157, between the two length bytes of the
  // binary frame, and + 9 cuts at 163, inside the payload of the first fragment. Both must stay
  // under 256: a longer request would wrap in the cast and move the cut.
  return {
      {"upgrade_only", fuzz::websocket_input(40, 0, upgrade)},
      {"binary", fuzz::websocket_input(static_cast<uint8_t>(upgrade.size() + 3), 8, upgrade + binary)},
      {"fragments_ping_close",
       fuzz::websocket_input(static_cast<uint8_t>(upgrade.size() + 9), 1,
                             upgrade + fragments + close)},
      {"over_the_limit", fuzz::websocket_input(255, 0, upgrade + binary)},
      {"not_websocket", fuzz::websocket_input(10, 0, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
  };
}

// Names must be unique within a target, since a second seed of the same name overwrites the first.
// Files from an earlier run whose names are no longer used stay where they are. A directory that
// can't be created throws instead of returning false.
bool write_seeds(const std::filesystem::path& dir, const Seeds& seeds) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / ("seed_" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open leaves the stream in a failed state, so this one test covers
    // opening as well as writing.
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call exits with 2; a text that does not parse or a file that can't be written exits
  // with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  // The keys are the directory names below `root`, so they have to match the names under which the
  // targets look for their corpus.
  const std::map<std::string, Seeds> targets = {
      {"fuzz_packets", plain_packet_streams()},
      {"fuzz_sealed_packets", sealed_packet_streams()},
      {"fuzz_messages", message_bodies()},
      {"fuzz_datetime", datetimes()},
      {"fuzz_gateway_pushes", gateway_pushes()},
      {"fuzz_broker_requests", broker_requests()},
      {"fuzz_websocket", websocket_streams()},
  };
  // Stops at the first target that fails; the directories already written stay. The map is sorted
  // by name, so that order does not follow the list above.
  for (const auto& [target, seeds] : targets) {
    if (!write_seeds(root / target, seeds)) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (root / target).c_str());
      return 1;
    }
  }
  return 0;
}
