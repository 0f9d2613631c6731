// SPDX-License-Identifier: Apache-2.0
// demo: the whole Linux half at work. Starts the simulated broker process
// (or uses a running one), loads the quayside plug-in the way the framework
// does, trades and queries through FutuGateway in the simulated trade mode,
// then through FutuFuturesGateway and FutuCryptoGateway on the broker's
// real (simulated) account, and finally runs the Wheelhouse demo under
// Wine. See --help.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "broker_process.h"
#include "merrow_trader/config.h"
#include "merrow_trader/plugin.h"
#include "merrow_trader/utils.h"
#include "order_follow.h"
#include "project_version.h"

// Runs the demonstration as one sequence: read the options, start or find a broker, write its
// address and password into the gateway configuration, load the plug-in, trade in three rounds,
// stop the broker, then run the Wine script as a child process. Each trading round creates its own
// gateway from the loaded module and closes it before the next one starts. The order matters: the
// password must be in the environment before the broker starts, and the module goes out of scope
// before the broker is stopped. An exception after the options are read ends the run with exit
// code 1.
extern char** environ;

namespace {

namespace mt = merrow_trader;
using namespace std::chrono_literals;

constexpr const char* kPasswordVariable = "FUTU_SIM_UNLOCK_PWD";

const char* kUsage = R"(usage: demo [--host ADDR --port N] [--help]
       demo --version

Trades through the quayside gateway against the simulated Futu broker:
starts futu_sim_broker on a free loopback port (or, with --host and --port,
uses one that is already running), loads libquayside.so as the framework's
plug-in, and with FutuGateway in the simulated trade mode shows quotes and
order books arriving, places a market and a limit order, cancels one, shows
order updates and deals, the balance, positions, the recent bar, the capital
distribution and 1,000 historical one-minute bars. Then a short live round
with FutuFuturesGateway and FutuCryptoGateway on the broker's real account,
and the Wheelhouse demo under Wine (gateways/cqg/run-demo) when Wine is
there.

The trade-unlock password is a random one made for each run and handed to
both sides through the environment variable FUTU_SIM_UNLOCK_PWD; with
--port the demo uses that variable as it finds it. It is never printed.
)";

// History pages the broker reported; its per-page lines are counted, not shown.
std::atomic<int> g_history_pages{0};

