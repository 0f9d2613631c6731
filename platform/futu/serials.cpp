// SPDX-License-Identifier: Apache-2.0
#include "serials.h"

namespace futu::detail {

// Steps a serial by one, giving none at UINT32_MAX instead of 0.
std::optional<uint32_t> serial_after(uint32_t serial) {
  if (serial == UINT32_MAX) return std::nullopt;
  return serial + 1;
}

}  // namespace futu::detail
