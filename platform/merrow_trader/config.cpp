// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "merrow_trader/errors.h"
#include "setting_lines/setting_lines.h"

namespace merrow_trader {
namespace {

constexpr std::string_view kPasswordKey = "pwd_unlock";
constexpr std::string_view kPasswordEnvKey = "pwd_unlock_env";
constexpr const char* kConfigPathEnv = "MERROW_TRADER_CONFIG";
constexpr size_t kScannedSettings = 32;

using setting_lines::trimmed;

std::optional<int64_t> whole_number(std::string_view s) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return n;
}

template <class Gateways>
auto find_gateway(Gateways& gateways, std::string_view name) {
  return std::find_if(gateways.begin(), gateways.end(),
                      [&](const auto& g) { return g.first == name; });
}

// Reads a configuration text line by line, in time linear in its length:
// section names and the current section's setting names are looked up in
// sets, and a section's settings go into its entry at once when it ends.
// Messages name the line and at most a setting's name, never a value: a
// value may be a password.
class Parser {
 public:
  ConfigValues parse(std::string_view text) {
    setting_lines::Reader lines(text);
    while (const std::optional<setting_lines::Line> line = lines.next()) {
      line_number_ = line->number;
      read_line(line->text);
    }
    end_section();
    return std::move(values_);
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    throw ValueError("Configuration line " + std::to_string(line_number_) +
                     ": " + problem);
  }

  void read_line(std::string_view line) {
    if (line.front() == '[') return read_section(line);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail("expected '[name]' or 'name = value'");
    }
    const std::string_view name = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (name.empty()) fail("a setting has no name");
    if (section_) {
      read_entry_setting(name, value);
    } else {
      read_top_setting(name, value);
    }
  }

  void read_section(std::string_view line) {
    if (line.back() != ']') fail("a section header must end with ']'");
    std::string name(trimmed(line.substr(1, line.size() - 2)));
    if (name.empty()) fail("a section has no name");
    if (!section_names_.insert(name).second) {
      fail("duplicate section [" + name + "]");
    }
    end_section();
    section_ = std::move(name);
  }

  // Moves the settings of the section being read into its entry.
  void end_section() {
    if (!section_) return;
    values_.GATEWAYS.emplace_back(
        std::move(*section_), GatewayEntry(NamedSettings(std::move(settings_))));
    section_.reset();
    settings_.clear();
    setting_names_.clear();
  }

  void read_top_setting(std::string_view name, std::string_view value) {
    if (name == "TIME_STEP") {
      claim(seen_time_step_, name);
      const auto step = whole_number(value);
      if (!step || *step <= 0) fail("TIME_STEP must be a positive whole number");
      values_.TIME_STEP = *step;
    } else if (name == "DATA_PATH") {
      claim(seen_data_path_, name);
      values_.DATA_PATH = names_list(value);
    } else {
      fail("unknown setting '" + std::string(name) + "' outside a section");
    }
  }

  void read_entry_setting(std::string_view name, std::string_view value) {
    const bool from_env = name == kPasswordEnvKey;
    std::string key(from_env ? kPasswordKey : name);
    if (!first_in_section(key)) fail("duplicate setting '" + key + "'");
    if (from_env) {
      settings_.emplace_back(std::move(key), password_from_env(value));
    } else if (key == kPasswordKey) {
      // Always text: a password of digits must keep its leading zeros.
      settings_.emplace_back(std::move(key), Value(value));
    } else if (const auto n = whole_number(value)) {
      settings_.emplace_back(std::move(key), *n);
    } else {
      settings_.emplace_back(std::move(key), Value(value));
    }
  }

  // True for a name the section being read has not given yet. A short
  // section's names are looked at one by one; past kScannedSettings they
  // go into a set.
  bool first_in_section(const std::string& key) {
    if (settings_.size() < kScannedSettings) {
      return std::none_of(settings_.begin(), settings_.end(),
                          [&](const auto& s) { return s.first == key; });
    }
    if (setting_names_.empty()) {
      for (const auto& s : settings_) setting_names_.insert(s.first);
    }
    return setting_names_.insert(key).second;
  }

  Value password_from_env(std::string_view variable) const {
    if (variable.empty()) fail("pwd_unlock_env names no variable");
    const std::string name(variable);
    const char* password = std::getenv(name.c_str());
    if (!password) fail("environment variable '" + name + "' is not set");
    return Value(password);
  }