// Output callback of the broker process that main starts. It is not attached to a broker given
// with --port, so g_history_pages then stays 0 and securities_round leaves out its page line.
void show_broker_line(const std::string& line) {
  if (line.find(": history ") != std::string::npos) {
    ++g_history_pages;
    return;
  }
  std::printf("  broker| %s\n", line.c_str());
  std::fflush(stdout);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void heading(const std::string& title) { say("\n== " + title); }

using demo::fixed;
using demo::value_text;

std::string random_password() {
  std::random_device rd;
  const std::string alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string pw;
  for (int i = 0; i < 24; ++i) pw += alphabet[rd() % alphabet.size()];
  return pw;
}

// Looks for an executable entry in each PATH directory without running anything. An unset PATH
// finds nothing.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // start may equal the size, which is the empty piece after a trailing colon: "/bin:" gives
  // "/bin" and then "". substr allows that position; one further would throw.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// ---- securities and orders ----

mt::SecurityPtr stock(const char* code, const char* name, int lot) {
  return std::make_shared<mt::Stock>(mt::Security::Fields{code, name, lot, mt::Exchange::SEHK});
}

// The main contract expires at the end of the current month, so the
// gateway sends its orders under this month's contract code.
mt::SecurityPtr future(const char* code, const char* name) {
  std::string today = mt::DateTime::now().strftime("%Y-%m-%d");
  // Cuts year and month from the text and adds a day that every month has: "2026-12-05" becomes
  // "20261228".
  std::string expiry = today.substr(0, 4) + today.substr(5, 2) + "28";
  return std::make_shared<mt::Futures>(mt::Security::Fields{code, name, 1, mt::Exchange::HKFE},
                                       expiry);
}

mt::SecurityPtr coin(const char* code, const char* name) {
  return std::make_shared<mt::Commodity>(mt::Security::Fields{code, name, 1, mt::Exchange::CRYPTO});
}

mt::OrderPtr order(const mt::SecurityPtr& s, double quantity, mt::OrderType type,
                   double price = 0.0, mt::Direction d = mt::Direction::LONG) {
  return std::make_shared<mt::Order>(mt::Order::Fields{
      s, price, quantity, d, mt::Offset::NONE, type, mt::OrderStatus::UNKNOWN,
      mt::DateTime::now()});
}

// Prints each change of the order's state as the pushes make it, until it
// is finished or `limit` has passed (or, with `until_working`, until it
// rests at the broker).
void follow(const std::string& label, const mt::OrderPtr& o, std::chrono::milliseconds limit,
            bool until_working = false) {
  // The lambda may hold o by reference because demo::follow returns before this function does. It
  // reads the order afresh at each call, so changes pushed in the meantime are seen.
  demo::follow(
      "  " + label, [&] { return demo::read_order(*o); },
      {.limit = limit, .until_working = until_working}, say);
}

// In the order they came: by time, then made-up deals by the filled
// quantity they carry and the broker's by id.
void show_deals(mt::BaseGateway& g, const std::string& orderid) {
  std::vector<std::shared_ptr<const mt::Deal>> deals;
  for (const auto& d : g.deals.values()) {
    if (d->orderid == orderid) deals.push_back(d);
  }
  auto key = [](const mt::Deal& d) {
    // Deals made up by the gateway are known by their id prefix. Their filled quantity is
    // cumulative, so of two with the same time 50 sorts before 120. Other deals get 0 here and are
    // decided by the id, compared as text.
    bool made_up = d.dealid.rfind("futu-sim-deal-", 0) == 0;
    return std::make_tuple(d.updated_time, made_up ? d.filled_quantity.as_double() : 0.0,
                           d.dealid);
  };
  std::sort(deals.begin(), deals.end(), [&](const auto& a, const auto& b) { return key(*a) < key(*b); });
  for (const auto& d : deals) {
    say("  deal " + d->dealid + ": " + value_text(d->filled_quantity, 5) + " @ " +
        value_text(d->filled_avg_price) + " at " + d->updated_time.to_string());
  }
}

// Returns the broker's order id, or an empty text when the gateway refused the order. Callers must
// test for that before they follow or cancel.
std::string place(mt::BaseGateway& g, const std::string& label, const mt::OrderPtr& o) {
  std::string id = g.place_order(o);
  say("  " + label + (id.empty() ? ": refused (see the line above)" : ": broker order id " + id));
  return id;
}

void show_positions(mt::BaseGateway& g) {
  auto positions = g.get_all_broker_positions();
  // No answer at all prints nothing, unlike an empty list, which prints "none".
  if (!positions) return;
  if (positions->empty()) say("  positions: none");
  for (const auto& p : *positions) {
    say("  position " + p.security->code() + " " + mt::to_string(p.direction) + " " +
        value_text(p.quantity, 5) + " at " + value_text(p.holding_price));
  }
}

void show_balance(mt::BaseGateway& g) {
  if (auto b = g.get_broker_balance()) {
    say("  balance: cash (power) " + value_text(b->cash) + ", available " +
        value_text(b->available_cash) + ", margin " + value_text(b->maintenance_margin) +
        ", unrealized " + value_text(b->unrealized_pnl) + ", max short " +
        value_text(b->max_power_short) + ", net cash " + value_text(b->net_cash_power));
  }
}

// ---- the rounds ----

void watch_market(mt::BaseGateway& g, const std::vector<mt::SecurityPtr>& securities,
                  std::chrono::seconds how_long) {
  auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1s);
    for (const auto& s : securities) {
      auto q = g.get_quote(s);
      auto b = g.get_orderbook(s);
      // Both sides must hold a level, since the line below reads bids[0] and asks[0]. A one-sided
      // book therefore counts as no quote.
      if (!q || !b || b->bids.empty() || b->asks.empty()) {
        say("  " + s->code() + ": no quote yet");
        continue;
      }
      say("  " + q->datetime.to_string() + " " + s->code() + " last " +
          value_text(q->last_price) + " (high " + value_text(q->high_price) + ", low " +
          value_text(q->low_price) + ", volume " + value_text(q->volume, 0) + ")  book " +
          value_text(b->bids[0].volume, 0) + " @ " + value_text(b->bids[0].price) + " | " +
          value_text(b->asks[0].price) + " @ " + value_text(b->asks[0].volume, 0) + ", " +
          std::to_string(b->bids.size()) + "+" + std::to_string(b->asks.size()) + " levels");
    }
  }
}

