// SPDX-License-Identifier: Apache-2.0
#include <charconv>

#include "probe.h"

namespace probe {
namespace {

// Succeeds only when the whole text is a number that fits T: "80x" stops early, and an empty text,
// a leading space or a plus sign is an error. "80x" still writes 80 to out before returning false,
// so out means nothing after a failure.
template <class T>
bool parse_number(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "HK.00700,US.AAPL" -> both; empty pieces are dropped.
void add_codes(const std::string& text, std::vector<std::string>& codes) {
  size_t at = 0;
  // The comparison includes the end so that a last piece without a comma is taken, and at then
  // lands past the end and stops the loop. "A,,B" gives A, drops the empty piece at 2, and gives B
  // from 3 to 4.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) codes.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
}

}  // namespace

// The ranges are typed out as text here, so a change to a limit checked in parse_probe_options
// must be repeated in this help.
std::string probe_usage() {
  return R"(Usage: futu_probe [--host H] [--port P] [--codes CODE...] [--unlock]
                  [--history CODE [--days N]]

A first contact with an OpenD, the broker's gateway process (or our
simulator): prints its global state, the accounts each trade category
(securities, futures, crypto) sees, and one quote and one order book for
each code given. Nothing is unlocked unless asked.

  --host H          OpenD's address (default 127.0.0.1)
  --port P          OpenD's API port, 1 to 65535 (default 11111)
  --codes CODE...   codes such as HK.00700 US.AAPL (or HK.00700,US.AAPL)
                    to fetch a quote and an order book for
  --unlock          unlock trading first, with the password in the
                    environment variable FUTU_PROBE_UNLOCK_PWD (never on
                    the command line); an unlock holds for the whole OpenD
  --timeout-ms N    how long to wait for each answer and push (default
                    10000)
  --rsa-key-file FILE
                    OpenD's RSA private key file (PKCS#1 PEM), for an OpenD
                    that requires encryption (one on another machine);
                    otherwise the SDK's setting FUTU_SDK_RSA_KEY_FILE
  --history CODE    page through the one-minute bars of CODE (such as
                    HK.00700) over the last days, showing the progress
                    (a bar on a terminal, else a line a second)
  --days N          how many days back --history reaches, today included,
                    1 to 3660 (default 1)
  --help            this text
  --version         the version (as the only argument)

Exit status: 0 when everything answered, 1 when anything failed (each
failure on a line starting "error: "), 2 for a command line it cannot read.
)";
}

// Reads left to right and returns at the first thing that decides the outcome, so --help after a
// bad argument is not reached. The string alternative is an error text without the program's name,
// which main puts in front.
std::variant<ProbeOptions, ShowHelp, std::string> parse_probe_options(
    const std::vector<std::string>& args) {
  ProbeOptions o;
  // Held apart until all arguments are read, so --days may stand before or after --history.
  std::optional<int> days;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return ShowHelp{};
    if (a == "--unlock") {
      o.unlock = true;
    } else if (a == "--codes") {
      // Counting codes rather than arguments also rejects "--codes ,", whose pieces are all empty.
      // A repeated --codes adds to the list.
      const size_t before = o.codes.size();
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) add_codes(args[++i], o.codes);
      if (o.codes.size() == before) return "--codes needs at least one code";
    } else if (a == "--history" || a == "--days") {
      // A following option is not taken as the value, so "--history --days 3" reports that
      // --history needs one.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return a + " needs a value";
      const std::string& v = args[++i];
      if (a == "--history") {
        // One day is the default; the check after the loop replaces it when --days was given.
        o.history = HistoryAsk{v, 1};
      } else if (int n = 0; parse_number(v, n) && n >= 1 && n <= kMostHistoryDays) {
        days = n;
      } else {
        return "--days takes a number from 1 to " + std::to_string(kMostHistoryDays) +
               ", not '" + v + "'";
      }
    } else if (a == "--host" || a == "--port" || a == "--timeout-ms" || a == "--rsa-key-file") {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string& v = args[++i];
      if (a == "--host" || a == "--rsa-key-file") {
        if (v.empty()) return a + " needs a value";
        if (a == "--host") {
          o.host = v;
        } else {
          o.rsa_key_file = v;
        }
      } else if (a == "--port") {
        // The number is written straight into o.port, even one out of range, which does no harm
        // because o is then discarded for the error text.
        if (!parse_number(v, o.port) || o.port < 1 || o.port > 65535) {
          return "--port takes a number from 1 to 65535, not '" + v + "'";
        }
      } else {
        int64_t ms = 0;
        // The upper bound, ten minutes, also keeps the limit well within the int that connect_to
        // passes to poll.
        if (!parse_number(v, ms) || ms < 1 || ms > 600000) {
          return "--timeout-ms takes a number from 1 to 600000";
        }
        o.limit = std::chrono::milliseconds(ms);
      }
    } else {
      return "unknown option " + a;
    }
  }
  // Can only be judged after the loop, when it is known whether --history came at all.
  if (days) {
    if (!o.history) return "--days goes with --history CODE";
    o.history->days = *days;
  }
  return o;
}

}  // namespace probe
