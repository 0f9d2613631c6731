// Placeholder until the queries land; keeps the library linkable.
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"

namespace quayside {
std::shared_ptr<const mt::Quote> FutuGateway::get_quote(
    const mt::SecurityPtr& security) {
  return quote.get(security);
}
std::shared_ptr<const mt::OrderBook> FutuGateway::get_orderbook(
    const mt::SecurityPtr& security) {
  return orderbook.get(security);
}
std::optional<mt::Bar> FutuGateway::get_recent_bar(const mt::SecurityPtr&) {
  throw mt::RuntimeError("get_recent_bar: not implemented yet");
}
std::optional<mt::CapitalDistribution>
FutuGateway::get_recent_capital_distribution(const mt::SecurityPtr&) {
  throw mt::RuntimeError("get_recent_capital_distribution: not implemented yet");
}
mt::RecentData FutuGateway::get_recent_data(const mt::SecurityPtr&,
                                            const mt::NamedSettings&) {
  throw mt::RuntimeError("get_recent_data: not implemented yet");
}
}  // namespace quayside