  std::vector<std::string> names_list(std::string_view value) const {
    std::vector<std::string> names;
    if (value.empty()) return names;
    std::string item;
    std::istringstream items{std::string(value)};
    while (std::getline(items, item, ',')) {
      const std::string_view name = trimmed(item);
      if (name.empty()) fail("DATA_PATH has an empty name");
      names.emplace_back(name);
    }
    if (value.back() == ',') fail("DATA_PATH has an empty name");
    return names;
  }

  void claim(bool& seen, std::string_view name) const {
    if (seen) fail("duplicate setting '" + std::string(name) + "'");
    seen = true;
  }

  ConfigValues values_;
  std::unordered_set<std::string> section_names_;
  // The section being read, its settings in order and their names.
  std::optional<std::string> section_;
  std::vector<NamedSettings::Entry> settings_;
  std::unordered_set<std::string> setting_names_;
  int line_number_ = 0;
  bool seen_time_step_ = false;
  bool seen_data_path_ = false;
};

[[noreturn]] void unreadable(const std::string& path, const std::string& reason) {
  throw RuntimeError("Unable to read configuration file '" + path + "': " +
                     reason);
}

// Reads the file at `path`; `origin` says where the values came from. An
// empty file is a configuration of defaults.
ConfigValues read_file(const std::string& path, std::string origin) {
  // The standard streams keep no reason of their own; errno holds the one
  // of the open that failed.
  std::ifstream file(path, std::ios::binary);
  if (!file) unreadable(path, std::generic_category().message(errno));
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    unreadable(path, std::generic_category().message(EISDIR));
  }
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) unreadable(path, std::generic_category().message(errno));
  ConfigValues values;
  try {
    values = config::parse(text);
  } catch (const ValueError& e) {
    throw ValueError(path + ": " + e.what());
  }
  values.origin = std::move(origin);
  return values;
}

std::string file_origin(const std::string& path) {
  return "the configuration file '" + path + "'";
}

// The process-wide configuration. `loaded` turns true once the file named
// by the environment has been read, or once a program replaced everything.
struct State {
  std::mutex mu;
  ConfigValues values;
  bool loaded = false;
};

State& state() {
  static State s;
  return s;
}

// Runs `change` on the configuration under the lock, after first use has
// read the file named by the environment. Returns what `change` returns.
template <class Change>
auto locked(Change change) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.loaded) {
    if (const char* path = std::getenv(kConfigPathEnv)) {
      s.values = read_file(path, file_origin(path) + " named by " +
                                     kConfigPathEnv);
    } else {
      s.values.origin = std::string("the settings made in the program (") +
                        kConfigPathEnv + " is not set, so no file was read)";
    }
    s.loaded = true;
  }
  return change(s.values);
}

}  // namespace

std::string GatewayEntry::repr() const {
  if (!values_.contains(kPasswordKey)) return values_.repr();
  NamedSettings shown = values_;
  shown.set(std::string(kPasswordKey), "***");
  return shown.repr();
}

std::vector<std::string> GatewayEntry::keys() const {
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& [key, value] : values_) keys.push_back(key);
  return keys;
}

std::optional<GatewayEntry> ConfigValues::gateway(std::string_view name) const {
  const auto it = find_gateway(GATEWAYS, name);
  if (it == GATEWAYS.end()) return std::nullopt;
  return it->second;
}

namespace config {

ConfigValues snapshot() {
  return locked([](const ConfigValues& v) { return v; });
}

void replace(ConfigValues values) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.values = std::move(values);
  s.loaded = true;
}

void set_gateway(std::string name, GatewayEntry entry) {
  locked([&](ConfigValues& v) {
    const auto it = find_gateway(v.GATEWAYS, name);
    if (it != v.GATEWAYS.end()) {
      it->second = std::move(entry);
    } else {
      v.GATEWAYS.emplace_back(std::move(name), std::move(entry));
    }
  });
}

void remove_gateway(std::string_view name) {
  locked([&](ConfigValues& v) {
    std::erase_if(v.GATEWAYS, [&](const auto& g) { return g.first == name; });
  });
}

void set_time_step(int64_t milliseconds) {
  locked([&](ConfigValues& v) { v.TIME_STEP = milliseconds; });
}

void set_data_path(std::vector<std::string> names) {
  locked([&](ConfigValues& v) { v.DATA_PATH = std::move(names); });
}

ConfigValues parse(std::string_view text) { return Parser().parse(text); }

void load_file(const std::string& path) {
  replace(read_file(path, file_origin(path)));
}

}  // namespace config
}  // namespace merrow_trader
