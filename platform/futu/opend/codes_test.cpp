// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/codes.h"

#include <gtest/gtest.h>

namespace opend {
namespace {

// Checks the code tables from outside, through the public functions only. Securities go through
// split, join and both market mappings with one row per case, enumeration members go to their
// number and back, and a few numbers are pinned literally. The pinned ones matter because a round
// trip alone would still pass if two members of a table had their numbers exchanged.
TEST(Codes, SecuritiesSplitAndJoin) {
  struct Case {
    std::string_view code;
    int32_t market;
    std::string_view bare;
    int32_t sec_market;
  };
  const Case cases[] = {{"HK.00700", 1, "00700", 1},  {"HK.MHImain", 1, "MHImain", 1},
                        {"US.AAPL", 11, "AAPL", 2},   {"SH.600519", 21, "600519", 31},
                        {"SZ.000001", 22, "000001", 32}, {"CC.BTCUSD", 91, "BTCUSD", 101}};
  for (const Case& c : cases) {
    auto split = split_code(c.code);
    // Stops the test here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(split) << c.code;
    EXPECT_EQ(split->market, c.market);
    EXPECT_EQ(split->code, c.bare);
    EXPECT_EQ(join_code(c.market, c.bare), std::string(c.code));
    EXPECT_EQ(trd_sec_market(c.market), c.sec_market);
    EXPECT_EQ(qot_market_of(c.sec_market), c.market);
  }
  // In turn: no dot, nothing after the dot, an unknown prefix, empty text, and a dot alone.
  for (std::string_view bad : {"00700", "HK.", "XX.00700", "", "."}) {
    EXPECT_FALSE(split_code(bad)) << bad;
  }
  // 2 is the trade number of US but no market's quote number, so this also catches a search of the
  // wrong column.
  EXPECT_FALSE(join_code(2, "00700"));
  EXPECT_FALSE(trd_sec_market(0));
}

template <class E>
void expect_round_trip(std::initializer_list<E> members) {
  for (E member : members) {
    // An optional without a value compares unequal to any member, so a missing row fails here
    // without being dereferenced.
    EXPECT_EQ(from_number<E>(number(member)), member) << futu::to_string(member);
  }
}

TEST(Codes, EveryMemberRoundTrips) {
  using namespace futu;
  expect_round_trip({TrdSide::NONE, TrdSide::BUY, TrdSide::SELL});
  expect_round_trip({TrdEnv::SIMULATE, TrdEnv::REAL});
  expect_round_trip({OrderType::NONE, OrderType::MARKET, OrderType::NORMAL});
  expect_round_trip({ModifyOrderOp::NONE, ModifyOrderOp::NORMAL, ModifyOrderOp::CANCEL});
  expect_round_trip({SubType::K_1M, SubType::K_3M, SubType::K_5M, SubType::K_15M,
                     SubType::K_30M, SubType::K_60M, SubType::K_DAY, SubType::K_WEEK,
                     SubType::QUOTE, SubType::ORDER_BOOK});
  expect_round_trip({KLType::K_1M, KLType::K_3M, KLType::K_5M, KLType::K_15M, KLType::K_30M,
                     KLType::K_60M, KLType::K_DAY, KLType::K_WEEK});
  expect_round_trip({AuType::QFQ, AuType::HFQ, AuType::NONE});
  expect_round_trip({OrderStatus::NONE, OrderStatus::UNSUBMITTED, OrderStatus::WAITING_SUBMIT,
                     OrderStatus::SUBMITTING, OrderStatus::SUBMIT_FAILED, OrderStatus::TIMEOUT,
                     OrderStatus::SUBMITTED, OrderStatus::FILLED_PART, OrderStatus::FILLED_ALL,
                     OrderStatus::CANCELLING_PART, OrderStatus::CANCELLING_ALL,
                     OrderStatus::CANCELLED_PART, OrderStatus::CANCELLED_ALL, OrderStatus::FAILED,
                     OrderStatus::DISABLED, OrderStatus::DELETED, OrderStatus::FILL_CANCELLED});
}

TEST(Codes, BrokerNumbers) {
  using namespace futu;
  // The numbers that differ between the broker's subscription and bar
  // types, and the statuses the two tables share.
  EXPECT_EQ(number(SubType::K_1M), 11);
  // The same bar length has another number as a SubType, 11 above, so mixing up the two tables
  // would show.
  EXPECT_EQ(number(KLType::K_1M), 1);
  EXPECT_EQ(kl_type_number(SubType::K_DAY), 2);
  EXPECT_FALSE(kl_type_number(SubType::QUOTE));
  EXPECT_EQ(number(OrderStatus::CANCELLED_ALL), 15);
  EXPECT_EQ(number(OrderStatus::FILL_CANCELLED), 24);
  EXPECT_EQ(number(AuType::QFQ), 1);
  // 6 falls in the gap between SUBMITTED, 5, and FILLED_PART, 10.
  EXPECT_FALSE(from_number<OrderStatus>(6));
  EXPECT_FALSE(from_number<TrdSide>(3));
  EXPECT_EQ(position_side_name(1), "SHORT");
  EXPECT_FALSE(position_side_name(-1));
}

}  // namespace
}  // namespace opend
