// SPDX-License-Identifier: Apache-2.0
#include "quayside/history_pages.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "merrow_trader/datetime.h"
#include "merrow_trader/errors.h"
#include "print_line.h"

namespace quayside {

namespace mt = merrow_trader;

namespace {

// The broker keeps daily bars for ten years and minute bars for two, so no
// window holds more than ten years of bars.
constexpr int64_t kDeepestHistoryDays = 3660;
constexpr int64_t kMicrosPerDay = int64_t{86'400} * 1'000'000;

// Calendar days from start to end, both counted, within 1 and the deepest
// history.
int64_t window_days(const futu::HistoryKlineArgs& args) {
  try {
    const mt::DateTime start = mt::DateTime::strptime(args.start, "%Y-%m-%d");
    const mt::DateTime end = mt::DateTime::strptime(args.end, "%Y-%m-%d");
    const int64_t days =
        (end.micros_since_epoch() - start.micros_since_epoch()) /
            kMicrosPerDay +
        1;
    return std::clamp<int64_t>(days, 1, kDeepestHistoryDays);
  } catch (const mt::ValueError&) {
    // The broker will refuse dates it cannot read either; until it does,
    // the deepest window bounds the paging.
    return kDeepestHistoryDays;
  }
}

int64_t bars_per_day(futu::KLType ktype) {
  switch (ktype) {
    case futu::KLType::K_1M:
      return 1440;
    case futu::KLType::K_3M:
      return 480;
    case futu::KLType::K_5M:
      return 288;
    case futu::KLType::K_15M:
      return 96;
    case futu::KLType::K_30M:
      return 48;
    case futu::KLType::K_60M:
      return 24;
    case futu::KLType::K_DAY:
    case futu::KLType::K_WEEK:
      break;
  }
  return 1;
}

}  // namespace

HistoryPages::HistoryPages(futu::HistoryKlineArgs args, Request request)
    : args_(std::move(args)),
      request_(std::move(request)),
      page_limit_(page_limit(args_)) {}

size_t HistoryPages::page_limit(const futu::HistoryKlineArgs& args) {
  const int64_t bars = window_days(args) * bars_per_day(args.ktype);
  const int64_t per_page = std::max(args.max_count, 1);
  return static_cast<size_t>((bars + per_page - 1) / per_page + 1);
}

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
      if (!seen_keys_.insert(*page_req_key_).second) {
        stop("the broker gave a page key it had given before, after " +
             std::to_string(pages_) + " pages");
        return std::nullopt;
      }
      if (pages_ == page_limit_) {
        stop("the broker gave a key for page " + std::to_string(pages_ + 1) +
             ", more pages than " + args_.start + " to " + args_.end +
             " can fill");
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
  ++pages_;
  return std::move(reply.data);
}

void HistoryPages::stop(const std::string& why) {
  state_ = State::ENDED;
  print_line("[_api_req_historical_bar](" + args_.code + ") stopped: " + why);
}

}  // namespace quayside
