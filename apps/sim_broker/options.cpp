// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <charconv>
#include <cmath>

namespace sim_broker {
namespace {

// Turns the argument list into an Options, a request for help or the text of the first error, and
// holds the help text. The arguments are read once from left to right, starting from the defaults
// in Options, and the first one that is wrong ends the parse. A repeated option overwrites its
// earlier value, except for the origins, which add up. Files are not opened here, only their names
// are kept.
template <class T>
bool parse_number(const std::string& text, T& out) {
  // from_chars skips no blanks and takes no plus sign, and it reports a number too large for T in
  // ec. It stops quietly at the first character it cannot use, so "12x" reads as 12; comparing
  // `end` with the end of the text is what refuses it.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_port(const std::string& text, int& out) {
  // The number is stored before its range is checked: "70000" leaves 70000 in `out` and returns
  // false, so the caller must drop the result.
  return parse_number(text, out) && out >= 0 && out <= 65535;
}

}  // namespace

std::string usage_text() {
  // The defaults and ranges quoted here are plain text; a change in Options or in the checks of
  // parse_options has to be repeated in it.
  return R"(Usage: futu_sim_broker [options]

A simulated OpenD, the broker's gateway process: a seeded market with
quote and order-book pushes, history bars, order matching and accounts,
served on OpenD's own protocol (44-byte headers, the broker's protobuf
messages). Its first line is "listening on HOST:PORT"; with a WebSocket
side, "websocket listening on 127.0.0.1:PORT" next; then one line per
event. SIGINT or SIGTERM stops it.

