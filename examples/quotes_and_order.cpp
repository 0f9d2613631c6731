// SPDX-License-Identifier: Apache-2.0
//
// quotes_and_order: the smallest program that trades through the quayside
// gateway plug-in. It loads the plug-in by its name, as the framework does;
// constructing FutuGateway connects to OpenD and subscribes HK.00700. It
// prints the first three quotes that arrive, then places a limit order to
// buy one board lot (an order's quantity counts lots) a tenth below the
// market, where it rests, and cancels it. Against the simulated broker (docs/simulated-broker.md):
//
//   FUTU_SIM_UNLOCK_PWD=secret futu_sim_broker --port 11111 &
//   printf '[Futu]\nhost = 127.0.0.1\nport = 11111\npwd_unlock_env = FUTU_SIM_UNLOCK_PWD\n' >desk.conf
//   MERROW_TRADER_CONFIG=desk.conf FUTU_SIM_UNLOCK_PWD=secret ./quotes_and_order
//
// Exit status 0 once the order is cancelled.
#include <chrono>
#include <cmath>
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
using namespace std::chrono_literals;

namespace {

// Waits until `done()` holds, at most `limit`; whether it held.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

int main() {
  try {
    const mt::GatewayModule module(QUAYSIDE_PLUGIN);
    auto tencent = std::make_shared<mt::Stock>(
        mt::Security::Fields{"HK.00700", "Tencent", 100, mt::Exchange::SEHK});
    auto gateway = module.create("FutuGateway", {tencent}, "futu");
    gateway->set_trade_mode(mt::TradeMode::SIMULATE);

    // Each quote push puts a new quote into the gateway's container.
    std::shared_ptr<const mt::Quote> quote;
    for (int printed = 0; printed < 3; ++printed) {
      const std::shared_ptr<const mt::Quote> before = quote;
      if (!wait_until([&] {
            quote = gateway->get_quote(tencent);
            return quote && quote != before;
          }, 10s)) {
        std::fprintf(stderr, "no quote of %s arrived\n", tencent->code().c_str());
        return 1;
      }
      std::printf("quote: %s\n", quote->to_string().c_str());
    }

    // A whole number of dollars is on the exchange's price grid below 2000.
    const double price = std::floor(quote->last_price.as_double() * 0.9);
    auto order = std::make_shared<mt::Order>(mt::Order::Fields{
        tencent, price, 1, mt::Direction::LONG, mt::Offset::NONE, mt::OrderType::LIMIT,
        mt::OrderStatus::UNKNOWN, mt::DateTime::now()});
    const std::string id = gateway->place_order(order);
    if (id.empty()) return 1;
    std::printf("placed: order %s, buy 1 lot at %.2f\n", id.c_str(), price);
    if (!wait_until([&] { return order->status() == mt::OrderStatus::SUBMITTED; }, 10s)) return 1;

    gateway->cancel_order(id);
    const bool cancelled =
        wait_until([&] { return order->status() == mt::OrderStatus::CANCELLED; }, 10s);
    std::printf("order %s: %s\n", id.c_str(), mt::to_string(order->status()).c_str());
    gateway->close();
    return cancelled ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quotes_and_order: %s\n", e.what());
    return 1;
  }
}
