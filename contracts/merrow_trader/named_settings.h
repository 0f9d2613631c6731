// SPDX-License-Identifier: Apache-2.0
// Ordered named settings: the keyword arguments of a framework call. Names
// keep the order in which they were first given.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow_trader/value.h"

namespace merrow_trader {

class NamedSettings {
 public:
  using Entry = std::pair<std::string, Value>;

  NamedSettings() = default;
  NamedSettings(std::initializer_list<Entry> entries);
  // `entries` in order; a name given again keeps its first place and takes
  // the later value, as set() would. Time linear in the number of entries.
  explicit NamedSettings(std::vector<Entry> entries);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  bool contains(std::string_view name) const;

  // The value under `name`; throws KeyError with the quoted name when absent.
  const Value& at(std::string_view name) const;

  // The value under `name`, or nullptr when absent.
  const Value* find(std::string_view name) const;

  // Sets `name`, keeping its position when it exists and appending otherwise.
  void set(std::string name, Value value);

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // {'name': repr, ...} in order; {} when empty.
  std::string repr() const;

  friend bool operator==(const NamedSettings&, const NamedSettings&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace merrow_trader
