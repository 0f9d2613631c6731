// SPDX-License-Identifier: Apache-2.0
// Builds the one-line text form shared by the framework's records:
// "Kind(name=text, name=text, ...)". Internal to the library.
#pragma once

#include <string>
#include <string_view>

#include "merrow_trader/datetime.h"
#include "merrow_trader/security.h"
#include "merrow_trader/value.h"

namespace merrow_trader {

class RecordText {
 public:
  explicit RecordText(std::string_view kind) : text_(kind) { text_ += '('; }

  RecordText& add(std::string_view name, std::string_view text) {
    if (fields_++ != 0) text_ += ", ";
    text_ += name;
    text_ += '=';
    text_ += text;
    return *this;
  }
  RecordText& add(std::string_view name, const std::string& text) {
    return add(name, std::string_view(text));
  }
  // A broker-given value in its printed representation, so its type shows.
  RecordText& add(std::string_view name, const Value& value) {
    return add(name, std::string_view(value.repr()));
  }
  // A security by its code.
  RecordText& add(std::string_view name, const SecurityPtr& security) {
    return add(name, security ? std::string_view(security->code()) : "None");
  }
  RecordText& add(std::string_view name, const DateTime& t) {
    return add(name, std::string_view(t.to_string()));
  }

  // The finished text; the builder is spent.
  std::string done() {
    text_ += ')';
    return std::move(text_);
  }

 private:
  std::string text_;
  int fields_ = 0;
};

}  // namespace merrow_trader
