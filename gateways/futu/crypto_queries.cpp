// SPDX-License-Identifier: Apache-2.0
// FutuCryptoGateway's queries: unadjusted recent bars, and positions under
// the broker's own codes (crypto has no contract months).
#include <memory>
#include <string>

#include "quayside/futu_crypto_gateway.h"
#include "values.h"

namespace quayside {

std::optional<mt::Bar> FutuCryptoGateway::get_recent_bar(
    const mt::SecurityPtr& security) {
  return recent_bar(security, futu::AuType::NONE);
}

std::optional<std::vector<mt::PositionData>>
FutuCryptoGateway::get_all_broker_positions() {
  return broker_positions(
      [this](const std::string& code, const futu::Cell& stock_name) {
        if (mt::SecurityPtr configured = get_security(code)) return configured;
        return mt::SecurityPtr(std::make_shared<mt::Commodity>(
            mt::Security::Fields{.code = code,
                                 .security_name = cell_text(stock_name),
                                 .lot_size = 1,
                                 .exchange = mt::Exchange::CRYPTO}));
      });
}

}  // namespace quayside
