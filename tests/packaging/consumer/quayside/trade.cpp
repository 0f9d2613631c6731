// SPDX-License-Identifier: Apache-2.0
// trade: a program of a quayside user's own. It loads the gateway plug-in
// by its name, as the framework does, places one market order through
// FutuGateway in the simulated trade mode and waits for the fill and its
// deal. The gateway's entry comes from the configuration file that
// MERROW_TRADER_CONFIG names. Exit code 0 when the order filled.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "merrow_trader/order.h"
#include "merrow_trader/plugin.h"
#include "merrow_trader/records.h"
#include "merrow_trader/security.h"

namespace mt = merrow_trader;

namespace {

// The order's status once it is filled, or once `limit` has passed.
mt::OrderStatus wait_for_fill(const mt::Order& order, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (order.status() != mt::OrderStatus::FILLED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return order.status();
}

int deals_of(const mt::BaseGateway& gateway, const std::string& order_id) {
  int count = 0;
  for (const auto& deal : gateway.deals.values()) count += deal->orderid == order_id;
  return count;
}

}  // namespace

int main() {
  try {
    mt::GatewayModule module(QUAYSIDE_PLUGIN);
    auto tencent = std::make_shared<mt::Stock>(
        mt::Security::Fields{"HK.00700", "Tencent", 100, mt::Exchange::SEHK});
    auto gateway = module.create("FutuGateway", {tencent}, "futu");
    gateway->set_trade_mode(mt::TradeMode::SIMULATE);

    auto order = std::make_shared<mt::Order>(mt::Order::Fields{
        tencent, 0.0, 1, mt::Direction::LONG, mt::Offset::NONE, mt::OrderType::MARKET,
        mt::OrderStatus::UNKNOWN, mt::DateTime::now()});
    const std::string id = gateway->place_order(order);
    const mt::OrderStatus status = id.empty() ? order->status()
                                              : wait_for_fill(*order, std::chrono::seconds(10));
    // The deal push may follow the order push that reported the fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int deals = deals_of(*gateway, id);
    std::printf("%s: order %s %s, %d deal(s)\n", QUAYSIDE_PLUGIN, id.c_str(),
                mt::to_string(status).c_str(), deals);
    gateway->close();
    return status == mt::OrderStatus::FILLED && deals > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trade: %s\n", e.what());
    return 1;
  }
}
