// SPDX-License-Identifier: Apache-2.0
// The pushes a connection keeps while they cannot be handed over (before
// start(), or while a handler waits for a reply of its own), in arrival
// order. Bounded both by count and by bytes, so that memory follows what a
// handler can take rather than how much a broker sends: a push beyond
// either bound is counted as dropped instead. The gateway's store of pushes
// for orders it has not registered yet (gateways/futu/early_pushes.h) has its
// own bounds, the same in kind.
//
// Receiving thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "futu/handlers.h"

namespace futu::detail {

class PushQueue {
 public:
  static constexpr size_t kMaxPushes = 100000;
  // Bodies only; a push's body is at most opend::kMaxBody (1 MiB).
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  struct Push {
    PushKind kind;
    std::string body;
  };

  explicit PushQueue(size_t max_pushes = kMaxPushes, size_t max_bytes = kMaxBytes)
      : max_pushes_(max_pushes), max_bytes_(max_bytes) {}

  // Keeps a copy of `body`, or counts it dropped when it would pass a bound.
  void keep(PushKind kind, std::string_view body);
  bool empty() const { return kept_.empty(); }
  // The oldest kept push, removed. Not when empty().
  Push take();
  // How many were dropped since the last call.
  size_t take_dropped();

 private:
  const size_t max_pushes_;
  const size_t max_bytes_;
  std::deque<Push> kept_;
  size_t bytes_ = 0;  // of the bodies in kept_
  size_t dropped_ = 0;
};

}  // namespace futu::detail
