// SPDX-License-Identifier: Apache-2.0
#include "print_line.h"

#include <cstdio>
#include <string>

namespace futu::detail {

void print_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  // stdio holds the stream's lock for one call, so one fwrite stays whole.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace futu::detail
