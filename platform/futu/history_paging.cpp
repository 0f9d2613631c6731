// SPDX-License-Identifier: Apache-2.0
#include "futu/history_paging.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace futu {

namespace {

// The broker keeps daily bars for ten years and minute bars for two, so no
// window holds more than ten years of bars.
constexpr int64_t kDeepestHistoryDays = 3660;

// A "YYYY-MM-DD" date, or nullopt for any other text.
std::optional<std::chrono::sys_days> broker_date(const std::string& text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  char tail = 0;
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &tail) != 3) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// Calendar days from start to end, both counted, within 1 and the deepest
// history.
int64_t window_days(const HistoryKlineArgs& args) {
  const auto start = broker_date(args.start);
  const auto end = broker_date(args.end);
  // The broker will refuse dates it cannot read; until it does, the
  // deepest window bounds the paging.
  if (!start || !end) return kDeepestHistoryDays;
  return std::clamp<int64_t>((*end - *start).count() + 1, 1, kDeepestHistoryDays);
}

int64_t bars_per_day(KLType ktype) {
  switch (ktype) {
    case KLType::K_1M: return 1440;
    case KLType::K_3M: return 480;
    case KLType::K_5M: return 288;
    case KLType::K_15M: return 96;
    case KLType::K_30M: return 48;
    case KLType::K_60M: return 24;
    case KLType::K_DAY:
    case KLType::K_WEEK: break;
  }
  return 1;
}

}  // namespace

HistoryPaging::HistoryPaging(HistoryKlineArgs args, HistoryProgressCallback progress)
    : args_(std::move(args)), progress_(std::move(progress)), page_limit_(page_limit(args_)) {}

size_t HistoryPaging::page_limit(const HistoryKlineArgs& args) {
  const int64_t bars = window_days(args) * bars_per_day(args.ktype);
  const int64_t per_page = std::max(args.max_count, 1);
  return static_cast<size_t>((bars + per_page - 1) / per_page + 1);
}

const HistoryKlineArgs* HistoryPaging::next_request() {
  switch (state_) {
    case State::CREATED:
      break;
    case State::ANSWERED:
      // Only a missing key ends the paging; an empty page with a key does
      // not.
      if (!args_.page_req_key) {
        state_ = State::ENDED;
        return nullptr;
      }
      // Every page answered so far was kept, or the paging would have ended.
      if (kept_.pages == page_limit_) {
        stopped_ = "the broker gave a key for page " + std::to_string(kept_.pages + 1) +
                   ", more pages than " + args_.start + " to " + args_.end + " can fill";
        state_ = State::ENDED;
        return nullptr;
      }
      break;
    case State::ASKED:
      // A request that was never answered (it threw) is not resumed.
    case State::ENDED:
      state_ = State::ENDED;
      return nullptr;
  }
  state_ = State::ASKED;
  return &args_;
}

bool HistoryPaging::take_answer(RetCode ret, const std::optional<std::string>& page_req_key,
                                size_t rows) {
  if (state_ != State::ASKED) return false;
  state_ = State::ENDED;
  if (ret != RET_OK) return false;
  if (page_req_key && !seen_keys_.insert(*page_req_key).second) {
    // The pages kept and this one, which is not.
    stopped_ = "the broker gave a page key it had given before, after " +
               std::to_string(kept_.pages + 1) + " pages";
    return false;
  }
  state_ = State::ANSWERED;
  args_.page_req_key = page_req_key;
  ++kept_.pages;
  kept_.bars += rows;
  kept_.window_end = !page_req_key;
  if (progress_) progress_(kept_);
  return true;
}

}  // namespace futu
