// futu_sim_broker: the simulated broker gateway process. See --help.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "broker.h"
#include "options.h"
#include "project_version.h"
#include "server.h"
#include "universe.h"

namespace {

using namespace sim_broker;

constexpr const char* kPasswordVariable = "FUTU_SIM_UNLOCK_PWD";

// Whole lines, flushed at once, from any thread.
void print_line(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "futu_sim_broker: %s\n", why.c_str());
  std::exit(2);
}

std::string read_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read the ") + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The password and where it came from; the password itself is never shown.
struct Password {
  std::optional<std::string> value;
  std::string source;
};

Password find_password(const Options& o) {
  if (o.pwd_file) {
    std::string text = read_file(*o.pwd_file, "password file");
    std::string first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.empty()) fail("the password file " + *o.pwd_file + " is empty");
    return {first, "from " + *o.pwd_file};
  }
  const char* env = std::getenv(kPasswordVariable);
  if (env && *env) return {std::string(env), std::string("from ") + kPasswordVariable};
  return {std::nullopt, std::string("none configured: every unlock is refused (set ") +
                            kPasswordVariable + " or use --pwd-file)"};
}

std::vector<Instrument> load_universe(const Options& o) {
  if (!o.universe_file) return default_instruments();
  try {
    return parse_universe(read_file(*o.universe_file, "universe file"));
  } catch (const std::invalid_argument& e) {
    fail(*o.universe_file + ": " + e.what());
  }
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string host_port(const std::string& host, int port) {
  std::string text;
  bool v6 = host.find(':') != std::string::npos;
  if (v6) text += '[';
  text += host;
  if (v6) text += ']';
  return text + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  if (project_version::print_if_asked(argc, argv, "futu_sim_broker")) return 0;
  auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<std::string>(&parsed)) fail(*error + " (see --help)");
  const Options& o = std::get<Options>(parsed);
  if (!o.allow_remote && !is_loopback_host(o.host)) {
    fail("refusing to listen on " + o.host +
         ": not a loopback address (add --allow-remote to allow it)");
  }
  Password password = find_password(o);
  std::vector<Instrument> instruments = load_universe(o);
  size_t listed = instruments.size();

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  BrokerOptions broker_options{o.seed, o.rate_limits, o.stamp, password.value};
  EventLog events = o.quiet ? EventLog() : EventLog(print_line);
  try {
    Broker broker(std::move(instruments), broker_options, events, Now::read());
    Server server(broker, o.host, o.port, print_line, o.read_spin);
    print_line("listening on " + host_port(o.host, server.port()));
    print_line("universe: " + std::to_string(listed) + " instruments (" +
               (o.universe_file ? *o.universe_file : std::string("built-in")) + "); seed " +
               std::to_string(o.seed) + "; " + number_text(o.push_rate) +
               " pushes a second per code" + (o.stamp ? ", stamped" : "") + "; rate limits " +
               (o.rate_limits ? "on" : "off") + "; unlock password " + password.source);
    server.start(o.push_rate);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    print_line(std::string("received ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
               "; shutting down");
    server.stop();
    print_line("stopped");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
