// SPDX-License-Identifier: Apache-2.0
// The framework's dynamic value: what a table cell, a named setting or a
// broker-given record field holds when its type is the broker's to choose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "merrow_trader/datetime.h"

namespace merrow_trader {

class Value;
using List = std::vector<Value>;

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double,
                               std::string, DateTime, List>;

  // None.
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(DateTime t) : v_(t) {}
  Value(List l) : v_(std::move(l)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  // True only for a floating-point number, never for an integer.
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_datetime() const { return std::holds_alternative<DateTime>(v_); }
  bool is_list() const { return std::holds_alternative<List>(v_); }

  // Typed reads. Each throws TypeError naming the held type when the value
  // holds another type; as_double also accepts an integer.
  bool as_bool() const;
  int64_t as_int() const;
  double as_double() const;
  const std::string& as_text() const;
  DateTime as_datetime() const;
  const List& as_list() const;

  // The printed representation the framework's language gives: None, True,
  // False, an integer in decimal, a real as the shortest text that reads back
  // to it (with ".0" for whole numbers), a text in single quotes, a list in
  // brackets.
  std::string repr() const;

  // Like repr, but a text is given bare, without quotes.
  std::string to_string() const;

  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

}  // namespace merrow_trader
