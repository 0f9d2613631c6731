// SPDX-License-Identifier: Apache-2.0
#include "hk_codes.h"

#include <string>

#include "merrow_trader/errors.h"

namespace quayside {

namespace mt = merrow_trader;

// Sorts securities by kind and by markers in their code, and supplies the checked lot size for
// converting between board lots and shares. The kind is tested too because stock and futures codes
// share the "HK." marker.
bool is_hk_stock(const mt::Security& security) {
  return mt::is_kind<mt::Stock>(security) &&
         security.code().find(kHongKongMarker) != std::string::npos;
}

int board_lot_shares(const mt::Security& security) {
  if (security.lot_size() <= 0) {
    throw mt::ValueError("Lot size " + std::to_string(security.lot_size()) +
                         " of " + security.code() +
                         " is not supported: a Hong Kong stock is traded in "
                         "board lots of at least one share.");
  }
  return security.lot_size();
}

bool is_hk_main_futures(const mt::Security& security) {
  const std::string& code = security.code();
  // HK.HSImain passes; HK.HSI2406 has the first marker but not "main", so it fails.
  return mt::is_kind<mt::Futures>(security) &&
         code.find(kHongKongMarker) != std::string::npos &&
         code.find(kMainContractMarker) != std::string::npos;
}

}  // namespace quayside
