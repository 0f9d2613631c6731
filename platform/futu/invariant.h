// SPDX-License-Identifier: Apache-2.0
// A check of something the receiving path's own code guarantees, cheap
// enough to make always: a failure is a bug of ours, so it prints one line
// naming what broke and ends the process rather than run on corrupted.
#pragma once

namespace futu::detail {

// Prints "futu: invariant broken: <what>" and aborts. Any thread.
[[noreturn]] void invariant_broken(const char* what);

// Aborts as invariant_broken() unless `holds`; inline, since the receiving
// path checks some invariant for every packet. Any thread.
inline void check_invariant(bool holds, const char* what) {
  if (!holds) [[unlikely]] invariant_broken(what);
}

}  // namespace futu::detail
