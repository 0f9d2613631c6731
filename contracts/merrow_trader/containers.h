// SPDX-License-Identifier: Apache-2.0
// The framework's keyed containers. They are written on broker push threads
// and read on the framework's thread: every operation is thread-safe, and a
// reader gets either the previous record or the complete new one, never a
// part of one. A missing key yields nullptr.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "merrow_trader/order.h"
#include "merrow_trader/records.h"
#include "merrow_trader/security.h"

namespace merrow_trader {

// Hashes and compares securities by content, so that equal securities given
// as different objects share one slot.
struct SecurityKeyHash {
  size_t operator()(const SecurityPtr& s) const;
};
struct SecurityKeyEq {
  bool operator()(const SecurityPtr& a, const SecurityPtr& b) const;
};

template <class Key, class Record, class Hash = std::hash<Key>,
          class Eq = std::equal_to<Key>>
class KeyedStore {
 public:
  using RecordPtr = std::shared_ptr<Record>;

  // Stores `record` under `key`, replacing what was there.
  void put(const Key& key, RecordPtr record) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(key, std::move(record));
  }

  // The record under `key` (the very object stored), or nullptr.
  RecordPtr get(const Key& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

  // A copy of every record, in no particular order.
  std::vector<RecordPtr> values() const {
    std::lock_guard lock(mu_);
    std::vector<RecordPtr> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(v);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<Key, RecordPtr, Hash, Eq> map_;
};

using QuoteStore =
    KeyedStore<SecurityPtr, const Quote, SecurityKeyHash, SecurityKeyEq>;
using OrderBookStore =
    KeyedStore<SecurityPtr, const OrderBook, SecurityKeyHash, SecurityKeyEq>;
using OrderStore = KeyedStore<std::string, Order>;
using DealStore = KeyedStore<std::string, const Deal>;

}  // namespace merrow_trader
