// Typed reads of a request's named arguments. A read that finds the
// argument missing or of the wrong type throws Refusal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "futu/cell.h"
#include "futu/enums.h"
#include "futu/errors.h"
#include "futu_wire/codec.h"

namespace sim_broker {

// A request the broker refuses; the text is what it answers.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RequestArgs {
 public:
  explicit RequestArgs(const futu_wire::Arguments& args) : args_(args) {}

  bool has(std::string_view name) const { return find(name) != nullptr; }
  const futu::Cell& cell(std::string_view name) const;
  std::string text(std::string_view name) const;
  // An integer or a real.
  double number(std::string_view name) const;
  int64_t integer(std::string_view name) const;
  bool flag(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;

  // An enumeration member sent by name.
  template <class E>
  E member(std::string_view name) const {
    return member_named<E>(name, text(name));
  }
  template <class E>
  std::vector<E> members(std::string_view name) const {
    std::vector<E> out;
    for (const std::string& t : texts(name)) out.push_back(member_named<E>(name, t));
    return out;
  }

 private:
  const futu_wire::ArgValue* find(std::string_view name) const;
  const futu_wire::ArgValue& value(std::string_view name) const;

  template <class E>
  static E member_named(std::string_view arg, const std::string& text) {
    try {
      return futu::from_name<E>(text);
    } catch (const futu::KeyError&) {
      throw Refusal("argument '" + std::string(arg) + "': unknown member '" + text + "'");
    }
  }

  const futu_wire::Arguments& args_;
};

}  // namespace sim_broker
