// SPDX-License-Identifier: Apache-2.0
// A lazy, single-pass sequence of history-kline pages. Nothing is requested
// until the first page is pulled; each pull requests the next page, following
// the broker's page key until it is none or a request is refused. Paging is
// bounded: it also ends when the broker gives a page key it gave before, or
// when it has given more pages than the requested window can fill.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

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
  // request prints "error: <text>" and ends the sequence; a repeated page
  // key, or one more page than page_limit, ends it with one line
  // "[_api_req_historical_bar](<code>) stopped: <why>". Pages handed out
  // before stay the caller's. Caller's thread.
  std::optional<futu::Table> next();

  // The most pages a request asks for: every bar its window (start to end,
  // both days counted, at most the broker's ten years of history; ten years
  // when the dates cannot be read) can hold round the clock, max_count a
  // page, and one more for an empty last page. Pure.
  static size_t page_limit(const futu::HistoryKlineArgs& args);

 private:
  enum class State { CREATED, HANDED_OUT, ENDED };

  // Ends the sequence with the line naming why. Caller's thread.
  void stop(const std::string& why);

  futu::HistoryKlineArgs args_;
  Request request_;
  State state_ = State::CREATED;
  std::optional<std::string> page_req_key_;
  std::unordered_set<std::string> seen_keys_;
  size_t pages_ = 0;
  const size_t page_limit_;
};

}  // namespace quayside
