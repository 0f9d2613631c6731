/*
 * Turns a gateway's configuration entry into the password and the connection arguments, or throws
 * an error that tells the reader how to mend it. Both public functions fetch their keys through
 * one lookup that throws KeyError when a key is absent. Host and port are then checked for type,
 * and the port for range, before they are handed on. The expected-value texts are shared by the
 * errors for one key, so their wording stays the same.
 */
#include "gateway_entry.h"

#include <string>

#include "merrow_trader/errors.h"

namespace quayside {

namespace mt = merrow_trader;

namespace {

constexpr int64_t kLowestPort = 1;
constexpr int64_t kHighestPort = 65535;

constexpr std::string_view kExpectedHost =
    "the address of the OpenAPI gateway process, as text";
constexpr std::string_view kExpectedPort =
    "the port of the OpenAPI gateway process, a whole number from 1 to 65535";
constexpr std::string_view kExpectedPassword = "the trade-unlock password";

std::string entry_text(std::string_view entry_name) {
  return "GATEWAYS['" + std::string(entry_name) + "']";
}

// ": expected <what>." after the subject of a message.
std::string expected(std::string subject, std::string_view what) {
  return subject + ": expected " + std::string(what) + ".";
}

// The result refers to the value inside the caller's entry, so the entry must outlive it.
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

const mt::Value& entry_password(std::string_view entry_name,
                                const mt::GatewayEntry& entry) {
  return required(entry_name, entry, "pwd_unlock", kExpectedPassword);
}

futu::ConnectArgs entry_connect_args(std::string_view entry_name,
                                     const mt::GatewayEntry& entry) {
  const mt::Value& host = required(entry_name, entry, "host", kExpectedHost);
  // Host is settled before port is looked up, so an entry wrong in both reports only the host.
  if (!host.is_text()) {
    throw mt::TypeError(
        expected(shown(entry_name, "host", host), kExpectedHost));
  }
  const mt::Value& port = required(entry_name, entry, "port", kExpectedPort);
  if (!port.is_int()) {
    throw mt::TypeError(
        expected(shown(entry_name, "port", port), kExpectedPort));
  }
  // Compared before the cast to int: 4294978407, which is 2^32 + 11111, would otherwise be cut to
  // the valid port 11111.
  if (port.as_int() < kLowestPort || port.as_int() > kHighestPort) {
    throw mt::ValueError(
        expected(shown(entry_name, "port", port), kExpectedPort));
  }
  return futu::ConnectArgs{.host = host.as_text(),
                           .port = static_cast<int>(port.as_int())};
}

}  // namespace quayside
