// SPDX-License-Identifier: Apache-2.0
#include "history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "futu/context.h"
#include "futu/history_paging.h"
#include "say.h"

namespace probe {
namespace {

using std::chrono::sys_days;
using Clock = std::chrono::steady_clock;

// Today in the local calendar, as the broker's dates are written.
sys_days local_today() {
  // localtime_r fills the caller's own struct, so no static buffer is shared. Everything here is
  // in the machine's local time zone, and that zone decides which day counts as today.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets: tm_year 124, tm_mon 5,
  // tm_mday 3 become 2024-06-03.
  return sys_days(std::chrono::year(local.tm_year + 1900) /
                  std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                  std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

// Writes the zero-padded form that print_history sends as start and end, and that day_of reads
// back. Ten characters and the terminator fit the 16 bytes.
std::string broker_date(sys_days day) {
  const std::chrono::year_month_day d(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// The day a bar's time ("2024-06-03 09:30:00") falls on, if it can be read.
std::optional<sys_days> day_of(const futu::Cell& time) {
  if (!time.is_text()) return std::nullopt;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // Only the date part is read, and the copy gives sscanf the null-terminated text it needs.
  const std::string text(time.as_text().substr(0, 10));
  if (std::sscanf(text.c_str(), "%d-%u-%u", &year, &month, &day) != 3) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // sscanf takes any numbers, so 2024-02-31 parses; ok() is what rejects a day the calendar does
  // not have.
  if (!date.ok()) return std::nullopt;
  return sys_days(date);
}

// Inserts commas from the right, so earlier positions stay valid: 1234567 gets one at 4, then one
// at 1, giving 1,234,567. Three digits or fewer stay as they are.
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// What the progress shows: the pages, the bars, and how much of the window
// their last bar has reached; drawn as options.terminal says.
class Progress {
 public:
  Progress(const ProbeOptions& options, sys_days first, std::ostream& out)
      : code_(options.history->code),
        first_(first),
        days_(options.history->days),
        terminal_(options.terminal),
        out_(out),
        next_line_(Clock::now() + std::chrono::seconds(1)) {}

  void reached(const futu::Cell& last_time) {
    // A time that cannot be read leaves the last known day in place, so the bar does not fall
    // back.
    if (const auto day = day_of(last_time)) last_day_ = *day;
  }

  void page(const futu::HistoryProgress& p) {
    progress_ = p;
    if (terminal_) {
      // The carriage return redraws over the same line, and without a newline the stream needs the
      // explicit flush to show it.
      out_ << "\r" << progress_bar(code_, done(), p.pages, p.bars) << std::flush;
    } else if (Clock::now() >= next_line_) {
      next_line_ = Clock::now() + std::chrono::seconds(1);
      say(out_, "history " + code_ + ": " + grouped(p.pages) + " pages, " + grouped(p.bars) +
                    " bars so far" + (last_day_ ? ", through " + broker_date(*last_day_) : ""));
    }
  }

  // Ends the bar's line on a terminal.
  void finish() {
    if (terminal_ && progress_.pages > 0) out_ << "\n";
  }

 private:
  double done() const {
    // The end of the window counts as full even when the last bar falls on an earlier day, as when
    // the window ends on a day without trading.
    if (progress_.window_end) return 1.0;
    if (!last_day_) return 0.0;
    // The +1 counts the first day itself: with 10 days from June 1 and a last bar on June 4, 4 /
    // 10 gives 0.4.
    const double days = static_cast<double>((*last_day_ - first_).count() + 1);
    return std::clamp(days / days_, 0.0, 1.0);
  }

  const std::string code_;
  const sys_days first_;
  const int days_;
  const bool terminal_;
  std::ostream& out_;
  // Starts one second after construction, so a history that finishes sooner prints no progress
  // line.
  Clock::time_point next_line_;
  futu::HistoryProgress progress_;
  std::optional<sys_days> last_day_;
};

}  // namespace

std::string progress_bar(const std::string& code, double done, size_t pages, size_t bars,
                         int width) {
  // The clamp keeps marks between 0 and width; otherwise one of the two string lengths below could
  // turn negative and become huge as a size_t. With 0.4 and width 30, 12 marks and 18 dots are
  // drawn.
  done = std::clamp(done, 0.0, 1.0);
  const auto marks = static_cast<int>(done * width + 0.5);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100 + 0.5));
  return "history " + lines::shown(code) + " [" + std::string(static_cast<size_t>(marks), '#') +
         std::string(static_cast<size_t>(width - marks), '.') + "] " + percent + ", " +
         grouped(pages) + " pages, " + grouped(bars) + " bars";
}

bool print_history(const ProbeOptions& options, std::ostream& out) {
  const HistoryAsk& ask = *options.history;
  const sys_days last = local_today();
  // Both ends belong to the window, so one day is taken off: days 1 makes first and last the same
  // day.
  const sys_days first = last - std::chrono::days(ask.days - 1);
  futu::HistoryKlineArgs args;
  args.code = ask.code;
  args.start = broker_date(first);
  args.end = broker_date(last);
  args.ktype = futu::KLType::K_1M;
  // Declared before paging, whose callback holds a reference to it, so that it outlives the
  // callback.
  Progress progress(options, first, out);
  futu::HistoryPaging paging(args,
                             [&progress](const futu::HistoryProgress& p) { progress.page(p); });
  futu::OpenQuoteContext quotes({options.host, options.port});
  std::vector<futu::HistoryBar> page;
  std::optional<futu::Cell> first_time;
  std::optional<futu::Cell> last_time;
  std::optional<std::string> refused;
  size_t bars = 0;
  size_t pages = 0;
  while (const futu::HistoryKlineArgs* next = paging.next_request()) {
    const futu::HistoryBarsReply reply = quotes.request_history_bars(*next, page);
    // Comes before take_answer so that a progress call made while the answer is taken already
    // knows this page's last day.
    if (!page.empty()) progress.reached(page.back().time_key);
    // False ends the loop in one of two ways: the broker's error is kept in refused, or paging
    // gives its own reason through stopped(). The page that ended it is not counted.
    if (!paging.take_answer(reply.ret, reply.page_req_key, page.size())) {
      if (reply.ret != futu::RET_OK) refused = reply.error;
      break;
    }
    if (!page.empty()) {
      if (!first_time) first_time = page.front().time_key;
      last_time = page.back().time_key;
    }
    bars += page.size();
    ++pages;
  }
  quotes.close();
  // Ends the redrawn line first, so the result or error below starts on a line of its own.
  progress.finish();
  const std::string what = "history " + ask.code + " (" + args.start + " to " + args.end + ")";
  if (refused) {
    say(out, "error: " + what + ": " + *refused);
    return false;
  }
  if (!paging.stopped().empty()) {
    say(out, "error: " + what + " stopped: " + paging.stopped());
    return false;
  }
  // last_time is set whenever first_time is, so testing one is enough to read both. With no bars
  // the span is left out and the call still succeeds.
  say(out, what + ": " + grouped(bars) + " bars in " + grouped(pages) + " pages" +
               (first_time ? ", " + first_time->to_string() + " to " + last_time->to_string()
                           : ""));
  return true;
}

}  // namespace probe
