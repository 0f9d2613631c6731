// SPDX-License-Identifier: Apache-2.0
// futu_probe run as a process of its own against futu_sim_broker, and its
// command line.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "broker_process.h"
#include "chattering_peer.h"
#include "child_environment.h"
#include "futu_opend/transport.h"
#include "opend_client.h"
#include "history.h"
#include "probe.h"
#include "test_keys.h"

namespace probe {
namespace {

// The same 15 s limit serves the broker's launch and the wait for its "trading unlocked" line.
constexpr auto kStartLimit = std::chrono::milliseconds(15000);

struct ProbeRun {
  // Stays -1 when the program could not be started or ended by a signal; a real exit status is 0
  // to 255, so the two cannot be confused.
  int status = -1;  // the exit status
  // Both streams go into one pipe, so a test finds findings and "error: " lines in the same text.
  std::string output;  // standard output and standard error
};

// Runs futu_probe with `args` and `env` added to this process's
// environment, and waits for it.
ProbeRun run_probe_process(std::vector<std::string> args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int out[2];
  // O_CLOEXEC keeps the pipe's own two descriptors out of the child. The copies that dup2 makes do
  // not carry the flag, so the child holds the write end only as its standard output and standard
  // error.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // The path becomes argv[0], so callers pass only the options; it has to go in before argv is
  // built from args.
  args.insert(args.begin(), PROBE_PATH);
  std::vector<std::string> env_texts = sim_broker::child_environment(env);
  std::vector<char*> argv = sim_broker::spawn_pointers(args);
  std::vector<char*> envp = sim_broker::spawn_pointers(env_texts);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, PROBE_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ProbeRun run;
  // posix_spawn returns the error number. With no child there is nothing to read or wait for, and
  // the run goes back with status -1.
  if (err != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << PROBE_PATH;
    return run;
  }
  char buf[4096];
  // Reads until end of file, which comes only once no process holds the write end; that is why
  // this process closed its own copy first. Reading before waitpid matters too: a child that fills
  // the pipe would block in its write and never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A probe killed by a signal has no exit status and is reported as -1, which matches none of the
  // statuses the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each test that needs a broker starts one of its own with start_broker, which must come before
// at_broker and broker_output, since both read through broker_.
class ProbeTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which at_broker reads back, so no fixed port has to
  // be free. The options in `more` go after it, and the broker gets its trade password through the
  // environment.
  void start_broker(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), more.begin(), more.end());
    broker_ = std::make_unique<sim_broker::BrokerProcess>(sim_broker::BrokerProcess::Launch{
        SIM_BROKER_PATH, args, {{"FUTU_SIM_UNLOCK_PWD", kPassword}}, nullptr, kStartLimit});
  }
  // The options that point the probe at this test's broker, then the test's own, so a list such as
  // --codes can end the command line.
  std::vector<std::string> at_broker(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port",
                                     std::to_string(broker_->port()), "--timeout-ms", "10000"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The broker's lines so far, marked as its own, to be shown next to the probe's output when a
  // check fails.
  std::string broker_output() const {
    std::string s;
    for (const std::string& l : broker_->lines()) s += "  broker| " + l + "\n";
    return s;
  }

  // An unlikely string, so that searching the probe's output for it finds a leak and not a chance
  // match.
  static constexpr const char* kPassword = "probe-pw-Z7q";
  std::unique_ptr<sim_broker::BrokerProcess> broker_;
};

TEST_F(ProbeTest, PrintsTheStateTheAccountsAndAQuoteAndBookPerCodeAndUnlocksNothing) {
  start_broker();
  ProbeRun run = run_probe_process(at_broker({"--codes", "HK.00700,CC.BTCUSD"}));
  EXPECT_EQ(run.status, 0) << run.output << broker_output();
  const std::string port = std::to_string(broker_->port());
  // Texts that end in a changing value stop just before it: the connection number after "connID "
  // and the price after "last " are left open. The account lines follow the broker's table, the
  // real account before the simulated one.
  for (const std::string& line : {
           "OpenD at 127.0.0.1:" + port + ": serverVer 1011, connID ",
           std::string("global state: quotes logged in, trading logged in, program Ready"),
           std::string("markets: HK "),
           std::string("securities accounts: 2001000001 Real (HK US, Margin) 2001000002 "
                       "Simulate (HK US, Margin)"),
           std::string("futures accounts: 2002000001 Real (Futures, Margin) 2002000002 "
                       "Simulate (Futures_Simulate_HK, Margin)"),
           std::string("crypto accounts: 2003000001 Real (Crypto, Cash)"),
           std::string("quote HK.00700: last "), std::string("order book HK.00700: bid "),
           std::string("quote CC.BTCUSD: last "), std::string("10 bid and 10 ask levels")}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("unlock"), std::string::npos) << run.output;
  // The broker's side of the same check: the first two are what it logs for a right and a wrong
  // password, the third is the protocol's name, as a refusal line would carry it.
  for (const char* asked : {"trading unlocked", "unlock failed", "Trd_UnlockTrade"}) {
    EXPECT_EQ(broker_output().find(asked), std::string::npos) << broker_output();
  }
}

TEST_F(ProbeTest, UnlocksOnlyWhenAskedWithThePasswordFromTheEnvironment) {
  start_broker();
  // Without the variable the probe fails by its own message, although the broker would accept the
  // password.
  ProbeRun without = run_probe_process(at_broker({"--unlock"}));
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.output.find("error: --unlock takes the password from the environment "
                                "variable FUTU_PROBE_UNLOCK_PWD"),
            std::string::npos)
      << without.output;
  ProbeRun with = run_probe_process(at_broker({"--unlock"}), {{kPasswordVariable, kPassword}});
  EXPECT_EQ(with.status, 0) << with.output << broker_output();
  EXPECT_NE(with.output.find("unlock: (0, 'unlock success')"), std::string::npos) << with.output;
  // Even a successful unlock must not echo the password.
  EXPECT_EQ(with.output.find(kPassword), std::string::npos);
  // The broker is another process, so its line may arrive after the probe has already ended; hence
  // a wait and not a search of the lines so far.
  EXPECT_TRUE(broker_->wait_for_line("trading unlocked", kStartLimit)) << broker_output();
  // A password that is also a word of the refusal: the refusal keeps it.
  ProbeRun wrong = run_probe_process(at_broker({"--unlock"}), {{kPasswordVariable, "wrong"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("error: unlock: (-1, 'unlock refused: wrong password')"),
            std::string::npos)
      << wrong.output;
}

TEST_F(ProbeTest, SaysClearlyWhatFailed) {
  start_broker();
  // An unknown code; and one with a line break, which neither it nor the
  // broker's words that echo it may turn into a line of the probe's own.
  const struct {
    // `code` is passed as it is; `shown_as` is how the output must show it, with a line break
    // turned into a backslash and an n.
    std::string code, shown_as;
  } unknown_codes[] = {{"HK.NOPE", "HK.NOPE"},
                       {"HK.NOPE\nquote HK.00700: last 1", "HK.NOPE\\nquote HK.00700: last 1"}};
  for (const auto& k : unknown_codes) {
    const ProbeRun unknown = run_probe_process(at_broker({"--codes", k.code}));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("error: subscribing " + k.shown_as +
                                  " to quotes and order books: (-1, "),
              std::string::npos)
        << unknown.output;
    EXPECT_NE(unknown.output.find("unknown stock HK.NOPE"), std::string::npos) << unknown.output;
    // The line break at the front of the searched text is the point: the forged words may appear
    // inside the error line, but not at the start of a line.
    EXPECT_EQ(unknown.output.find("\nquote HK.00700"), std::string::npos) << unknown.output;
  }

  // A port that nothing listens on: bound, then let go.
  opend::Fd probe_socket(::socket(AF_INET, SOCK_STREAM, 0));
  // Zeroed, so sin_port is 0 and bind picks a free port; getsockname then writes the chosen one
  // back into the same struct.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe_socket.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe_socket.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string free_port = std::to_string(ntohs(a.sin_port));
  // The socket never listened, and after this it is gone, so a connection to the port is refused
  // at once and does not run into the time limit.
  probe_socket.reset();
  ProbeRun refused = run_probe_process({"--port", free_port});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("error: OpenD at 127.0.0.1:" + free_port +
                                " cannot connect: Connection refused"),
            std::string::npos)
      << refused.output;

