// SPDX-License-Identifier: Apache-2.0
// The opening handshake of a WebSocket connection (RFC 6455, section 4),
// the server's side: the client's HTTP upgrade request read from the bytes
// that arrived, and the server's answers to it. No extension and no
// subprotocol is ever agreed. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim_broker {

// The longest upgrade request read, its header block whole.
inline constexpr size_t kMaxUpgradeRequest = 8192;

// An upgrade request the server refuses; the text says why.
class HandshakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Upgrade {
  size_t length = 0;  // bytes of the request; frames may follow at once
  std::string key;    // Sec-WebSocket-Key
  std::optional<std::string> origin;  // none when the client sent no Origin
};

// The upgrade request at the start of `bytes`, or no value while its header
// block has not ended. Throws HandshakeError for one over
// kMaxUpgradeRequest, or one that is not a GET asking to upgrade to
// WebSocket version 13 with a key of 16 bytes in base64, or that has no
// Host.
std::optional<Upgrade> parse_upgrade(std::string_view bytes);

// Sec-WebSocket-Accept for `key`: base64 of the SHA1 of the key and the
// protocol's GUID.
std::string accept_key(std::string_view key);

// The 101 answer that completes the handshake.
std::string switching_protocols(std::string_view key);

// A 400 answer whose body is `why`, naming the version served.
std::string bad_request(std::string_view why);

// A 403 answer, for an upgrade from an Origin not served, likewise.
std::string forbidden(std::string_view why);

}  // namespace sim_broker
