// SPDX-License-Identifier: Apache-2.0
// Builds an object where it is to live, with no move in between: a
// container's emplace or make_shared given an InPlace constructs its
// element from the InPlace, and the element is then the very object `make`
// returns (the result of a conversion function initialises it directly).
// A push's record holds fifteen values or twenty levels of three, and
// moving each from a temporary into its place costs more than building it.
// Pure; one thread.
#pragma once

#include <utility>

namespace quayside {

template <class Make>
struct InPlace {
  Make make;
  operator decltype(std::declval<Make&>()())() { return make(); }
};
template <class Make>
InPlace(Make) -> InPlace<Make>;

}  // namespace quayside
