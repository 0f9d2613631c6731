// SPDX-License-Identifier: Apache-2.0
// How the probe writes a line that carries text from outside (a broker's
// refusal, a code from the command line, a quote's fields): escaped by the
// system's one rule for lines, so that nothing in it can pass for a line of
// the probe's own.
#pragma once

#include <ostream>
#include <string_view>

#include "lines/print_line.h"

namespace probe {

// Writes lines::shown(line) and a newline to `out`. The caller's thread.
inline void say(std::ostream& out, std::string_view line) {
  out << lines::shown(line) << '\n';
}

}  // namespace probe
