// A lazy, single-pass sequence of history-kline pages. Nothing is requested
// until the first page is pulled; each pull requests the next page, following
// the broker's page key until it is none or a request is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "futu/context.h"
#include "futu/table.h"

namespace quayside {

class HistoryPages {
 public:
  // `request` sends one page request with the given arguments (the gateway
  // looks its quote context up anew for every request).
  using Request =
      std::function<futu::HistoryReply(const futu::HistoryKlineArgs&)>;

  HistoryPages(futu::HistoryKlineArgs args, Request request);

  // The next page, or nullopt once the sequence has ended. A refused
  // request prints "error: <text>" and ends the sequence. Caller's thread.
  std::optional<futu::Table> next();

 private:
  enum class State { CREATED, HANDED_OUT, ENDED };

  futu::HistoryKlineArgs args_;
  Request request_;
  State state_ = State::CREATED;
  std::optional<std::string> page_req_key_;
};

}  // namespace quayside
