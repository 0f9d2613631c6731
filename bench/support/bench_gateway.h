// A FutuGateway for benchmarks: the "Futu" entry pointed at a broker on
// 127.0.0.1, the module loaded again, and a gateway constructed once with
// one Hong Kong stock per code. Caller's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "merrow_trader/enums.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"

namespace bench {

// The trade-unlock password of the "Futu" entry; the simulated broker is
// started with the same one.
inline constexpr const char* kUnlockPassword = "bench-unlock";

// "HK.00001", "HK.00002", ... : `n` codes, in order.
std::vector<std::string> hk_codes(int n);

// Points the "Futu" entry at 127.0.0.1:`port`, loads the module and
// constructs a FutuGateway for `codes` (lot size 100, SEHK) in `mode`.
// Throws what the gateway's constructor throws.
std::unique_ptr<quayside::FutuGateway> connect_gateway(
    int port, const std::vector<std::string>& codes,
    merrow_trader::TradeMode mode = merrow_trader::TradeMode::LIVETRADE);

}  // namespace bench
