// SPDX-License-Identifier: Apache-2.0
// The names the reliability tests that drive a FutuGateway against the
// simulated broker process write unqualified, brought into this namespace
// in one place so that each test file keeps only what is its own.
#pragma once

#include <chrono>

#include "gateway_test_support.h"
#include "merrow_trader/order.h"
#include "quayside/futu_gateway.h"

namespace reliability {

namespace mt = merrow_trader;
using namespace std::chrono_literals;
using quayside::FutuGateway;
using quayside::testing::deals_of;
using quayside::testing::make_order;
using quayside::testing::make_stock;
using quayside::testing::StdoutCapture;
using quayside::testing::wait_until;

}  // namespace reliability
