// SPDX-License-Identifier: Apache-2.0
// A lazy, single-pass sequence of history-kline pages. Nothing is requested
// until the first page is pulled; each pull requests the next page, as
// futu::HistoryPaging says (following the broker's page key until it is
// none or a request is refused; ending at a page key given before, whose
// page is left out, and at more pages than the requested window can fill).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "futu/context.h"
#include "futu/history_paging.h"
#include "futu/table.h"

namespace quayside {

class HistoryPages {
 public:
  // `request` sends one page request with the given arguments (the gateway
  // looks its quote context up anew for every request).
  using Request =
      std::function<futu::HistoryReply(const futu::HistoryKlineArgs&)>;
  // The same for a caller that reads only the bar columns (see
  // futu::OpenQuoteContext::request_history_bars).
  using BarsRequest = std::function<futu::HistoryBarsReply(
      const futu::HistoryKlineArgs&, std::vector<futu::HistoryBar>&)>;

  // `progress`, when given, hears of each page kept (caller's thread).
  HistoryPages(futu::HistoryKlineArgs args, Request request,
               futu::HistoryProgressCallback progress = nullptr);
  // Pages that can also be pulled as bars only, through `bars_request`.
  HistoryPages(futu::HistoryKlineArgs args, Request request,
               BarsRequest bars_request,
               futu::HistoryProgressCallback progress = nullptr);

  // The next page, or nullopt once the sequence has ended. A refused
  // request prints "error: <text>" and ends the sequence; a repeated page
  // key, or one more page than page_limit, ends it with one line
  // "[_api_req_historical_bar](<code>) stopped: <why>". Pages handed out
  // before stay the caller's. Caller's thread.
  std::optional<futu::Table> next();

  // Like next(), for pages made with a BarsRequest (else it throws
  // std::bad_function_call): the next page's rows in `bars` (their memory
  // reused) and true, or false once the sequence has ended, with the same
  // lines printed. A sequence is pulled one way only. Caller's thread.
  bool next_bars(std::vector<futu::HistoryBar>& bars);

  // The request's arguments (with the last page's key once paging began).
  const futu::HistoryKlineArgs& args() const { return paging_.args(); }

  // futu::HistoryPaging::page_limit.
  static size_t page_limit(const futu::HistoryKlineArgs& args);

 private:
  // The paging's next request; prints what ended it, if anything.
  const futu::HistoryKlineArgs* next_request();
  // Prints once why the paging ended early, if it did.
  void print_stop();
  // Hands the answer to the paging; prints what ended it, if anything.
  // True when the page belongs to the result.
  bool take(futu::RetCode ret, const std::string& error,
            const std::optional<std::string>& page_req_key, size_t rows);

  futu::HistoryPaging paging_;
  Request request_;
  BarsRequest bars_request_;
  bool stop_printed_ = false;
};

}  // namespace quayside
