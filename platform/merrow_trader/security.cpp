// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/security.h"

#include <typeinfo>

namespace merrow_trader {

// Gives securities their text form and equality, with the Futures versions built on the base ones.
// The base text starts with kind_name(), so a derived kind shows its own name, and Futures reopens
// that text to append its expiry date.
std::string Security::to_string() const {
  return std::string(kind_name()) + "(code=" + code() +
         ", name=" + security_name() + ", lot_size=" +
         std::to_string(lot_size()) + ", exchange=" +
         std::string(value(exchange())) + ")";
}

bool Security::equals(const Security& other) const {
  // typeid compares the actual types of both objects, so a Stock and a plain Security with the
  // same fields differ whichever is on the left.
  return typeid(*this) == typeid(other) && code() == other.code() &&
         security_name() == other.security_name() &&
         lot_size() == other.lot_size() && exchange() == other.exchange();
}

std::string Futures::to_string() const {
  std::string text = Security::to_string();
  text.pop_back();  // the closing parenthesis
  return text + ", expiry_date=" + expiry_date_ + ")";
}

bool Futures::equals(const Security& other) const {
  // The base check must come first: it establishes that `other` has the same actual type as this
  // object, which makes the cast valid.
  return Security::equals(other) &&
         static_cast<const Futures&>(other).expiry_date_ == expiry_date_;
}

}  // namespace merrow_trader
