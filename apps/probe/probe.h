// SPDX-License-Identifier: Apache-2.0
// futu_probe: a first contact with an OpenD (ours or the broker's). It
// prints the global state, the accounts each trade category sees, and one
// quote and one order book per code asked for; it unlocks trading only when
// asked, with a password it is handed (from the environment, never the
// command line). Quotes, books and the unlock go through the SDK; the
// global state and the account lists, which the SDK has no call for,
// through a plain OpenD connection.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace probe {

inline constexpr const char* kPasswordVariable = "FUTU_PROBE_UNLOCK_PWD";
// The SDK's setting for OpenD's RSA key file, which --rsa-key-file sets.
inline constexpr const char* kRsaKeyVariable = "FUTU_SDK_RSA_KEY_FILE";

// --history CODE --days N: the one-minute bars of the last N days.
struct HistoryAsk {
  std::string code;
  int days = 0;  // 1 to kMostHistoryDays, today included
};
inline constexpr int kMostHistoryDays = 3660;

struct ProbeOptions {
  std::string host = "127.0.0.1";
  int port = 11111;
  std::vector<std::string> codes;  // "HK.00700", ...
  bool unlock = false;
  // OpenD's RSA key file, for an OpenD that requires encryption.
  std::optional<std::string> rsa_key_file;
  std::chrono::milliseconds limit{10000};  // for each answer and push
  std::optional<HistoryAsk> history;
  // Whether the output is a terminal, where the history's progress is a
  // bar drawn again in place (else a line a second); not an option, the
  // program says.
  bool terminal = false;
};

struct ShowHelp {};

// The options, ShowHelp for --help, or the text of what is wrong. Pure.
std::variant<ProbeOptions, ShowHelp, std::string> parse_probe_options(
    const std::vector<std::string>& args);
std::string probe_usage();

// Probes the OpenD of `options`, printing one line per finding to `out`;
// the SDK's part encrypts by the SDK's own setting, which the caller sets
// to options.rsa_key_file;
// `password` is the unlock password, used only with options.unlock. 0 when
// everything answered, 1 when anything failed (each failure printed as a
// line starting "error: "). The password never reaches `out`.
int run_probe(const ProbeOptions& options, const std::optional<std::string>& password,
              std::ostream& out);

}  // namespace probe