void securities_round(const mt::GatewayModule& module) {
  auto tencent = stock("HK.00700", "Tencent", 100), baba = stock("HK.09988", "Alibaba", 100);
  auto tracker = stock("HK.02800", "Tracker Fund", 500);
  // The gateway serves history for Hong Kong futures (Futures_HKFE).
  auto mhi = future("HK.MHImain", "Mini HSI");
  heading("FutuGateway (securities account) through the plug-in, simulated trade mode");
  auto g = module.create("FutuGateway", {tencent, baba, tracker, mhi}, "futu");
  g->set_trade_mode(mt::TradeMode::SIMULATE);

  heading("quotes and order books arriving");
  watch_market(*g, {tencent, baba, mhi}, 3s);

  heading("a market order for 120 lots of HK.02800, more than its book holds at once");
  auto market = order(tracker, 120, mt::OrderType::MARKET);
  std::string market_id = place(*g, "market order", market);
  if (!market_id.empty()) follow("market order " + market_id, market, 5s);
  // The book's tenth bid: on the price grid, and too far down to fill in
  // the moment before the cancellation.
  auto book = g->get_orderbook(baba);
  // bids[0] is the best bid, so back() is the lowest one. Without a book the price falls back to
  // 70.0.
  double price = book && !book->bids.empty() ? book->bids.back().price.as_double() : 70.0;
  auto limit = order(baba, 5, mt::OrderType::LIMIT, price);
  std::string limit_id = place(*g, "limit order at " + fixed(price), limit);
  if (!limit_id.empty()) {
    // With true the wait ends as soon as the order rests at the broker, so the cancellation
    // normally meets a working order. It is sent however this wait ended, and the second follow
    // has 3 seconds of its own to see the outcome.
    follow("limit order " + limit_id, limit, 3s, true);
    say("  cancelling " + limit_id);
    g->cancel_order(limit_id);
    follow("limit order " + limit_id, limit, 3s);
  }
  heading("deals, balance and positions");
  say("  (in the simulated trade mode the gateway makes up one deal per fill push, each");
  say("  with the order's filled quantity so far)");
  show_deals(*g, market_id);
  show_balance(*g);
  show_positions(*g);

  heading("recent bar, capital distribution, 1,000 historical one-minute bars");
  if (auto bar = g->get_recent_bar(tencent)) say("  recent bar: " + bar->to_string());
  if (auto cd = g->get_recent_capital_distribution(tencent)) {
    say("  capital distribution: " + cd->to_string());
  }
  // Asks for the bars up to now. The summary below takes front() as the oldest and back() as the
  // newest bar, so it depends on ascending time.
  auto bars = g->req_historical_bars(mhi, 1000, "1Min", mt::DateTime::now());
  if (!bars.empty()) {
    double low = bars[0].low.as_double(), high = bars[0].high.as_double(), volume = 0;
    for (const auto& b : bars) {
      low = std::min(low, b.low.as_double());
      high = std::max(high, b.high.as_double());
      volume += b.volume.as_double();
    }
    say("  " + std::to_string(bars.size()) + " bars of " + mhi->code() + " from " +
        bars.front().datetime.to_string() + " to " + bars.back().datetime.to_string() +
        ": open " + value_text(bars.front().open, 0) + ", close " +
        value_text(bars.back().close, 0) + ", low " + fixed(low, 0) + ", high " +
        fixed(high, 0) + ", volume " + fixed(volume, 0));
  }
  // Reads and clears the count in one step. With at most 500 rows a page, 1,000 bars take at least
  // two pages.
  if (int pages = g_history_pages.exchange(0)) {
    say("  (the broker served them in " + std::to_string(pages) + " pages of at most 500 rows)");
  }
  g->close();
}

