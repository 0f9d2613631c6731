// SPDX-License-Identifier: Apache-2.0
//
// futu_probe --history: pages through one code's one-minute bars through
// the SDK, showing how far it has come.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "probe.h"

namespace probe {

// Pages through the one-minute bars of options.history over its last days
// (today included) and prints, as the pages come, a bar drawn again in
// place on a terminal (options.terminal), else a line at most once a
// second; then one line with what arrived. False, with an "error: " line,
// when the broker refused a page or the paging stopped early.
bool print_history(const ProbeOptions& options, std::ostream& out);

// The progress bar's line: `done` (0 to 1) of the window as a bar of
// `width` marks and a percentage, the pages and the bars so far. Pure.
std::string progress_bar(const std::string& code, double done, size_t pages, size_t bars,
                         int width = 30);

}  // namespace probe
