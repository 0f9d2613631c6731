// SPDX-License-Identifier: Apache-2.0
// The framework's reader of broker date-time texts. It accepts a text or
// throws ValueError; what it accepts lies in years 1 to 9999, and its text
// form reads back to the same date-time. Any other exception is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "merrow_trader/errors.h"
#include "merrow_trader/utils.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mt = merrow_trader;
  mt::DateTime read;
  try {
    read = mt::try_parsing_datetime(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const mt::ValueError&) {
    return 0;
  }
  if (read.year() < 1 || read.year() > 9999) fuzz::fail("a date-time outside years 1 to 9999");
  try {
    if (mt::try_parsing_datetime(read.to_string()) != read) {
      fuzz::fail("a date-time read back differently from its text form");
    }
  } catch (const mt::ValueError&) {
    fuzz::fail("the text form of an accepted date-time was refused");
  }
  return 0;
}
