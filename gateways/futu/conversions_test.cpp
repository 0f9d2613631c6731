// SPDX-License-Identifier: Apache-2.0
// The module's conversions and the value readers they rest on.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"
#include "random_uuid.h"
#include "values.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using testing::make_futures;

// Runs the call and hands back the message of the ValueError it throws, so a test can compare the
// exact text. Any other exception type passes through and fails the test.
template <class F>
std::string error_of(F&& call) {
  try {
    call();
  } catch (const mt::ValueError& e) {
    return e.what();
  }
  // Reached when the call returns normally; the text matches no expected message, so a missing
  // throw shows up as a failed comparison.
  return "(no ValueError)";
}

TEST(ConversionsTest, TradeMode) {
  EXPECT_EQ(convert_trade_mode_mr2futu(mt::TradeMode::SIMULATE),
            futu::TrdEnv::SIMULATE);
  EXPECT_EQ(convert_trade_mode_mr2futu(mt::TradeMode::LIVETRADE),
            futu::TrdEnv::REAL);
  EXPECT_EQ(error_of([] { convert_trade_mode_mr2futu(mt::TradeMode::BACKTEST); }),
            "TradeMode TradeMode.BACKTEST is not supported.");
}

TEST(ConversionsTest, Direction) {
  EXPECT_EQ(convert_direction_mr2futu(mt::Direction::SHORT),
            futu::TrdSide::SELL);
  EXPECT_EQ(convert_direction_mr2futu(mt::Direction::LONG), futu::TrdSide::BUY);
  EXPECT_EQ(error_of([] { convert_direction_mr2futu(mt::Direction::NET); }),
            "Direction Direction.NET is not supported.");
}

// Runs each name through both overloads: the text one finds the member in its name table and
// passes it to the enumeration one, which is also called directly. The two must agree for every
// mapped status.
TEST(ConversionsTest, OrderStatusByMemberName) {
  struct Case {
    const char* broker;
    mt::OrderStatus framework;
  };
  using S = mt::OrderStatus;
  const Case cases[] = {
      {"NONE", S::UNKNOWN},          {"UNSUBMITTED", S::UNKNOWN},
      {"WAITING_SUBMIT", S::UNKNOWN}, {"SUBMITTING", S::UNKNOWN},
      {"DISABLED", S::UNKNOWN},      {"DELETED", S::UNKNOWN},
      {"SUBMITTED", S::SUBMITTED},   {"FILLED_ALL", S::FILLED},
      {"FILLED_PART", S::PART_FILLED}, {"CANCELLED_ALL", S::CANCELLED},
      {"CANCELLED_PART", S::CANCELLED}, {"CANCELLING_PART", S::CANCELLED},
      {"SUBMIT_FAILED", S::FAILED},  {"TIMEOUT", S::FAILED},
      {"FAILED", S::FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broker);
    EXPECT_EQ(convert_orderstatus_futu2mr(c.broker), c.framework);
    EXPECT_EQ(convert_orderstatus_futu2mr(
                  futu::from_name<futu::OrderStatus>(c.broker)),
              c.framework);
  }
  // Names must match whole and in the same case: "FILLED" is only the start of FILLED_ALL, and
  // "filled_all" differs in case.
  for (const char* unknown : {"filled_all", "FILLED", ""}) {
    EXPECT_EQ(error_of([&] { convert_orderstatus_futu2mr(unknown); }),
              std::string("Order status ") + unknown + " is not recognized.");
  }
  // A member the table does not map is named as a push names it, not by
  // its number; only a value outside the enumeration has no name.
  const std::pair<futu::OrderStatus, const char*> unmapped[] = {
      {futu::OrderStatus::CANCELLING_ALL, "CANCELLING_ALL"},
      {futu::OrderStatus::FILL_CANCELLED, "FILL_CANCELLED"},
      {static_cast<futu::OrderStatus>(99), "99"}};
  for (const auto& [status, shown] : unmapped) {
    // A plain variable can be captured by the lambda below under any standard; capturing a
    // structured binding is allowed only from C++20 on.
    const futu::OrderStatus unmapped_status = status;
    EXPECT_EQ(error_of([&] { convert_orderstatus_futu2mr(unmapped_status); }),
              std::string("Order status ") + shown + " is not recognized.");
  }
}

