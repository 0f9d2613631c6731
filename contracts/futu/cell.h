// One cell of an SDK table: none, a truth value, an integer, a real or a
// text, as the broker sent it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "futu/text.h"

namespace futu {

class Cell {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, Text>;

  Cell() = default;
  Cell(std::nullptr_t) {}
  Cell(bool b) : v_(b) {}
  Cell(int i) : v_(int64_t{i}) {}
  Cell(int64_t i) : v_(i) {}
  Cell(double d) : v_(d) {}
  Cell(const char* s) : Cell(std::string_view(s)) {}
  Cell(const std::string& s) : Cell(std::string_view(s)) {}
  Cell(std::string_view s) : v_(std::in_place_type<Text>, s) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<Text>(v_); }

  // Typed reads; each throws futu::TypeError when the cell holds another
  // type. as_double also accepts an integer. The view of a text is valid
  // while the cell lives unchanged.
  bool as_bool() const;
  int64_t as_int() const;
  double as_double() const;
  std::string_view as_text() const;

  // Bare text for a text, decimal for numbers, "True"/"False", "None".
  std::string to_string() const;

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const Cell&, const Cell&) = default;

 private:
  Storage v_;
};

}  // namespace futu
