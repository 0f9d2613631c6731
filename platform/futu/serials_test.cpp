// SPDX-License-Identifier: Apache-2.0
#include "serials.h"

#include <gtest/gtest.h>

namespace futu::detail {
namespace {

TEST(Serials, CountUpAndNeverWrap) {
  EXPECT_EQ(serial_after(kFirstSerial), 2u);
  EXPECT_EQ(serial_after(0x7fffffffu), 0x80000000u);
  EXPECT_EQ(serial_after(UINT32_MAX - 1), UINT32_MAX);
  // The next one would not increase: the connection must end instead.
  EXPECT_EQ(serial_after(UINT32_MAX), std::nullopt);
}

}  // namespace
}  // namespace futu::detail
