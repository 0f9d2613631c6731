// SPDX-License-Identifier: Apache-2.0
#include "gateway_entry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "merrow_trader/errors.h"

namespace quayside {

namespace mt = merrow_trader;

namespace {

// Turns a gateway's configuration entry into connection arguments and the unlock password, and
// words the messages for entries that are missing, incomplete or misspelt. The two readers,
// entry_connect_args and entry_password, fetch values through required, which throws KeyError on
// an absent key; the host and port then get type and range checks. The kExpected texts end those
// errors, so a missing key and a bad value are explained in the same words. Separately,
// where_entries_were_looked_for and unknown_setting_lines build text and leave it to the caller to
// report. Nothing here changes the entry or keeps state between calls.
constexpr int64_t kLowestPort = 1;
constexpr int64_t kHighestPort = 65535;

constexpr std::string_view kExpectedHost =
    "the address of the OpenAPI gateway process, as text";
constexpr std::string_view kExpectedPort =
    "the port of the OpenAPI gateway process, a whole number from 1 to 65535";
constexpr std::string_view kExpectedPassword =
    "the trade-unlock password; a configuration file may instead name the "
    "environment variable that holds it with pwd_unlock_env = VARIABLE";

// What a gateway reads of its entry, and pwd_unlock_env, which the
// configuration file turns into pwd_unlock.
constexpr std::array<std::string_view, 4> kKnownSettings = {
    "host", "port", "pwd_unlock", "pwd_unlock_env"};
// Settings of the whole configuration, which a file gives before its first
// section.
constexpr std::array<std::string_view, 2> kTopSettings = {"TIME_STEP",
                                                          "DATA_PATH"};

// The number of single-character insertions, deletions and substitutions
// that turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual distance table is enough: after pass i, row[j] is the distance from the
  // first i characters of `a` to the first j of `b`. Before the first pass, row[j] = j, the
  // insertions that build `b` from nothing.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs the previous pass's
      // value as its diagonal.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A tie goes to the setting listed first in kKnownSettings, as min_element keeps the earliest
// minimum. For 'prot', 'port' is at distance 2 and 'host' at 3, so 'port' wins. There is no
// cutoff: even a key unlike them all gets a suggestion.
std::string_view closest_known_setting(std::string_view key) {
  return *std::min_element(kKnownSettings.begin(), kKnownSettings.end(),
                           [&](std::string_view x, std::string_view y) {
                             return edit_distance(key, x) < edit_distance(key, y);
                           });
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // Given both end iterators, std::equal returns false for texts of different length instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string entry_text(std::string_view entry_name) {
  return "GATEWAYS['" + std::string(entry_name) + "']";
}

// ": expected <what>." after the subject of a message.
std::string expected(std::string subject, std::string_view what) {
  return subject + ": expected " + std::string(what) + ".";
}

// Hands on the reference that entry.at gives, so the entry must outlive the use of the result.
const mt::Value& required(std::string_view entry_name,
                          const mt::GatewayEntry& entry, std::string_view key,
                          std::string_view what) {
  if (!entry.contains(key)) {
    throw mt::KeyError(expected(
        entry_text(entry_name) + " has no '" + std::string(key) + "'", what));
  }
  return entry.at(key);
}

// "GATEWAYS['Futu']['port'] is 'x'": never used for the password.
std::string shown(std::string_view entry_name, std::string_view key,
                  const mt::Value& value) {
  return entry_text(entry_name) + "['" + std::string(key) + "'] is " +
         value.repr();
}

}  // namespace

std::string where_entries_were_looked_for(std::string_view entry_name,
                                          const ModuleValues& values) {
  std::string text = "Looked in " + values.config_origin;
  if (values.gateway_names.empty()) return text + ": it has no sections.";
  text += ": its sections are ";
  std::string hint;
  for (size_t i = 0; i < values.gateway_names.size(); ++i) {
    const std::string& name = values.gateway_names[i];
    text += (i > 0 ? ", [" : "[") + name + "]";
    // The first match alone gives the hint. An exact match would pass this test too, so the
    // function is for an entry_name that is absent from the list.
    if (hint.empty() && same_ignoring_case(name, entry_name)) {
      hint = " Section names are case-sensitive: [" + name + "] would be [" +
             std::string(entry_name) + "].";
    }
  }
  return text + "." + hint;
}

std::vector<std::string> unknown_setting_lines(std::string_view entry_name,
                                               const mt::GatewayEntry& entry) {
  std::vector<std::string> lines;
  for (const std::string& key : entry.keys()) {
    if (std::find(kKnownSettings.begin(), kKnownSettings.end(), key) !=
        kKnownSettings.end()) {
      continue;
    }
    // Names the key but not its value, which may be a password under a misspelt key.
    std::string line = entry_text(entry_name) + " has an unknown setting '" +
                       key + "'";
    // Tested before the closest match is sought, since that search would offer some gateway
    // setting even for TIME_STEP.
    if (std::find(kTopSettings.begin(), kTopSettings.end(), key) !=
        kTopSettings.end()) {
      line += ": " + key +
              " is a setting of the whole configuration; a configuration "
              "file gives it before its first section.";
    } else {
      line += "; did you mean '" + std::string(closest_known_setting(key)) +
              "'?";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

const mt::Value& entry_password(std::string_view entry_name,
                                const mt::GatewayEntry& entry) {
  return required(entry_name, entry, "pwd_unlock", kExpectedPassword);
}

futu::ConnectArgs entry_connect_args(std::string_view entry_name,
                                     const mt::GatewayEntry& entry) {
  // The host is checked completely before the port is looked up, so an entry with both wrong
  // reports the host.
  const mt::Value& host = required(entry_name, entry, "host", kExpectedHost);
  if (!host.is_text()) {
    throw mt::TypeError(
        expected(shown(entry_name, "host", host), kExpectedHost));
  }
  const mt::Value& port = required(entry_name, entry, "port", kExpectedPort);
  if (!port.is_int()) {
    throw mt::TypeError(
        expected(shown(entry_name, "port", port), kExpectedPort));
  }
  // Both ends are allowed: 1 and 65535 pass, 0 and 65536 throw. Checking before the cast below
  // keeps the narrowing to int from altering the number.
  if (port.as_int() < kLowestPort || port.as_int() > kHighestPort) {
    throw mt::ValueError(
        expected(shown(entry_name, "port", port), kExpectedPort));
  }
  return futu::ConnectArgs{.host = host.as_text(),
                           .port = static_cast<int>(port.as_int())};
}

}  // namespace quayside
