// SPDX-License-Identifier: Apache-2.0
// How the gateway reads the broker's cells and the framework's dynamic
// values. Pure free functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "futu/cell.h"
#include "merrow_trader/value.h"

namespace quayside {

// The cell as the framework's dynamic value, type kept (none, truth value,
// integer, real, text).
merrow_trader::Value cell_value(const futu::Cell& cell);

// The cell as text: a text as it is, a number in decimal. Broker ids and
// status names are read this way.
std::string cell_text(const futu::Cell& cell);

// `value` as a real number: a real as it is, a whole number converted, and a
// text holding a number (surrounding blanks allowed) read. Throws ValueError
// "could not convert string to float: '<text>'" for any other text, and
// TypeError for a value of another type.
double real_number(const merrow_trader::Value& value);

// `value` as a whole number, truncated toward zero: a whole number as it is,
// a real truncated. Throws ValueError for a real that is not finite or lies
// outside the 64-bit range, and TypeError for a value of another type.
int64_t whole_number_toward_zero(const merrow_trader::Value& value);

}  // namespace quayside
