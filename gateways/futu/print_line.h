// SPDX-License-Identifier: Apache-2.0
// The gateway's printed lines: the system's one line printer, whose rule
// keeps a broker's text from splitting a line or passing for one of ours.
#pragma once

#include "lines/print_line.h"

namespace quayside {

using lines::print_line;

}  // namespace quayside
