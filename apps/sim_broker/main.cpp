// SPDX-License-Identifier: Apache-2.0
// futu_sim_broker: the simulated OpenD. See --help.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "background_log.h"
#include "broker.h"
#include "options.h"
#include "project_version.h"
#include "server.h"
#include "universe.h"

namespace {

using namespace sim_broker;

// Runs the simulated broker as a process: parses the options, finds the secrets, loads the
// instruments, then builds a Broker and a Server on it and waits for signals. Bad input found
// before the log exists ends in fail at once; an exception from the broker or server is kept until
// the log is gone, then reported the same way. The main thread does nothing but wait in sigwait
// once the server has started.
constexpr const char* kPasswordVariable = "FUTU_SIM_UNLOCK_PWD";
constexpr const char* kWebSocketKeyVariable = "FUTU_SIM_WS_KEY";

// Exits with status 2 and does not return, which is why callers need no return after it. std::exit
// does not destroy the locals of the calling functions.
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

// A secret and where it came from; the secret itself is never shown.
struct Secret {
  // Empty when no secret was found; source then holds the text that says so and how to set one.
  std::optional<std::string> value;
  std::string source;
};

// The first line of `file` if given, else the environment variable
// `variable`; `what` names the secret in the lines printed.
Secret find_secret(const std::optional<std::string>& file, const char* variable,
                   const std::string& what, const char* refused, const char* file_option) {
  // A file that is given decides alone: if it cannot be read or its first line is empty the
  // process ends, without falling back to the environment variable.
  if (file) {
    std::string text = read_file(*file, (what + " file").c_str());
    // Without a newline, find gives npos and substr takes the whole text.
    std::string first = text.substr(0, text.find('\n'));
    // Files with CRLF line ends would otherwise leave a carriage return in the secret.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.empty()) fail("the " + what + " file " + *file + " is empty");
    return {first, "from " + *file};
  }
  const char* env = std::getenv(variable);
  // A variable set to nothing counts as not set.
  if (env && *env) return {std::string(env), std::string("from ") + variable};
  return {std::nullopt, std::string("none configured: ") + refused + " (set " + variable +
                            " or use " + file_option + ")"};
}

std::vector<Instrument> load_universe(const Options& o) {
  if (!o.universe_file) return default_instruments();
  try {
    return parse_universe(read_file(*o.universe_file, "universe file"));
  } catch (const std::invalid_argument& e) {
    fail(*o.universe_file + ": " + e.what());
  }
}

// %g drops trailing zeros, so 2.5 prints as 2.5 where std::to_string would give 2.500000.
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: ::1 and
// 8080 give [::1]:8080.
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
  Secret password = find_secret(o.pwd_file, kPasswordVariable, "password",
                                "every unlock is refused", "--pwd-file");
  Secret websocket_key;
  if (o.websocket_port) {
    websocket_key = find_secret(o.websocket_key_file, kWebSocketKeyVariable, "websocket key",
                                "every websocket login is refused", "--websocket-key-file");
  }
  std::vector<Instrument> instruments = load_universe(o);
  // Taken now because the vector is moved into the broker before the count is printed.
  size_t listed = instruments.size();

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);  // restart (--restart-pause-ms)
  // Must come before any thread is started: new threads inherit this mask, so the signals stay
  // pending for sigwait instead of ending the process through their default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a socket whose peer has gone then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  BrokerOptions broker_options{o.seed, o.rate_limits, o.stamp, o.write_each_push,
                               password.value};
  std::string failure;
  {
    // Declared first, so that it outlives every thread that posts to it.
    BackgroundLog log;
    const EventLog print_line = [&log](const std::string& line) { log.post(line); };
    // --quiet silences just the broker's events; the server and the lines below keep print_line.
    EventLog events = o.quiet ? EventLog() : print_line;
    try {
      Broker broker(std::move(instruments), broker_options, events, Now::read());
      ServerOptions server_options;
      server_options.max_connections = o.max_connections;
      server_options.connection.read_spin = o.read_spin;
      server_options.connection.keepalive_timeout = o.keepalive_timeout;
      if (o.rsa_key_file) server_options.rsa_key = opend::RsaKey::load(*o.rsa_key_file);
      // Declared after the broker it refers to, so it is destroyed first.
      Server server(broker, o.host, o.port, print_line, server_options,
                    WebSocketSide{o.websocket_port, websocket_key.value, o.websocket_origins});
      print_line("listening on " + host_port(o.host, server.port()));
      if (std::optional<int> ws = server.websocket_port()) {
        print_line("websocket listening on " + host_port("127.0.0.1", *ws));
      }
      print_line("universe: " + std::to_string(listed) + " instruments (" +
                 (o.universe_file ? *o.universe_file : std::string("built-in")) + "); seed " +
                 std::to_string(o.seed) + "; " + number_text(o.push_rate) +
                 " pushes a second per code" + (o.stamp ? ", stamped" : "") +
                 (o.write_each_push ? ", each written on its own" : "") + "; at most " +
                 std::to_string(o.max_connections) + " connections; rate limits " +
                 (o.rate_limits ? "on" : "off") + "; " +
                 (o.rsa_key_file ? "encryption required (RSA key " + *o.rsa_key_file + ")"
                                 : std::string("no encryption")) +
                 "; unlock password " + password.source +
                 (o.websocket_port ? "; websocket key " + websocket_key.source : ""));
      server.start(o.push_rate);
      int signal_number = 0;
      // SIGUSR1 restarts the server and waits again; SIGINT and SIGTERM leave the loop. A signal
      // that arrives during a restart stays blocked and pending, and the next sigwait takes it.
      while (sigwait(&stop_signals, &signal_number) == 0 && signal_number == SIGUSR1) {
        print_line("received SIGUSR1; restarting");
        server.restart(o.restart_pause);
      }
      print_line(std::string("received ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                 "; shutting down");
      server.stop();
      print_line("stopped");
    } catch (const std::exception& e) {
      // Only kept here: calling fail inside the block would exit without running the log's
      // destructor.
      failure = e.what();
    }
  }
  // After the log has written every line queued before the failure.
  if (!failure.empty()) fail(failure);
  return 0;
}