TEST(ConversionsTest, HongKongFuturesCode) {
  struct Case {
    const char* code;
    const char* expiry;
    const char* expected;
  };
  // The month is up to four characters of the expiry from its third on: "20240627" gives 2406,
  // "2024" only 24, and "2" is too short and gives nothing, so the marker is just removed. Each
  // marker is replaced, hence 24062406 for "mainmain", and a code without one stays as it is.
  for (const Case& c : {Case{"HK.HSImain", "20240627", "HK.HSI2406"},
                        Case{"HK.MHImain", "20250130", "HK.MHI2501"},
                        Case{"HK.HSI2406", "20240627", "HK.HSI2406"},
                        Case{"HK.mainmain", "20240627", "HK.24062406"},
                        Case{"HK.HSImain", "2024", "HK.HSI24"},
                        Case{"HK.HSImain", "2", "HK.HSI"}}) {
    SCOPED_TRACE(c.code + std::string(" ") + c.expiry);
    const auto futures = make_futures(c.code, c.expiry);
    EXPECT_EQ(get_hk_futures_code(dynamic_cast<const mt::Futures&>(*futures)),
              c.expected);
  }
}

// Only two places are overwritten: the high half of byte 6 becomes 4, and the top two bits of byte
// 8 become binary 10, turning ff into bf and 00 into 80.
TEST(ConversionsTest, Uuid4TextSetsVersionAndVariant) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(format_uuid4(zeros), "00000000-0000-4000-8000-000000000000");
  std::array<uint8_t, 16> counting{};
  for (size_t i = 0; i < counting.size(); ++i) {
    // Multiples of 17 repeat one hex digit (00, 11, up to ff for 15), so a misplaced byte is
    // visible in the text. Byte 6 changes from 66 to 46, while 88 in byte 8 already has the right
    // top bits.
    counting[i] = static_cast<uint8_t>(i * 17);
  }
  EXPECT_EQ(format_uuid4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

// A set drops duplicates, so its size reaches 1000 only if no two texts were equal.
TEST(ConversionsTest, RandomUuidsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(random_uuid4());
  EXPECT_EQ(seen.size(), 1000u);
}

// Surrounding spaces, a plus sign and an exponent are accepted, but trailing text is not.
// Unreadable text is a ValueError, whereas a Value holding nothing is a TypeError.
TEST(ConversionsTest, RealNumbersFromNumbersAndNumericTexts) {
  EXPECT_EQ(real_number(mt::Value(3)), 3.0);
  EXPECT_EQ(real_number(mt::Value(0.25)), 0.25);
  EXPECT_EQ(real_number(mt::Value("0.123456")), 0.123456);
  EXPECT_EQ(real_number(mt::Value(" +12.5 ")), 12.5);
  EXPECT_EQ(real_number(mt::Value("-1e-3")), -0.001);
  EXPECT_EQ(error_of([] { real_number(mt::Value("1.5 BTC")); }),
            "could not convert string to float: '1.5 BTC'");
  EXPECT_EQ(error_of([] { real_number(mt::Value("")); }),
            "could not convert string to float: ''");
  EXPECT_THROW(real_number(mt::Value()), mt::TypeError);
}

TEST(ConversionsTest, WholeNumbersTruncateTowardZero) {
  EXPECT_EQ(whole_number_toward_zero(mt::Value(10.9)), 10);
  // Rounding down would give -11 here; cutting off the fraction gives -10.
  EXPECT_EQ(whole_number_toward_zero(mt::Value(-10.9)), -10);
  EXPECT_EQ(whole_number_toward_zero(mt::Value(int64_t{1} << 60)),
            int64_t{1} << 60);
  // Far beyond the 64-bit integer range, so it is refused instead of being cast, which would be
  // undefined behaviour.
  EXPECT_THROW(whole_number_toward_zero(mt::Value(1e300)), mt::ValueError);
  // Unlike real_number, this reader does not parse numeric text.
  EXPECT_THROW(whole_number_toward_zero(mt::Value("3")), mt::TypeError);
}

TEST(ConversionsTest, CellsKeepTheirType) {
  EXPECT_EQ(cell_value(futu::Cell()), mt::Value());
  EXPECT_EQ(cell_value(futu::Cell(true)), mt::Value(true));
  EXPECT_EQ(cell_value(futu::Cell(int64_t{7})), mt::Value(int64_t{7}));
  EXPECT_EQ(cell_value(futu::Cell(7.0)), mt::Value(7.0));
  // The marker stays text, which is what lets the balance query see that the figure is not a real
  // and put -1 in its place.
  EXPECT_EQ(cell_value(futu::Cell("N/A")), mt::Value("N/A"));
  // An integer and a text with the same digits read alike, so callers of cell_text need not know
  // which one the broker sent.
  EXPECT_EQ(cell_text(futu::Cell(int64_t{8851})), "8851");
  EXPECT_EQ(cell_text(futu::Cell("8851")), "8851");
}

}  // namespace
}  // namespace quayside
