// SPDX-License-Identifier: Apache-2.0
// The framework's configuration module. A program sets it in code or loads
// it from a file; every read takes a consistent copy. Thread-safe.
//
// File format (one setting a line; a '#' at the start of a line or after a
// blank begins a comment, so a value may hold '#' inside a word but not
// " #": a password with " #" is best given through `pwd_unlock_env`):
//   TIME_STEP = 60000
//   DATA_PATH = kline, capdist
//   [Futu]
//   host = 127.0.0.1
//   port = 11111
//   pwd_unlock_env = QUAYSIDE_FUTU_PWD
// A section is a GATEWAYS entry. Whole numbers are read as integers, all
// else as text; `pwd_unlock` is always text (a password of digits keeps its
// leading zeros). `pwd_unlock_env` names the environment variable holding the
// trade-unlock password, so the password need not sit in the file; the file
// may also give `pwd_unlock` directly. TIME_STEP is a positive whole number;
// DATA_PATH is a comma-separated list of names, possibly empty. Duplicate
// sections or settings, unknown settings outside a section and lines of
// another shape are errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow_trader/named_settings.h"
#include "merrow_trader/value.h"

namespace merrow_trader {

// One GATEWAYS entry: host, port, pwd_unlock and whatever else the file
// gives. Its text form never shows `pwd_unlock`.
class GatewayEntry {
 public:
  GatewayEntry() = default;
  GatewayEntry(std::initializer_list<NamedSettings::Entry> entries)
      : values_(entries) {}
  explicit GatewayEntry(NamedSettings values) : values_(std::move(values)) {}

  // The value under `key`; throws KeyError with the quoted key when absent.
  const Value& at(std::string_view key) const { return values_.at(key); }
  bool contains(std::string_view key) const { return values_.contains(key); }
  void set(std::string key, Value value) {
    values_.set(std::move(key), std::move(value));
  }

  // The keys it holds, in order.
  std::vector<std::string> keys() const;

  // {'host': '127.0.0.1', 'port': 11111, 'pwd_unlock': '***'}
  std::string repr() const;

 private:
  NamedSettings values_;
};

struct ConfigValues {
  // Insertion order kept.
  std::vector<std::pair<std::string, GatewayEntry>> GATEWAYS;
  int64_t TIME_STEP = 60000;
  std::vector<std::string> DATA_PATH = {"kline", "capdist"};
  // Where the values came from, for messages that tell a user where to
  // look: "the configuration file '/etc/desk.conf' named by
  // MERROW_TRADER_CONFIG", or the program's own settings.
  std::string origin = "the settings made in the program";

  // The entry under `name`, or nullopt (a missing name yields none).
  std::optional<GatewayEntry> gateway(std::string_view name) const;
};

namespace config {

// A copy of the configuration as it stands now. On first use, the file named
// by the environment variable MERROW_TRADER_CONFIG is loaded when it is set.
ConfigValues snapshot();

// Replaces the whole configuration.
void replace(ConfigValues values);

// Sets (or replaces) one GATEWAYS entry; removes one.
void set_gateway(std::string name, GatewayEntry entry);
void remove_gateway(std::string_view name);
void set_time_step(int64_t milliseconds);
void set_data_path(std::vector<std::string> names);

// Parses the text of a configuration file (format above), in time linear in
// its length however many sections and settings it holds. Throws ValueError
// naming the line for a malformed line, and for a `pwd_unlock_env` whose
// variable is not set. Never includes a password in a message.
ConfigValues parse(std::string_view text);

// Loads a file and replaces the configuration with it. Throws RuntimeError
// naming the path and the reason (no such file, permission) when it cannot
// be read.
void load_file(const std::string& path);

}  // namespace config
}  // namespace merrow_trader
