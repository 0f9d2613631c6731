// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/containers.h"

namespace merrow_trader {

// Lets securities serve as map keys by value: the hash reads only the code, while equals decides
// the match.
size_t SecurityKeyHash::operator()(const SecurityPtr& s) const {
  return s ? std::hash<std::string>{}(s->code()) : 0;
}

bool SecurityKeyEq::operator()(const SecurityPtr& a,
                               const SecurityPtr& b) const {
  // Two nulls match, in line with their common hash of 0; a null and a security do not.
  if (!a || !b) return a == b;
  return a->equals(*b);
}

}  // namespace merrow_trader
