// SPDX-License-Identifier: Apache-2.0
// The text of the failure being handled, for the one line that reports a
// failure which must go no further.
#ifndef WHEELHOUSE_SRC_FAILURE_TEXT_H_
#define WHEELHOUSE_SRC_FAILURE_TEXT_H_

#include <exception>
#include <string>

namespace cqg {

// Only inside a catch block.
inline std::string CurrentFailureText() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "an exception that is not an error";
  }
}

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_FAILURE_TEXT_H_
