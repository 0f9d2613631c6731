// SPDX-License-Identifier: Apache-2.0
// A scripted broker of a test's own, for tests that take a census: the
// harness's broker lives as long as the test, and keeps the descriptors of
// finished sessions until it goes, so a test that wants to see everything
// given back makes its broker after the first census and drops it before
// the second.
#pragma once

#include <memory>

#include "gateway_test_support.h"
#include "scripted_broker.h"

namespace reliability {

// A broker that answers "subscribe" and "unlock_trade" as the harness's
// does, with the harness's "Futu" entry pointed at it.
inline std::unique_ptr<scripted::ScriptedBroker> own_broker(
    quayside::testing::GatewayHarness& harness) {
  auto broker = std::make_unique<scripted::ScriptedBroker>();
  broker->respond("subscribe", [](const auto&) { return scripted::Reply::message(""); });
  broker->respond("unlock_trade",
                  [](const auto&) { return scripted::Reply::message("unlock success"); });
  harness.set_entry(quayside::testing::kFutuEntry, *broker);
  return broker;
}

}  // namespace reliability
