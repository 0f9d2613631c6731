// Placeholder until the queries land; keeps the library linkable.
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"

namespace quayside {
std::optional<mt::AccountBalance> FutuGateway::get_broker_balance() {
  throw mt::RuntimeError("get_broker_balance: not implemented yet");
}
std::optional<mt::PositionData> FutuGateway::get_broker_position(
    const mt::SecurityPtr&, mt::Direction) {
  throw mt::RuntimeError("get_broker_position: not implemented yet");
}
std::optional<std::vector<mt::PositionData>>
FutuGateway::get_all_broker_positions() {
  throw mt::RuntimeError("get_all_broker_positions: not implemented yet");
}
}  // namespace quayside