// Uses a gateway of its own for one security and one market order, and closes it at the end. The
// note is joined straight to the heading, so it brings its own leading space.
void live_round(const mt::GatewayModule& module, const char* class_name,
                const mt::SecurityPtr& security, double quantity, const char* note) {
  heading(std::string(class_name) + ", live trade mode on the broker's real account" + note);
  auto g = module.create(class_name, {security}, class_name);
  g->set_trade_mode(mt::TradeMode::LIVETRADE);
  std::this_thread::sleep_for(500ms);  // a quote or two
  if (auto q = g->get_quote(security)) {
    say("  " + security->code() + " last " + value_text(q->last_price));
  }
  auto o = order(security, quantity, mt::OrderType::MARKET);
  std::string id = place(*g, "market order for " + fixed(quantity, 5), o);
  if (!id.empty()) {
    follow("order " + id, o, 5s);
    std::this_thread::sleep_for(200ms);  // the last deal push follows the last order push
    show_deals(*g, id);
  }
  show_balance(*g);
  show_positions(*g);
  g->close();
}

// Runs the Wheelhouse demo script, waiting for it at most `limit`. True
// unless it ran and failed.
bool wheelhouse_round(std::chrono::seconds limit) {
  heading("Wheelhouse under Wine");
  std::string script = std::string(DEMO_SOURCE_DIR) + "/gateways/cqg/run-demo";
  if (::access(script.c_str(), X_OK) != 0) {
    say("  skipped: " + script + " is not there");
    return true;
  }
  if (!on_path("wine")) {
    say("  skipped: Wine is not installed (./run demo installs it)");
    return true;
  }
  say("  running " + script);
  pid_t pid;
  // posix_spawn wants a null-terminated array of writable strings, so the array points into
  // script, which must live until the call returns.
  char* argv[] = {script.data(), nullptr};
  // Returns an error number instead of setting errno. With no file actions the child inherits this
  // process's output, and environ hands on the environment.
  if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) != 0) {
    say("  failed: cannot start " + script);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs; once it has exited, the call reaps
  // it and fills status.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      say("  failed: the Wheelhouse demo did not finish in " + std::to_string(limit.count()) + " s");
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first. A script ended
  // by a signal counts as failed.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  say(ok ? "  the Wheelhouse demo finished" : "  failed: the Wheelhouse demo exited with an error");
  return ok;
}

// Gives the three gateway entries the same host, port and password, as one broker serves them all.
// main calls this before it loads the plug-in and creates a gateway.
void configure_gateways(const std::string& host, int port, const std::string& password) {
  for (const char* name : {"Futu", "Futufutures", "Futucrypto"}) {
    mt::config::set_gateway(name, mt::GatewayEntry{{"host", mt::Value(host)},
                                                    {"port", mt::Value(port)},
                                                    {"pwd_unlock", mt::Value(password)}});
  }
  mt::config::set_time_step(60000);
  mt::config::set_data_path({"kline", "capdist"});
}

struct DemoOptions {
  std::optional<std::string> host;
  std::optional<int> port;
};