  --host ADDR        address to listen on (default 127.0.0.1)
  --allow-remote     allow a --host that is not a loopback address
  --port N           port to listen on (default 11111; 0 picks a free one)
  --universe FILE    instruments to list instead of the built-in ones
  --seed N           seed of the simulated market (default 1)
  --push-rate N      quote and order-book pushes per subscribed code per
                     second (default 4)
  --stamp            add field 1001 (steady-clock nanoseconds at the write)
                     to every BasicQot pushed
  --write-each-push  write every push on its own as soon as it is made,
                     instead of one write per connection per market step
  --no-rate-limits   do not enforce the request limits (60 history first
                     pages, 15 placements, 20 cancellations per 30 s)
  --pwd-file FILE    the trade-unlock password, the file's first line;
                     otherwise the environment variable FUTU_SIM_UNLOCK_PWD.
                     With neither, every unlock is refused.
  --websocket-port N
                     also serve OpenD's WebSocket side, the one the broker's
                     JavaScript client speaks, on this port (0 picks a free
                     one); always on 127.0.0.1, since it is not encrypted
  --websocket-key-file FILE
                     the WebSocket login's key, the file's first line;
                     otherwise the environment variable FUTU_SIM_WS_KEY.
                     With neither, every WebSocket login is refused.
  --rsa-key-file FILE
                     require protocol encryption on the API port, as OpenD
                     does with its rsa_private_key: InitConnect in RSA with
                     this key (PKCS#1 PEM, no passphrase), every packet
                     after it in AES; a plain client is refused
  --websocket-origin ORIGIN
                     also serve WebSocket upgrades from this browser page's
                     Origin (https://app.example:8443); may be repeated.
                     Upgrades without an Origin, as programs send them, and
                     from http(s) pages on localhost, 127.0.0.1 or [::1] are
                     always served; all others are refused
  --quiet            print only the listening lines and failures
  --max-connections N
                     connections open at once (1 to 10000, default 64); one
                     more is closed as soon as it is accepted
  --read-spin-us N   after each request, poll the connection for N
                     microseconds (0 to 1000000, default 50) before sleeping:
                     no scheduler wake-up on a request that follows soon,
                     at the cost of a busy core while it polls
  --keepalive-timeout S
                     drop a connection that sends nothing, KeepAlive
                     included, for S seconds (1 to 86400, default 30), as
                     OpenD does
  --restart-pause-ms N
                     on SIGUSR1 the broker restarts as OpenD would while its
                     broker remembers: every connection is dropped and the
                     unlock forgotten, while the accounts, orders, fills and
                     the market go on; for N milliseconds after (0 to
                     600000, default 3000) a new connection is closed at once
  --help             this text
  --version          the version (as the only argument)
)";
}

std::variant<Options, ShowHelp, std::string> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` on to the next argument, so the loop does not read the value as an option as well.
    // The value is taken whatever it looks like: "--host --quiet" makes the host "--quiet".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Help wins over whatever follows it, but an error in an earlier argument has already
    // returned.
    if (a == "--help" || a == "-h") return ShowHelp{};
    if (a == "--allow-remote") {
      o.allow_remote = true;
    } else if (a == "--stamp") {
      o.stamp = true;
    } else if (a == "--write-each-push") {
      o.write_each_push = true;
    } else if (a == "--no-rate-limits") {
      o.rate_limits = false;
    } else if (a == "--quiet") {
      // This list and the chain inside belong together: a name added here without a branch of its
      // own would land in the last else and be stored as the password file.
      o.quiet = true;
    } else if (a == "--host" || a == "--port" || a == "--universe" || a == "--seed" ||
               a == "--push-rate" || a == "--pwd-file" || a == "--read-spin-us" ||
               a == "--max-connections" || a == "--websocket-port" ||
               a == "--websocket-key-file" || a == "--rsa-key-file" ||
               a == "--websocket-origin" || a == "--keepalive-timeout" ||
               a == "--restart-pause-ms") {
      std::optional<std::string> v = value();
      if (!v) return a + " needs a value";
      if (a == "--host") {
        o.host = *v;
      } else if (a == "--port") {
        if (!parse_port(*v, o.port)) return "--port takes a number from 0 to 65535";
      } else if (a == "--websocket-port") {
        // emplace puts a 0 in the optional and hands out a reference for parse_port to fill. After
        // a failure the optional stays set, which does not matter, since `o` is dropped with the
        // error.
        if (!parse_port(*v, o.websocket_port.emplace())) {
          return "--websocket-port takes a number from 0 to 65535";
        }
      } else if (a == "--websocket-key-file") {
        o.websocket_key_file = *v;
      } else if (a == "--rsa-key-file") {
        o.rsa_key_file = *v;
      } else if (a == "--websocket-origin") {
        // Appends where the other options overwrite, so each repetition allows one more origin.
        o.websocket_origins.push_back(*v);
      } else if (a == "--universe") {
        o.universe_file = *v;
      } else if (a == "--seed") {
        // The seed is unsigned, and from_chars accepts no minus sign for such a type, so "-1" is
        // refused rather than wrapped to a huge number.
        if (!parse_number(*v, o.seed)) return "--seed takes a whole number";
      } else if (a == "--push-rate") {
        // from_chars also reads "nan", for which every ordering comparison is false: !(x > 0)
        // refuses it, where x <= 0 would let it through. Infinity fails the upper bound.
        if (!parse_number(*v, o.push_rate) || !(o.push_rate > 0) || o.push_rate > 100000) {
          return "--push-rate takes a number above 0 and at most 100000";
        }
      } else if (a == "--read-spin-us") {
        // Read into a signed number first, so the range is checked on the plain count before it
        // becomes a duration.
        int64_t us = 0;
        if (!parse_number(*v, us) || us < 0 || us > 1000000) {
          return "--read-spin-us takes a number from 0 to 1000000";
        }
        o.read_spin = std::chrono::microseconds(us);
      } else if (a == "--keepalive-timeout") {
        int64_t seconds = 0;
        if (!parse_number(*v, seconds) || seconds < 1 || seconds > 86400) {
          return "--keepalive-timeout takes a number from 1 to 86400";
        }
        o.keepalive_timeout = std::chrono::seconds(seconds);
      } else if (a == "--restart-pause-ms") {
        int64_t ms = 0;
        // Zero is allowed here, unlike for the keepalive timeout: it means no pause at all.
        if (!parse_number(*v, ms) || ms < 0 || ms > 600000) {
          return "--restart-pause-ms takes a number from 0 to 600000";
        }
        o.restart_pause = std::chrono::milliseconds(ms);
      } else if (a == "--max-connections") {
        // max_connections is unsigned, so "-1" already fails in parse_number, while "0" is stopped
        // by the range.
        if (!parse_number(*v, o.max_connections) || o.max_connections < 1 ||
            o.max_connections > 10000) {
          return "--max-connections takes a number from 1 to 10000";
        }
      } else {
        // Only --pwd-file is left of the names listed above.
        o.pwd_file = *v;
      }
    } else {
      // Bare words end here too, and so does --version when it reaches this loop.
      return "unknown option " + a;
    }
  }
  return o;
}

}  // namespace sim_broker