  ProbeRun bad_port = run_probe_process({"--port", "70000"});
  // Status 2 means a command line that cannot be used; 1 is kept for a probe that ran and failed.
  EXPECT_EQ(bad_port.status, 2);
  EXPECT_NE(bad_port.output.find("--port takes a number from 1 to 65535"), std::string::npos);
  ProbeRun help = run_probe_process({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: futu_probe"), std::string::npos);
}

TEST_F(ProbeTest, SpeaksToAnOpenDThatRequiresEncryptionWithItsKeyFile) {
  opend::testing::TempDir dir;
  // The broker and the probe are given the same key file, as both ends need the same RSA key.
  const std::string key = opend::testing::write_test_key(dir.file("opend.pem"));
  start_broker({"--rsa-key-file", key});
  ProbeRun run = run_probe_process(at_broker({"--rsa-key-file", key, "--codes", "HK.00700"}));
  EXPECT_EQ(run.status, 0) << run.output << broker_output();
  // The line break after "encrypted" pins the end of that line. The account list comes over the
  // plain connection and the quote and book through the SDK, so both routes are seen to work with
  // the key.
  for (const char* line : {", keep-alive every 10 s, encrypted\n", "crypto accounts: ",
                           "quote HK.00700: last ", "order book HK.00700: bid "}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }

  // The broker still encrypts here, so the probe cannot read the InitConnect reply and has to name
  // the option that would help.
  ProbeRun without = run_probe_process(at_broker());
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.output.find("answered InitConnect in a form only an encrypting client "
                                "reads: give --rsa-key-file the key file OpenD uses"),
            std::string::npos)
      << without.output;
  // A key file that does not exist is reported with its path and the system's reason.
  ProbeRun missing = run_probe_process(at_broker({"--rsa-key-file", dir.file("none.pem")}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("error: RSA key file " + dir.file("none.pem") +
                                " cannot be opened: No such file or directory"),
            std::string::npos)
      << missing.output;
}

// An OpenD whose packets never stop, none of them the reply: the wait for
// InitConnect still ends at the time limit.
TEST(OpendClientTest, AnOpenDThatChattersWithoutAnsweringRunsIntoTheTimeLimit) {
  scripted::ChatteringPeer chatter;
  try {
    // The constructor does the connecting and the InitConnect exchange, so it is what has to
    // throw; the line after it is reached only if it returned.
    OpendClient client("127.0.0.1", chatter.port(), "futu-probe-test",
                       std::chrono::milliseconds(200));
    ADD_FAILURE() << "connected";
  } catch (const std::runtime_error& e) {
    // Protocol 1001 is InitConnect. The message repeats the 200 ms given above, not a default.
    EXPECT_EQ(std::string(e.what()), "OpenD at 127.0.0.1:" + std::to_string(chatter.port()) +
                                         " did not answer protocol 1001 within 200 ms");
  }
}

// A history download shows how far it has come (a bar on a terminal, a line
// a second otherwise) and ends with what arrived, or says what failed.
TEST_F(ProbeTest, PagesThroughAHistoryAndSaysWhatArrived) {
  start_broker();
  ProbeRun run = run_probe_process(at_broker({"--history", "HK.00700", "--days", "30"}));
  EXPECT_EQ(run.status, 0) << run.output << broker_output();
  // Only the fixed words around the counts are checked, as the number of bars depends on the day
  // and time of the run.
  EXPECT_NE(run.output.find(" bars in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" pages, "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("error: "), std::string::npos) << run.output;

  // No --days here: the default of one day is enough to reach the broker's refusal.
  ProbeRun unknown = run_probe_process(at_broker({"--history", "HK.NOPE"}));
  EXPECT_EQ(unknown.status, 1) << unknown.output;
  EXPECT_NE(unknown.output.find("error: history HK.NOPE ("), std::string::npos)
      << unknown.output;
  EXPECT_NE(unknown.output.find("unknown stock HK.NOPE"), std::string::npos) << unknown.output;
  // A code, and the broker's words that echo it, cannot start a line.
  ProbeRun forged = run_probe_process(at_broker({"--history", "HK.NOPE\nhistory HK.00700: 1 bars"}));
  EXPECT_EQ(forged.status, 1);
  // The escaped code stands inside the error line, with the backslash and the n as two characters.
  EXPECT_NE(forged.output.find("error: history HK.NOPE\\nhistory HK.00700: 1 bars ("),
            std::string::npos)
      << forged.output;
  EXPECT_EQ(forged.output.find("\nhistory HK.00700"), std::string::npos) << forged.output;
}

// Half of a bar ten wide gives five marks and five dots. The percentage is padded to three places,
// so the text after it does not shift as it grows, and counts get a comma every three digits.
TEST(ProbeHistoryTest, TheProgressBarShowsTheShareOfTheWindow) {
  EXPECT_EQ(progress_bar("HK.00700", 0.5, 3, 1500, 10),
            "history HK.00700 [#####.....]  50%, 3 pages, 1,500 bars");
  EXPECT_EQ(progress_bar("HK.00700", 1.0, 1234, 1234567, 4),
            "history HK.00700 [####] 100%, 1,234 pages, 1,234,567 bars");
  // A share below zero is shown as 0% with an empty bar.
  EXPECT_EQ(progress_bar("HK.00700", -1.0, 0, 0, 2), "history HK.00700 [..]   0%, 0 pages, 0 bars");
}

TEST(ProbeOptionsTest, ReadsTheCommandLineOrSaysWhatIsWrong) {
  // --codes takes commas and separate words alike, and its list ends at the next option: three
  // codes come out of two words here.
  auto o = std::get<ProbeOptions>(parse_probe_options(
      {"--host", "opend.local", "--port", "11112", "--codes", "HK.00700,US.AAPL", "CC.BTCUSD",
       "--unlock", "--timeout-ms", "500", "--rsa-key-file", "/etc/opend/key.pem"}));
  EXPECT_EQ(o.host, "opend.local");
  EXPECT_EQ(o.port, 11112);
  EXPECT_EQ(o.codes, (std::vector<std::string>{"HK.00700", "US.AAPL", "CC.BTCUSD"}));
  EXPECT_TRUE(o.unlock);
  EXPECT_EQ(o.limit.count(), 500);
  EXPECT_EQ(o.rsa_key_file, "/etc/opend/key.pem");
  auto d = std::get<ProbeOptions>(parse_probe_options({}));
  EXPECT_EQ(d.port, 11111);
  EXPECT_FALSE(d.unlock);
  EXPECT_FALSE(d.history.has_value());
  // --days may stand before the --history it belongs to, so the pair can only be checked once the
  // whole line is read.
  auto h = std::get<ProbeOptions>(parse_probe_options({"--days", "30", "--history", "HK.00700"}));
  ASSERT_TRUE(h.history.has_value());
  EXPECT_EQ(h.history->code, "HK.00700");
  EXPECT_EQ(h.history->days, 30);
  EXPECT_EQ(std::get<ProbeOptions>(parse_probe_options({"--history", "HK.00700"})).history->days,
            1);
  // Each bounded number is tried just outside its range (0 and 65536, 0 and 3661). A word that
  // looks like an option is not taken as a value, so "--history --days 3" lacks its code.
  const std::pair<std::vector<std::string>, const char*> wrong[] = {
      {{"--port", "0"}, "--port takes a number from 1 to 65535"},
      {{"--port", "65536"}, "--port takes a number from 1 to 65535"},
      {{"--port"}, "--port needs a value"},
      {{"--codes"}, "--codes needs at least one code"},
      {{"--rsa-key-file"}, "--rsa-key-file needs a value"},
      {{"--rsa-key-file", ""}, "--rsa-key-file needs a value"},
      {{"--codes", "--unlock"}, "--codes needs at least one code"},
      {{"--timeout-ms", "0"}, "--timeout-ms takes"},
      {{"--password", "x"}, "unknown option --password"},
      {{"--history"}, "--history needs a value"},
      {{"--history", "--days", "3"}, "--history needs a value"},
      {{"--history", "HK.00700", "--days", "0"}, "--days takes a number from 1 to 3660"},
      {{"--history", "HK.00700", "--days", "3661"}, "--days takes a number from 1 to 3660"},
      {{"--days", "3"}, "--days goes with --history CODE"},
  };
  for (const auto& [args, text] : wrong) {
    auto r = parse_probe_options(args);
    // An assertion and not an expectation, since std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << args[0];
    EXPECT_NE(std::get<std::string>(r).find(text), std::string::npos) << std::get<std::string>(r);
  }
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_probe_options({"--help"})));
}

}  // namespace
}  // namespace probe