// Returns nothing on a bad argument, which main turns into exit code 2. Arguments are taken from
// left to right, so --help ends the process at once unless a bad one comes before it.
std::optional<DemoOptions> parse(int argc, char** argv) {
  DemoOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // A --host or --port at the very end has no value, fails this test and is rejected below like
    // an unknown argument.
    if ((a == "--host" || a == "--port") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--host") {
        o.host = v;
      } else {
        char* end = nullptr;
        long p = std::strtol(v.c_str(), &end, 10);
        // *end refuses trailing characters, as in "80x". An empty text yields 0 and an overflowing
        // one LONG_MAX, so the range test refuses both.
        if (*end || p <= 0 || p > 65535) return std::nullopt;
        o.port = static_cast<int>(p);
      }
      continue;
    }
    return std::nullopt;
  }
  // A host needs a port, since a broker started here runs on loopback. A port alone is fine and
  // means 127.0.0.1.
  if (o.host && !o.port) return std::nullopt;
  return o;
}

}  // namespace

// Exit code 1 stands for an exception or a failed Wheelhouse demo, 2 for bad arguments. An order
// that is refused or left unfinished does not change the code.
int main(int argc, char** argv) {
  if (project_version::print_if_asked(argc, argv, "demo")) return 0;
  std::optional<DemoOptions> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "demo: bad arguments (see --help)\n");
    return 2;
  }
  // Whole lines in order, the gateway's included, even into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto started = std::chrono::steady_clock::now();
  try {
    // Declared outside the block that holds the module, so the broker outlives the gateways. It
    // stays null when a running broker is used, and then nothing is stopped at the end.
    std::unique_ptr<sim_broker::BrokerProcess> broker;
    std::string host = options->host.value_or("127.0.0.1");
    int port = 0;
    if (options->port) {
      port = *options->port;
      heading("using the broker at " + host + ":" + std::to_string(port));
      if (!std::getenv(kPasswordVariable)) {
        say(std::string("  ") + kPasswordVariable + " is not set: its unlock will be refused");
      }
    } else {
      ::setenv(kPasswordVariable, random_password().c_str(), 1);
      heading("starting the simulated broker");
      // Port 0 lets the system pick a free one, which port() reports afterwards. The child takes
      // its password from the environment, so the variable has to be set before this line.
      broker = std::make_unique<sim_broker::BrokerProcess>(sim_broker::BrokerProcess::Launch{
          SIM_BROKER_PATH, {"--port", "0"}, {}, show_broker_line,
          std::chrono::milliseconds(10000)});
      port = broker->port();
    }
    // Reads the variable back, so one path serves both a password made here and one the user has
    // set.
    const char* pw = std::getenv(kPasswordVariable);
    configure_gateways(host, port, pw ? pw : "");
    bool wheelhouse_ok = true;
    {
      heading("loading the plug-in " + std::string(QUAYSIDE_PLUGIN_PATH));
      mt::GatewayModule module(QUAYSIDE_PLUGIN_PATH);
      std::string classes;
      for (const char* const* c = module.plugin().class_names; *c; ++c) {
        classes += (classes.empty() ? "" : ", ") + std::string(*c);
      }
      say("  module " + std::string(module.plugin().module_name) + ": " + classes);
      securities_round(module);
      live_round(module, "FutuFuturesGateway", future("HK.MHImain", "Mini HSI"), 1,
                 " (orders go out under this month's contract)");
      live_round(module, "FutuCryptoGateway", coin("CC.BTCUSD", "Bitcoin"), 0.012345,
                 " (fractional quantities)");
    }
    if (broker) {
      heading("stopping the simulated broker");
      // Only a normal exit with code 0 counts as a clean stop. The result is printed but does not
      // affect the exit code.
      auto status = broker->terminate(std::chrono::milliseconds(5000));
      say(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0
              ? "  the broker stopped cleanly"
              : "  the broker had to be killed");
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    say("\nThe gateway demo took " + fixed(took.count() / 1000.0, 1) + " s.");
    wheelhouse_ok = wheelhouse_round(std::chrono::seconds(600));
    if (!wheelhouse_ok) return 1;
  } catch (const std::exception& e) {
    say(std::string("demo failed: ") + e.what());
    return 1;
  }
  return 0;
}
