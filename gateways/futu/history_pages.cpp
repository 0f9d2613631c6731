#include "quayside/history_pages.h"

#include <utility>

#include "print_line.h"

namespace quayside {

HistoryPages::HistoryPages(futu::HistoryKlineArgs args, Request request)
    : args_(std::move(args)), request_(std::move(request)) {}

std::optional<futu::Table> HistoryPages::next() {
  switch (state_) {
    case State::ENDED:
      return std::nullopt;
    case State::HANDED_OUT:
      // Only a missing key ends the paging; an empty page with a key does
      // not.
      if (!page_req_key_) {
        state_ = State::ENDED;
        return std::nullopt;
      }
      args_.page_req_key = page_req_key_;
      break;
    case State::CREATED:
      break;
  }
  // A request that throws ends the sequence too: it is never resumed.
  state_ = State::ENDED;
  futu::HistoryReply reply = request_(args_);
  page_req_key_ = std::move(reply.page_req_key);
  if (reply.ret != futu::RET_OK) {
    print_line("error: " + reply.data_text());
    return std::nullopt;
  }
  state_ = State::HANDED_OUT;
  return std::move(reply.data);
}

}  // namespace quayside
