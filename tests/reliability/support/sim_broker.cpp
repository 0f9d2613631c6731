// SPDX-License-Identifier: Apache-2.0
#include "sim_broker.h"

#include <chrono>
#include <utility>

#include "merrow_trader/config.h"
#include "quayside/module.h"

namespace reliability {

namespace mt = merrow_trader;

std::unique_ptr<sim_broker::BrokerProcess> start_sim_broker(const std::string& password,
                                                            int port,
                                                            std::vector<std::string> args) {
  std::vector<std::string> all = {"--host", "127.0.0.1", "--port", std::to_string(port),
                                  "--no-rate-limits"};
  // The caller's arguments follow the defaults on the command line.
  all.insert(all.end(), std::make_move_iterator(args.begin()),
             std::make_move_iterator(args.end()));
  return std::make_unique<sim_broker::BrokerProcess>(sim_broker::BrokerProcess::Launch{
      SIM_BROKER_PATH, std::move(all), {{"FUTU_SIM_UNLOCK_PWD", password}}, nullptr,
      std::chrono::milliseconds(15000)});
}

void point_gateways_at(int port, const std::string& password) {
  for (const char* name : {"Futu", "Futufutures", "Futucrypto"}) {
    mt::config::set_gateway(name, mt::GatewayEntry{{"host", mt::Value("127.0.0.1")},
                                                    {"port", mt::Value(port)},
                                                    {"pwd_unlock", mt::Value(password)}});
  }
  mt::config::set_time_step(60000);
  // Comes last, so that the module loads with all three entries and the time step already set.
  quayside::load_module();
}

}  // namespace reliability
