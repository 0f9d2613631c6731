// SPDX-License-Identifier: Apache-2.0
// FutuCryptoGateway: construction, the live-only trade mode and fractional
// order quantities.
#include "quayside/futu_crypto_gateway.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "gateway_entry.h"
#include "merrow_trader/errors.h"
#include "order_entry.h"
#include "print_line.h"
#include "quayside/module.h"
#include "values.h"

namespace quayside {

namespace {

std::unique_ptr<futu::OpenTradeContextBase> open_crypto_trade(
    futu::ConnectArgs args) {
  return std::make_unique<futu::OpenCryptoTradeContext>(std::move(args));
}

// Passes the securities on once the "Futucrypto" entry is known to exist,
// so that a missing entry fails before the framework base is initialised.
std::vector<mt::SecurityPtr> once_crypto_entry_exists(
    std::vector<mt::SecurityPtr> securities) {
  const std::shared_ptr<const ModuleValues> values = module_values();
  if (!values->FUTUCRYPTO) {
    // The message is fixed; where the entry was looked for goes beside it.
    print_line(where_entries_were_looked_for("Futucrypto", *values));
    throw mt::ValueError(
        "GATEWAYS['Futucrypto'] is missing; add FUTUCRYPTO_GATEWAY to "
        "merrow_trader_config.");
  }
  return securities;
}

// The fixed-point text of `value` with QUANTITY_DECIMALS digits, read back.
double with_quantity_decimals(double value) {
  // Room for the largest finite double in fixed-point notation.
  std::array<char, 512> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(),
                                     value, std::chars_format::fixed,
                                     FutuCryptoGateway::QUANTITY_DECIMALS);
  double cleaned = 0.0;
  std::from_chars(text.data(), written.ptr, cleaned);
  return cleaned;
}

}  // namespace

double round_crypto_quantity(double quantity) {
  const double steps =
      std::ceil(quantity / FutuCryptoGateway::QUANTITY_STEP -
                FutuCryptoGateway::ROUNDING_TOLERANCE);
  if (!std::isfinite(steps)) {
    throw mt::ValueError("cannot round the quantity " +
                         mt::Value(quantity).repr() + " to a whole step");
  }
  return with_quantity_decimals(steps * FutuCryptoGateway::QUANTITY_STEP);
}

FutuCryptoGateway::FutuCryptoGateway(std::vector<mt::SecurityPtr> securities,
                                     std::string gateway_name,
                                     mt::GatewayOptions options)
    : FutuGateway(once_crypto_entry_exists(std::move(securities)),
                  std::move(gateway_name), options, /*pass_settings=*/true,
                  std::make_shared<mt::FutuFeesCrypto>(), PushRules::CRYPTO) {
  open_connections("Futucrypto", module_values()->FUTUCRYPTO,
                   open_crypto_trade);
}

void FutuCryptoGateway::set_trade_mode(mt::TradeMode mode) {
  if (mode != mt::TradeMode::LIVETRADE) {
    throw mt::ValueError(
        "FutuCryptoGateway only supports `LIVETRADE` mode (Futu crypto has "
        "no paper trading); got " +
        mt::to_string(mode) + ".");
  }
  store_trade_mode(mode, futu::TrdEnv::REAL);
}

std::string FutuCryptoGateway::place_order(const mt::OrderPtr& order) {
  const auto [price, order_type] = price_and_type(*order, "FutuCryptoGateway");
  double quantity = real_number(order->quantity());
  if (quantity <= 0) {
    print_line("[place_order](" + order->to_string() +
               ") failed: quantity must be > 0");
    return "";
  }
  quantity = round_crypto_quantity(quantity);
  if (quantity <= 0) {
    print_line("[place_order](" + order->to_string() +
               ") failed: quantity rounds to 0 (min tick is usually 0.00001 "
               "for BTC pairs)");
    return "";
  }
  // No lot size and no contract-month rewrite: the code goes as it is.
  const futu::TableReply reply = trd_ctx().place_order({
      .price = price,
      .qty = futu::Cell(quantity),
      .code = order->security()->code(),
      .trd_side = convert_direction_mr2futu(order->direction()),
      .order_type = order_type,
      .trd_env = futu_trd_env(),
  });
  return finish_placement(reply, order);
}

}  // namespace quayside
