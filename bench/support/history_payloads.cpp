// SPDX-License-Identifier: Apache-2.0
#include "history_payloads.h"

#include <cstdint>

#include "Qot_RequestHistoryKL.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/protocol.h"
#include "merrow_trader/datetime.h"

namespace bench {

namespace mt = merrow_trader;

namespace {
constexpr int64_t kMinute = 60'000'000;  // microseconds
}  // namespace

// Bars are numbered across the whole history, not within a page, so consecutive pages join without
// a gap or an overlap.
std::string history_page_body(int first, int count, std::optional<std::string> next_key) {
  const mt::DateTime start = mt::DateTime::from_civil(2024, 6, 3, 9, 30, 0);
  Qot_RequestHistoryKL::Response page;
  page.set_rettype(opend::kSucceed);
  Qot_RequestHistoryKL::S2C& s2c = *page.mutable_s2c();
  const auto code = opend::split_code("HK.MHImain");
  s2c.mutable_security()->set_market(code->market);
  s2c.mutable_security()->set_code(std::string(code->code));
  for (int n = first; n < first + count; ++n) {
    Qot_Common::KLine& bar = *s2c.add_kllist();
    // Bar 0 is at 09:30 and bar 500, the first of the second page, 500 minutes later at 17:50; no
    // trading break is modelled. kMinute is 64-bit, so the product is computed in 64 bits too.
    bar.set_time(mt::DateTime::from_micros(start.micros_since_epoch() + n * kMinute).to_string());
    bar.set_isblank(false);
    bar.set_openprice(18000.0 + n);
    bar.set_highprice(18010.0 + n);
    bar.set_lowprice(17990.0 + n);
    bar.set_closeprice(18005.0 + n);
    // Volumes repeat every seven bars, from 120 to 126; bar 500 gets 123.
    bar.set_volume(120 + n % 7);
    bar.set_turnover(2.1e6);
    bar.set_changerate(0.0);
  }
  // Without a key the field stays unset rather than being set to an empty string.
  if (next_key) s2c.set_nextreqkey(*next_key);
  return page.SerializeAsString();
}

std::vector<std::string> history_page_bodies(int rows) {
  std::vector<std::string> pages;
  for (int first = 0; first < rows; first += kRowsPerHistoryPage) {
    std::optional<std::string> next;
    // For 1500 rows the pages start at 0, 500 and 1000. The first two carry the keys "1" and "2";
    // the third has none, since 1000 + 500 is not below 1500. Zero rows give no page at all.
    if (first + kRowsPerHistoryPage < rows) {
      next = std::to_string(first / kRowsPerHistoryPage + 1);
    }
    pages.push_back(history_page_body(first, kRowsPerHistoryPage, next));
  }
  return pages;
}

}  // namespace bench
