// SPDX-License-Identifier: Apache-2.0
// The broker's request messages for the SDK's calls, as their text form:
// codes split, members as the broker's numbers, the password as its MD5.
#include "requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "decoding.h"

namespace futu::detail {
namespace {

// Checks the request builders without a broker. One table pairs a builder call with the whole
// protobuf text of the message it returns; the other pairs arguments a builder turns down with the
// exact text of the Refused it throws. The entries hold closures, so nothing is built until the
// loop at the end of each test runs them. Texts are compared in full, so a field that appears,
// vanishes or changes its value fails its case.
const TradeTarget kRealHK{TrdEnv::REAL, {281756, 1}};

TEST(Requests, CarryTheFieldsOfTheirProtocol) {
  struct Case {
    // Text rather than a message, because each builder returns its own protobuf type; the closures
    // reduce them all to one that a single loop can compare.
    std::function<std::string()> build;
    std::string expected;
  };
  // With no page key the expected text has no nextReqKey at all, and KL_FIELD::ALL comes out as
  // needKLFieldsFlag 1023, the ten lowest bits set.
  HistoryKlineArgs history{"US.AAPL", "2024-05-01", "2024-06-27", KLType::K_5M, AuType::HFQ,
                           {KL_FIELD::ALL}, 500, true, std::nullopt};
  HistoryKlineArgs paged = history;
  // The length is given because the key starts with a zero byte: read as a C string it would be
  // empty. The five bytes are 0x00, 0xff, k, e and y, which the text form prints as \000\377key.
  paged.page_req_key = std::string("\x00\xffkey", 5);
  // An empty field list leaves needKLFieldsFlag out of the message instead of sending it as 0.
  paged.fields.clear();
  // A code is split at its dot, and the number its prefix becomes depends on the message: CC is
  // market 91 when subscribing but secMarket 101 in an order. Fields print in the order of their
  // protobuf numbers, whatever order the builder set them in. An order id made of digits goes out
  // as the number orderID, while "FT-88" leaves orderID at 0 and travels in orderIDEx. The
  // closures over history and paged capture by reference, so both must outlive the loop.
  const Case cases[] = {
      {[] { return subscribe_request({"HK.00700", "SZ.000001"},
                                     {SubType::QUOTE, SubType::ORDER_BOOK, SubType::K_1M,
                                      SubType::K_3M, SubType::K_DAY},
                                     true).ShortDebugString(); },
       "c2s { securityList { market: 1 code: \"00700\" } securityList { market: 22 code: "
       "\"000001\" } subTypeList: 1 subTypeList: 2 subTypeList: 11 subTypeList: 17 "
       "subTypeList: 6 isSubOrUnSub: true isRegOrUnRegPush: true }"},
      {[] { return subscribe_request({"CC.BTCUSD"}, {SubType::K_WEEK}, false).ShortDebugString(); },
       "c2s { securityList { market: 91 code: \"BTCUSD\" } subTypeList: 12 isSubOrUnSub: true "
       "isRegOrUnRegPush: false }"},
      {[] { return kline_request("HK.00700", 3, SubType::K_60M, AuType::QFQ).ShortDebugString(); },
       "c2s { rehabType: 1 klType: 9 security { market: 1 code: \"00700\" } reqNum: 3 }"},
      {[] { return kline_request("SH.600519", 1, SubType::K_3M, AuType::NONE).ShortDebugString(); },
       "c2s { rehabType: 0 klType: 10 security { market: 21 code: \"600519\" } reqNum: 1 }"},
      {[] { return capital_distribution_request("HK.00700").ShortDebugString(); },
       "c2s { security { market: 1 code: \"00700\" } }"},
      {[&] { return history_request(history).ShortDebugString(); },
       "c2s { rehabType: 2 klType: 6 security { market: 11 code: \"AAPL\" } beginTime: "
       "\"2024-05-01\" endTime: \"2024-06-27\" maxAckKLNum: 500 needKLFieldsFlag: 1023 "
       "extendedTime: true }"},
      {[&] { return history_request(paged).ShortDebugString(); },
       "c2s { rehabType: 2 klType: 6 security { market: 11 code: \"AAPL\" } beginTime: "
       "\"2024-05-01\" endTime: \"2024-06-27\" maxAckKLNum: 500 nextReqKey: \"\\000\\377key\" "
       "extendedTime: true }"},
      {[] { return account_list_request(TradeCategory::FUTURES).ShortDebugString(); },
       "c2s { userID: 0 trdCategory: 2 needGeneralSecAccount: true }"},
      {[] { return account_push_request({{TrdEnv::REAL, 1, {}}, {TrdEnv::SIMULATE, 2, {}}})
                .ShortDebugString(); },
       "c2s { accIDList: 1 accIDList: 2 }"},
      {[] { return unlock_request("123456").ShortDebugString(); },
       "c2s { unlock: true pwdMD5: \"e10adc3949ba59abbe56e057f20f883e\" }"},
      {[] { return place_order_request({320.5, int64_t{300}, "HK.00700", TrdSide::BUY,
                                        OrderType::NORMAL, TrdEnv::REAL},
                                       kRealHK).ShortDebugString(); },
       "c2s { packetID { } header { trdEnv: 1 accID: 281756 trdMarket: 1 } trdSide: 1 "
       "orderType: 1 code: \"00700\" qty: 300 price: 320.5 secMarket: 1 }"},
      {[] { return place_order_request({0.0, 0.25, "CC.BTCUSD", TrdSide::SELL, OrderType::MARKET,
                                        TrdEnv::SIMULATE},
                                       {TrdEnv::SIMULATE, {77, 7}}).ShortDebugString(); },
       "c2s { packetID { } header { trdEnv: 0 accID: 77 trdMarket: 7 } trdSide: 2 "
       "orderType: 2 code: \"BTCUSD\" qty: 0.25 price: 0 secMarket: 101 }"},
      {[] { return modify_order_request(ModifyOrderOp::CANCEL, "5000002", 0, 0, kRealHK)
                .ShortDebugString(); },
       "c2s { packetID { } header { trdEnv: 1 accID: 281756 trdMarket: 1 } orderID: 5000002 "
       "modifyOrderOp: 2 qty: 0 price: 0 }"},
      // An order the broker named by orderIDEx alone.
      {[] { return modify_order_request(ModifyOrderOp::CANCEL, "FT-88", 0, 0, kRealHK)
                .ShortDebugString(); },
       "c2s { packetID { } header { trdEnv: 1 accID: 281756 trdMarket: 1 } orderID: 0 "
       "modifyOrderOp: 2 qty: 0 price: 0 orderIDEx: \"FT-88\" }"},
      {[] { return funds_request(kRealHK).ShortDebugString(); },
       "c2s { header { trdEnv: 1 accID: 281756 trdMarket: 1 } }"},
      {[] { return positions_request({TrdEnv::SIMULATE, {9, 2}}).ShortDebugString(); },
       "c2s { header { trdEnv: 0 accID: 9 trdMarket: 2 } }"},
      {[] { return init_connect_request("futu-sdk-quote-1-1", -1).ShortDebugString(); },
       "c2s { clientVer: 100 clientID: \"futu-sdk-quote-1-1\" recvNotify: false "
       "packetEncAlgo: -1 pushProtoFmt: 0 programmingLanguage: \"C++\" }"},
      {[] { return init_connect_request("futu-sdk-quote-1-2", 0).ShortDebugString(); },
       "c2s { clientVer: 100 clientID: \"futu-sdk-quote-1-2\" recvNotify: false "
       "packetEncAlgo: 0 pushProtoFmt: 0 programmingLanguage: \"C++\" }"},
      {[] { return keep_alive_request(1719453600).ShortDebugString(); },
       "c2s { time: 1719453600 }"},
  };
  // EXPECT rather than ASSERT, so that one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(c.build(), c.expected);
}

// A refusal has to come out of the builder itself, as a Refused whose text names the offending
// value; no connection takes part.
TEST(Requests, ArgumentsThatCannotBeSentAreRefused) {
  struct Case {
    // Returns nothing: the message is dropped, since only the throw matters here.
    std::function<void()> build;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad code refuses the whole subscription, even beside a good one, and "HK." is refused
  // although its prefix is known, because no code follows the dot. A quantity given as the text
  // "100" is refused too: it is not converted, though it reads as a number.
  const Case cases[] = {
      {[] { subscribe_request({"HK.00700", "00700"}, {SubType::QUOTE}, true); },
       "'00700' is not a code of a market the SDK knows (HK, US, SH, SZ, CC)"},
      {[] { capital_distribution_request("XX.1"); },
       "'XX.1' is not a code of a market the SDK knows (HK, US, SH, SZ, CC)"},
      {[] { capital_distribution_request("HK."); },
       "'HK.' is not a code of a market the SDK knows (HK, US, SH, SZ, CC)"},
      {[] { kline_request("HK.00700", 1, SubType::ORDER_BOOK, AuType::QFQ); },
       "SubType.ORDER_BOOK is not a bar type"},
      {[&] { place_order_request({nan, 100, "HK.00700", TrdSide::BUY}, kRealHK); },
       "price is not a finite number (nan)"},
      {[] { place_order_request({1.0, "100", "HK.00700", TrdSide::BUY}, kRealHK); },
       "qty must be a number, not 100"},
      {[] { modify_order_request(ModifyOrderOp::CANCEL, "", 0, 0, kRealHK); },
       "an order id is needed, not an empty text"},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      // Reached only when the builder returned normally. ADD_FAILURE records the failure without
      // throwing, so the loop goes on to the next case.
      ADD_FAILURE() << "no refusal: " << c.text;
    } catch (const Refused& e) {
      // Only Refused is caught: an exception of another type leaves the loop and ends the test.
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace futu::detail
