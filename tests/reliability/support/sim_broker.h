// SPDX-License-Identifier: Apache-2.0
// The simulated broker process as the reliability tests start it: on
// loopback, without request limits, with a known trade-unlock password, and
// the gateway configuration pointed at it (or at a proxy in front of it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "broker_process.h"

namespace reliability {

// Starts futu_sim_broker on 127.0.0.1 at `port` (0: a free one) with
// FUTU_SIM_UNLOCK_PWD set to `password` and `--no-rate-limits` followed by
// `args`. Throws std::runtime_error when it does not come up.
std::unique_ptr<sim_broker::BrokerProcess> start_sim_broker(const std::string& password,
                                                            int port = 0,
                                                            std::vector<std::string> args = {});

// Points the "Futu", "Futufutures" and "Futucrypto" entries at
// 127.0.0.1:`port` with `password` and loads the gateway module again.
void point_gateways_at(int port, const std::string& password);

}  // namespace reliability
