// SPDX-License-Identifier: Apache-2.0
// Errors the SDK raises to its caller (never for a broker refusal, which is a
// result code).
#pragma once

#include <stdexcept>

namespace futu {

// A table column, row label or enumeration member that does not exist. The
// message is the quoted name, e.g. "'order_id'".
class KeyError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A cell read as a type it does not hold, or a required argument missing.
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace futu
