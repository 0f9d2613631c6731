// SPDX-License-Identifier: Apache-2.0
// FutuCryptoGateway: the gateway for a Futu crypto spot account. It trades
// through the crypto trade context, allows live trading only, and sends and
// receives fractional quantities; it has none of the equity specifics (no
// board lots, no futures contract codes, no price adjustment, no simulated
// deals). Its pushes are processed by FutuGateway under the crypto rules.
#pragma once

#include "quayside/futu_gateway.h"

namespace quayside {

class FutuCryptoGateway : public FutuGateway {
 public:
  static constexpr std::string_view DESCRIPTION =
      "Futu cryptocurrency spot gateway (OpenCryptoTradeContext). The broker "
      "offers no paper trading for crypto. Prefer tradeable pairs such as "
      "CC.BTCUSD or CC.BTCHKD to bare symbols such as CC.BTC, which may be "
      "quote-only depending on the account. Quantities are fractional and "
      "must not be made whole numbers.";
  static constexpr std::string_view NAME = "FUTUCRYPTO";
  static constexpr double SHORT_INTEREST_RATE = 0.0;
  static constexpr std::array<std::string_view, 2> KL_ALLOWED = {"1Day",
                                                                 "1Min"};
  // Order quantities are rounded up to a whole multiple of this step.
  static constexpr double QUANTITY_STEP = 0.00001;
  static constexpr double ROUNDING_TOLERANCE = 0.000000000001;
  static constexpr int QUANTITY_DECIMALS = 5;

  // Caller's thread. Throws ValueError before opening anything when the
  // "Futucrypto" entry is missing. The default fee model is FutuFeesCrypto.
  FutuCryptoGateway(std::vector<mt::SecurityPtr> securities,
                    std::string gateway_name,
                    mt::GatewayOptions options = {});

  std::string_view name() const override { return NAME; }
  double short_interest_rate() const override { return SHORT_INTEREST_RATE; }
  std::span<const std::string_view> kl_allowed() const override {
    return KL_ALLOWED;
  }

  // Live trading only; the environment is always the real one.
  void set_trade_mode(mt::TradeMode mode) override;
  std::optional<mt::Bar> get_recent_bar(
      const mt::SecurityPtr& security) override;
  std::string place_order(const mt::OrderPtr& order) override;
  std::optional<std::vector<mt::PositionData>> get_all_broker_positions()
      override;
};

// The quantity a crypto order is sent with: `quantity` rounded up to the
// step (less the tolerance) and cleaned to five decimals. Pure.
double round_crypto_quantity(double quantity);

}  // namespace quayside
