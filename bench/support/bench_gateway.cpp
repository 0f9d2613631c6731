// SPDX-License-Identifier: Apache-2.0
#include "bench_gateway.h"

#include <cstdio>

#include "merrow_trader/config.h"
#include "quayside/module.h"

namespace bench {

namespace mt = merrow_trader;

std::vector<std::string> hk_codes(int n) {
  std::vector<std::string> codes;
  codes.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    char code[16];
    // The number is padded to five digits, so 7 becomes "HK.00007". Sixteen bytes are enough for
    // the largest int: 3 for the prefix, 10 digits and the terminator make 14.
    std::snprintf(code, sizeof code, "HK.%05d", i);
    codes.emplace_back(code);
  }
  return codes;
}

// Element i is built from codes[i]. Callers pair the two lists by index, so neither the order nor
// the count may change here.
std::vector<mt::SecurityPtr> hk_stocks(const std::vector<std::string>& codes) {
  std::vector<mt::SecurityPtr> securities;
  securities.reserve(codes.size());
  for (const std::string& code : codes) {
    securities.push_back(std::make_shared<mt::Stock>(mt::Security::Fields{
        .code = code,
        .security_name = code,
        .lot_size = 100,
        .exchange = mt::Exchange::SEHK,
    }));
  }
  return securities;
}

void point_futu_entry_at(int port) {
  mt::config::set_gateway("Futu", mt::GatewayEntry{{"host", "127.0.0.1"},
                                                   {"port", port},
                                                   {"pwd_unlock", kUnlockPassword}});
  // The entry is written before the load, and connect_gateway constructs the gateway only after
  // both.
  quayside::load_module();
}

}  // namespace bench
