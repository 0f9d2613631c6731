// Placeholder until the queries land; keeps the library linkable.
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"

namespace quayside {
HistoryPages::HistoryPages(futu::HistoryKlineArgs args, Request request)
    : args_(std::move(args)), request_(std::move(request)) {}
std::optional<futu::Table> HistoryPages::next() {
  throw mt::RuntimeError("HistoryPages: not implemented yet");
}
}  // namespace quayside
