// SPDX-License-Identifier: Apache-2.0
// What a client sent, made fit for one line of the broker's output: escaped
// by the system's one rule for printed lines, and cut short. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lines/print_line.h"

namespace sim_broker {

// The most bytes of a client's text that a line shows.
inline constexpr size_t kPrintedBytes = 64;

// `text` escaped; past kPrintedBytes bytes it is cut and ends with
// "...(N bytes)", N being the length of the whole text.
inline std::string printable(std::string_view text) {
  return lines::shown(text, kPrintedBytes);
}

}  // namespace sim_broker
