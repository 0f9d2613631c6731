// SPDX-License-Identifier: Apache-2.0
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

// One Hong Kong stock (lot size 100, SEHK) per code, in order.
std::vector<merrow_trader::SecurityPtr> hk_stocks(
    const std::vector<std::string>& codes);

// Points the "Futu" entry at 127.0.0.1:`port` and loads the module again.
void point_futu_entry_at(int port);

// A gateway of class G (FutuGateway or a benchmark's subclass with its
// constructor) for `codes` against the broker at `port`, in `mode`. Throws
// what the gateway's constructor throws.
template <class G = quayside::FutuGateway>
std::unique_ptr<G> connect_gateway(
    int port, const std::vector<std::string>& codes,
    merrow_trader::TradeMode mode = merrow_trader::TradeMode::LIVETRADE) {
  point_futu_entry_at(port);
  auto gateway = std::make_unique<G>(hk_stocks(codes), "bench");
  gateway->set_trade_mode(mode);
  return gateway;
}

}  // namespace bench
