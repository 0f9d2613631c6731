// SPDX-License-Identifier: Apache-2.0
// A gateway module for the loader's tests. Built twice: with the current
// ABI version and, as TEST_PLUGIN_ABI says, with a wrong one.
#include <stdexcept>

#include "merrow_trader/errors.h"
#include "merrow_trader/plugin.h"

namespace {

using namespace merrow_trader;

// Answers every operation with an empty result.
class EchoGateway : public BaseGateway {
 public:
  // Hands on only the settings out of `options`; anything else in there is dropped.
  EchoGateway(std::vector<SecurityPtr> securities, std::string gateway_name,
              GatewayOptions options)
      : BaseGateway(std::move(securities), std::move(gateway_name),
                    std::move(options.settings)) {}

  void close() override {}
  // Empty until set_trade_mode has been called, then the last mode set.
  std::optional<TradeMode> trade_mode() const override { return mode_; }
  void set_trade_mode(TradeMode mode) override { mode_ = mode; }
  DateTime market_datetime() const override { return DateTime(); }
  // The braces make an empty string here, so a placed order gets an empty id.
  std::string place_order(const OrderPtr&) override { return {}; }
  void cancel_order(const std::string&) override {}
  std::optional<AccountBalance> get_broker_balance() override { return {}; }
  std::optional<PositionData> get_broker_position(const SecurityPtr&,
                                                  Direction) override {
    return {};
  }
  std::optional<std::vector<PositionData>> get_all_broker_positions()
      override {
    // Gives an optional without a value, which is not the same as an empty list of positions.
    return {};
  }
  std::shared_ptr<const Quote> get_quote(const SecurityPtr&) override {
    return nullptr;
  }
  std::shared_ptr<const OrderBook> get_orderbook(const SecurityPtr&) override {
    return nullptr;
  }
  std::optional<Bar> get_recent_bar(const SecurityPtr&) override { return {}; }
  std::optional<CapitalDistribution> get_recent_capital_distribution(
      const SecurityPtr&) override {
    return {};
  }
  RecentData get_recent_data(const SecurityPtr&,
                             const NamedSettings&) override {
    return RecentTable{};
  }
  std::vector<Bar> req_historical_bars(const SecurityPtr&, int64_t,
                                       const std::string&, DateTime,
                                       const std::optional<TradingSessions>&,
                                       const std::string&) override {
    return {};
  }

 private:
  std::optional<TradeMode> mode_;
};

// The factory that kPlugin points to. The caller owns the gateway returned, but the gateway's code
// stays in this library, which must remain loaded until the gateway is destroyed.
std::unique_ptr<BaseGateway> create(std::string_view class_name,
                                    std::vector<SecurityPtr> securities,
                                    std::string gateway_name,
                                    GatewayOptions options) {
  // The name accepted here must agree with kClassNames, which tells the loader's user what can be
  // created. Any other name raises a KeyError with the name in quotes.
  if (class_name != "EchoGateway") {
    throw KeyError("'" + std::string(class_name) + "'");
  }
  return std::make_unique<EchoGateway>(
      std::move(securities), std::move(gateway_name), std::move(options));
}

// The null pointer marks the end, as the list carries no count.
constexpr const char* kClassNames[] = {"EchoGateway", nullptr};

// A constant with static storage, so the address given to the loader stays valid for as long as
// the library is loaded. The ABI version comes from the build, which is how the same source yields
// a module that the loader rejects.
constexpr GatewayPlugin kPlugin = {TEST_PLUGIN_ABI, "echo", kClassNames,
                                   &create};

}  // namespace

// C linkage keeps the name unmangled, so that dlsym can find it by its plain spelling, and default
// visibility exports it even when the module is built with hidden symbols. The name must stay
// equal to the one in kGatewayPluginSymbol. The caller must not free the result.
extern "C" __attribute__((visibility("default"))) const GatewayPlugin*
merrow_trader_gateway_plugin() {
  return &kPlugin;
}
