// SPDX-License-Identifier: Apache-2.0
#include "invariant.h"

#include <cstdlib>
#include <string>

#include "print_line.h"

namespace futu::detail {

// Prints one line and aborts, so no destructors or atexit handlers run on corrupted state.
void invariant_broken(const char* what) {
  print_line(std::string("futu: invariant broken: ") + what);
  std::abort();
}

}  // namespace futu::detail
