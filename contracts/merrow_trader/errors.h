// SPDX-License-Identifier: Apache-2.0
// The plain error kinds of the framework. Each carries exactly the message it
// was raised with; what() returns that message unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace merrow_trader {

// Base of every framework error kind, so a caller can catch them all at once.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that has the right type but an unacceptable content.
class ValueError : public Error {
 public:
  using Error::Error;
};

// A stated precondition of an operation does not hold.
class AssertionError : public Error {
 public:
  using Error::Error;
};

// A lookup by key or name found nothing.
class KeyError : public Error {
 public:
  using Error::Error;
};

// A value of the wrong type, or an argument that is missing.
class TypeError : public Error {
 public:
  using Error::Error;
};

// Any other failure at run time.
class RuntimeError : public Error {
 public:
  using Error::Error;
};

}  // namespace merrow_trader
