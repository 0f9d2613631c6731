// SPDX-License-Identifier: Apache-2.0
#include "futu/enums.h"

#include <gtest/gtest.h>

#include "futu/errors.h"

namespace futu {
namespace {

// Pins the member names, the "Kind.MEMBER" form and the KeyError for a wrong name. The
// order-status test walks the complete list both ways and also fixes the members' numbers, while
// the others sample each enumeration.
TEST(Enums, EveryOrderStatusReadsBackByName) {
  const char* names[] = {"NONE",           "UNSUBMITTED",     "WAITING_SUBMIT", "SUBMITTING",
                         "SUBMIT_FAILED",  "TIMEOUT",         "SUBMITTED",      "FILLED_PART",
                         "FILLED_ALL",     "CANCELLING_PART", "CANCELLING_ALL", "CANCELLED_PART",
                         "CANCELLED_ALL",  "FAILED",          "DISABLED",       "DELETED",
                         "FILL_CANCELLED"};
  // The position in the list is the expected number: NONE is 0, FILLED_PART 7 and FILL_CANCELLED
  // 16. Inserting a status in the middle would shift those after it and fail here.
  for (int i = 0; i < 17; ++i) {
    auto status = from_name<OrderStatus>(names[i]);
    EXPECT_EQ(status, static_cast<OrderStatus>(i)) << names[i];
    EXPECT_EQ(name(status), names[i]);
  }
}

TEST(Enums, MembersTheGatewayNames) {
  EXPECT_EQ(from_name<TrdSide>("SELL"), TrdSide::SELL);
  EXPECT_EQ(from_name<TrdEnv>("SIMULATE"), TrdEnv::SIMULATE);
  EXPECT_EQ(from_name<OrderType>("NORMAL"), OrderType::NORMAL);
  EXPECT_EQ(from_name<ModifyOrderOp>("CANCEL"), ModifyOrderOp::CANCEL);
  EXPECT_EQ(from_name<SubType>("K_1M"), SubType::K_1M);
  EXPECT_EQ(from_name<SubType>("ORDER_BOOK"), SubType::ORDER_BOOK);
  EXPECT_EQ(from_name<KLType>("K_DAY"), KLType::K_DAY);
  EXPECT_EQ(from_name<AuType>("NONE"), AuType::NONE);
  EXPECT_EQ(from_name<KL_FIELD>("ALL"), KL_FIELD::ALL);
}

TEST(Enums, TextFormIsKindDotMember) {
  EXPECT_EQ(to_string(TrdSide::BUY), "TrdSide.BUY");
  EXPECT_EQ(to_string(TrdEnv::REAL), "TrdEnv.REAL");
  EXPECT_EQ(to_string(SubType::K_WEEK), "SubType.K_WEEK");
  EXPECT_EQ(to_string(OrderStatus::CANCELLING_PART), "OrderStatus.CANCELLING_PART");
  EXPECT_EQ(to_string(KL_FIELD::ALL), "KL_FIELD.ALL");
}

TEST(Enums, UnknownOrMiscasedNameIsAKeyError) {
  for (const char* bad : {"BOGUS", "buy", "", "K_1m"}) {
    try {
      from_name<TrdSide>(bad);
      // Reached only if from_name() returned instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const KeyError& e) {
      // The whole text is compared, so "buy" must give 'buy' with its quotes.
      EXPECT_EQ(e.what(), "'" + std::string(bad) + "'");
    }
  }
  // K_2M looks like a bar length but is no SubType member.
  EXPECT_THROW(from_name<SubType>("K_2M"), KeyError);
}

}  // namespace
}  // namespace futu
