// Placeholder until the queries land; keeps the library linkable.
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"

namespace quayside {
std::vector<mt::Bar> FutuGateway::req_historical_bars(
    const mt::SecurityPtr&, int64_t, const std::string&, mt::DateTime,
    const std::optional<mt::TradingSessions>&, const std::string&) {
  throw mt::RuntimeError("req_historical_bars: not implemented yet");
}
std::optional<futu::Table> FutuGateway::_api_get_historical_bar(
    const std::string&, const std::string&, const std::string&,
    const std::optional<std::string>&, int64_t, const mt::NamedSettings&) {
  throw mt::RuntimeError("_api_get_historical_bar: not implemented yet");
}
HistoryPages FutuGateway::_api_req_historical_bar(
    const std::string&, const std::string&, const std::string&, futu::KLType,
    futu::AuType, std::vector<futu::KL_FIELD>, int, bool) {
  throw mt::RuntimeError("_api_req_historical_bar: not implemented yet");
}
}  // namespace quayside
