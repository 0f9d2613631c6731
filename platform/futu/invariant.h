// SPDX-License-Identifier: Apache-2.0
// A check of something the receiving path's own code guarantees, cheap
// enough to make always: a failure is a bug of ours, so it prints one line
// naming what broke and ends the process rather than run on corrupted.
#pragma once

namespace futu::detail {

// Aborts with "futu: invariant broken: <what>" unless `holds`. Any thread.
void check_invariant(bool holds, const char* what);

}  // namespace futu::detail
