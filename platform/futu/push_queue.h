// SPDX-License-Identifier: Apache-2.0
// The pushes a connection keeps while they cannot be handed over (before
// start(), or while a handler waits for a reply of its own), in arrival
// order, at most kMaxPushes: a push beyond is counted as dropped instead.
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

  struct Push {
    PushKind kind;
    std::string body;
  };

  // Keeps a copy of `body`, or counts it dropped when the queue is full.
  void keep(PushKind kind, std::string_view body);
  bool empty() const { return kept_.empty(); }
  // The oldest kept push, removed. Not when empty().
  Push take();
  // How many were dropped since the last call.
  size_t take_dropped();

 private:
  std::deque<Push> kept_;
  size_t bytes_ = 0;  // of the bodies in kept_
  size_t dropped_ = 0;
};

}  // namespace futu::detail
