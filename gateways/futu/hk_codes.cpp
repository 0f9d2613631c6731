#include "hk_codes.h"

namespace quayside {

namespace mt = merrow_trader;

bool is_hk_stock(const mt::Security& security) {
  return mt::is_kind<mt::Stock>(security) &&
         security.code().find(kHongKongMarker) != std::string::npos;
}

bool is_hk_main_futures(const mt::Security& security) {
  const std::string& code = security.code();
  return mt::is_kind<mt::Futures>(security) &&
         code.find(kHongKongMarker) != std::string::npos &&
         code.find(kMainContractMarker) != std::string::npos;
}

}  // namespace quayside
