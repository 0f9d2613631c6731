// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/named_settings.h"

#include <algorithm>
#include <unordered_map>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Keeps named values in a vector, in the order the names were first set, with each name held once.
// Lookups and set() scan from the front through find_entry. Building from a vector longer than
// this limit uses a temporary hash index instead, which spares a scan per entry. Both routes give
// the same result: a=1, b=2, a=3 becomes a=3, b=2.
constexpr size_t kScannedNames = 32;

// A template so that the const find() and the changing set() share one search; the iterator is
// const when the vector is.
template <class Entries>
auto find_entry(Entries& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& e) { return e.first == name; });
}

}  // namespace

NamedSettings::NamedSettings(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

NamedSettings::NamedSettings(std::vector<Entry> entries) {
  entries_.reserve(entries.size());
  // A few names are found fastest by looking at each.
  if (entries.size() <= kScannedNames) {
    for (auto& [name, value] : entries) set(std::move(name), std::move(value));
    return;
  }
  // Each name's place, looked up by a view of the name kept in entries_,
  // which the reserve keeps from moving.
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(entries.size());
  for (auto& [name, value] : entries) {
    if (const auto it = place.find(name); it != place.end()) {
      // A repeated name keeps its first position and takes the later value, as in set().
      entries_[it->second].second = std::move(value);
      continue;
    }
    entries_.emplace_back(std::move(name), std::move(value));
    // The key must view the stored name, since `name` has just been moved from.
    place.emplace(entries_.back().first, entries_.size() - 1);
  }
}

bool NamedSettings::contains(std::string_view name) const {
  return find(name) != nullptr;
}

const Value& NamedSettings::at(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  throw KeyError(Value(name).repr());
}

// The pointer leads into entries_, so a later set() that adds a name may reallocate the vector and
// leave it dangling.
const Value* NamedSettings::find(std::string_view name) const {
  auto it = find_entry(entries_, name);
  return it == entries_.end() ? nullptr : &it->second;
}

void NamedSettings::set(std::string name, Value value) {
  auto it = find_entry(entries_, name);
  if (it != entries_.end()) {
    it->second = std::move(value);
  } else {
    entries_.emplace_back(std::move(name), std::move(value));
  }
}

std::string NamedSettings::repr() const {
  std::string out = "{";
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i != 0) out += ", ";
    out += Value(entries_[i].first).repr() + ": " + entries_[i].second.repr();
  }
  return out + "}";
}

}  // namespace merrow_trader
