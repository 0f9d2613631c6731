// SPDX-License-Identifier: Apache-2.0
//
// Paging over one history request: which page to ask for next, following
// the broker's page key until it gives none or refuses a page. Paging is
// bounded: it also ends when the broker gives a page key it gave before
// (that page's rows are left out: a broker that repeats a key repeats
// rows), or when it has given more pages than the requested window can
// fill. Not thread-safe: one caller's thread pages.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "futu/context.h"
#include "futu/ret.h"

namespace futu {

// Where a paging stands after a page it kept.
struct HistoryProgress {
  size_t pages = 0;         // pages kept so far
  size_t bars = 0;          // their rows together
  bool window_end = false;  // the broker gave no further page key
};

using HistoryProgressCallback = std::function<void(const HistoryProgress&)>;

class HistoryPaging {
 public:
  // `progress`, when given, is called on the caller's thread after each
  // page kept, with what the paging has kept so far.
  explicit HistoryPaging(HistoryKlineArgs args, HistoryProgressCallback progress = nullptr);

  // The arguments of the next page's request (the first page's, then each
  // with the last key), or nullptr once the paging has ended.
  const HistoryKlineArgs* next_request();

  // Takes the answer to the request next_request() last gave: its result
  // code, its page key and its row count. True when the page's rows belong
  // to the result; a refusal, and a page whose key was given before, end
  // the paging and give false.
  bool take_answer(RetCode ret, const std::optional<std::string>& page_req_key, size_t rows);

  // Why the paging ended early (a repeated key, more pages than the window
  // holds), for the caller to print; empty when it did not.
  const std::string& stopped() const { return stopped_; }

  const HistoryKlineArgs& args() const { return args_; }

  // The most pages a request asks for: every bar its window (start to end,
  // both days counted, at most the broker's ten years of history; ten years
  // when the dates cannot be read) can hold round the clock, max_count a
  // page, and one more for an empty last page. Pure.
  static size_t page_limit(const HistoryKlineArgs& args);

 private:
  enum class State { CREATED, ASKED, ANSWERED, ENDED };

  HistoryKlineArgs args_;
  HistoryProgressCallback progress_;
  State state_ = State::CREATED;
  std::unordered_set<std::string> seen_keys_;
  HistoryProgress kept_;
  const size_t page_limit_;
  std::string stopped_;
};

}  // namespace futu
