// SPDX-License-Identifier: Apache-2.0
// Conversions between the UTF-8 text of our lines and the UTF-16 text of
// automation.
#ifndef WHEELHOUSE_TEXT_H_
#define WHEELHOUSE_TEXT_H_

#include <string>
#include <string_view>

#include "wheelhouse/export.h"

namespace cqg {

WHEELHOUSE_API std::string Narrow(std::wstring_view text);
WHEELHOUSE_API std::wstring Widen(std::string_view text);

}  // namespace cqg

#endif  // WHEELHOUSE_TEXT_H_
