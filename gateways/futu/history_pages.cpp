// SPDX-License-Identifier: Apache-2.0
#include "quayside/history_pages.h"

#include <utility>

#include "print_line.h"

namespace quayside {

// Walks the pages of one history query: the paging state gives the arguments of the next request,
// a callback sends them, and take() feeds the answer back before another page can be asked for.
// Pages come out as tables from next() or as bars from next_bars(); both advance the same paging
// state.
HistoryPages::HistoryPages(futu::HistoryKlineArgs args, Request request,
                           futu::HistoryProgressCallback progress)
    : HistoryPages(std::move(args), std::move(request), BarsRequest(),
                   std::move(progress)) {}

HistoryPages::HistoryPages(futu::HistoryKlineArgs args, Request request,
                           BarsRequest bars_request,
                           futu::HistoryProgressCallback progress)
    : paging_(std::move(args), std::move(progress)),
      request_(std::move(request)),
      bars_request_(std::move(bars_request)) {}

size_t HistoryPages::page_limit(const futu::HistoryKlineArgs& args) {
  return futu::HistoryPaging::page_limit(args);
}

const futu::HistoryKlineArgs* HistoryPages::next_request() {
  const futu::HistoryKlineArgs* args = paging_.next_request();
  if (!args) print_stop();
  return args;
}

std::optional<futu::Table> HistoryPages::next() {
  const futu::HistoryKlineArgs* args = next_request();
  if (!args) return std::nullopt;
  futu::HistoryReply reply = request_(*args);
  // Rows are counted while the table is still in the reply; it is moved out only after the page is
  // accepted.
  if (!take(reply.ret, reply.error, reply.page_req_key, reply.data.row_count())) {
    return std::nullopt;
  }
  return std::move(reply.data);
}

bool HistoryPages::next_bars(std::vector<futu::HistoryBar>& bars) {
  const futu::HistoryKlineArgs* args = next_request();
  if (!args) return false;
  const futu::HistoryBarsReply reply = bars_request_(*args, bars);
  // The vector's whole size counts as this page's rows, so bars left in it would count too.
  return take(reply.ret, reply.error, reply.page_req_key, bars.size());
}

bool HistoryPages::take(futu::RetCode ret, const std::string& error,
                        const std::optional<std::string>& page_req_key,
                        size_t rows) {
  if (paging_.take_answer(ret, page_req_key, rows)) return true;
  // A refusal prints the broker's error; an RET_OK answer that paging turns down prints paging's
  // own reason, if it has one.
  if (ret != futu::RET_OK) {
    print_line("error: " + error);
  } else {
    print_stop();
  }
  return false;
}

void HistoryPages::print_stop() {
  // Pulling again after a stop comes back here, so the flag keeps the line to one.
  if (paging_.stopped().empty() || stop_printed_) return;
  stop_printed_ = true;
  print_line("[_api_req_historical_bar](" + paging_.args().code +
             ") stopped: " + paging_.stopped());
}

}  // namespace quayside
