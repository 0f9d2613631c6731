// SPDX-License-Identifier: Apache-2.0
#include "wheelhouse/trace.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace cqg {

void Trace(std::string_view message) {
  std::string line = std::to_string(GetCurrentThreadId());
  line += ": ";
  line += message;
  line += '\n';
  // One write per line keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void AssertMessage(bool condition, std::string_view message) {
  if (!condition) throw std::runtime_error(std::string(message));
}

}  // namespace cqg
