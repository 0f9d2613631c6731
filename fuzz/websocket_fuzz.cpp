// SPDX-License-Identifier: Apache-2.0
//
// The simulated broker's WebSocket side as a client's bytes reach it: the
// upgrade request (parse_upgrade), then frames cut into messages
// (MessageReader). Two input bytes steer (websocket_input.h): where the
// stream is first cut, and the message limit.
//
// Held to, beyond no crash, leak or undefined behaviour, and no memory set
// aside for a declared length before its bytes arrive (the run's malloc
// limit): the stream read in two pieces, cut anywhere, gives exactly what
// it gives read whole, the same request, the same messages and the same
// refusal at the same place; a request is never longer than the bytes nor
// the limit; a message never exceeds its limit, and a control frame never
// 125 bytes; the accept key of an accepted key is 28 digits of base64.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "websocket_frame.h"
#include "websocket_handshake.h"
#include "websocket_input.h"

namespace {

using sim_broker::FrameError;
using sim_broker::HandshakeError;
using sim_broker::Message;
using sim_broker::MessageReader;
using sim_broker::Opcode;
using sim_broker::Upgrade;

// What one reading found: the request's length and key, the messages, and
// the refusal that ended it, if any.
struct Reading {
  std::optional<Upgrade> upgrade;
  std::vector<Message> messages;
  std::string refusal;

  bool operator==(const Reading& o) const {
    if (upgrade.has_value() != o.upgrade.has_value() || refusal != o.refusal ||
        messages.size() != o.messages.size()) {
      return false;
    }
    if (upgrade && (upgrade->length != o.upgrade->length || upgrade->key != o.upgrade->key)) {
      return false;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].opcode != o.messages[i].opcode ||
          messages[i].payload != o.messages[i].payload) {
        return false;
      }
    }
    return true;
  }
};

bool is_control(Opcode opcode) {
  return opcode == Opcode::CLOSE || opcode == Opcode::PING || opcode == Opcode::PONG;
}

void check_message(const Message& m, size_t limit) {
  if (m.payload.size() > limit) fuzz::fail("a message over the limit was handed out");
  if (is_control(m.opcode) && m.payload.size() > 125) {
    fuzz::fail("a control frame over 125 bytes was handed out");
  }
  if (m.opcode == Opcode::CONTINUATION) fuzz::fail("a continuation was handed out on its own");
}

void check_upgrade(const Upgrade& u, std::string_view bytes) {
  if (u.length > bytes.size() || u.length > sim_broker::kMaxUpgradeRequest) {
    fuzz::fail("the upgrade request is longer than what arrived or the limit");
  }
  const std::string accept = sim_broker::accept_key(u.key);
  if (accept.size() != 28 || accept.back() != '=') fuzz::fail("an accept key is not 28 digits");
}

// Reads `stream`, first `cut` bytes of it, then all of it.
Reading read_stream(std::string_view stream, size_t cut, size_t limit) {
  Reading r;
  try {
    for (const size_t arrived : {std::min(cut, stream.size()), stream.size()}) {
      r.upgrade = sim_broker::parse_upgrade(stream.substr(0, arrived));
      if (r.upgrade) break;
    }
  } catch (const HandshakeError& e) {
    r.refusal = std::string("handshake: ") + e.what();
    return r;
  }
  if (!r.upgrade) return r;
  check_upgrade(*r.upgrade, stream);
  const std::string_view frames = stream.substr(r.upgrade->length);
  const size_t first = cut > r.upgrade->length ? std::min(cut - r.upgrade->length, frames.size())
                                               : 0;
  MessageReader reader(limit);
  try {
    for (const std::string_view piece : {frames.substr(0, first), frames.substr(first)}) {
      reader.append(piece);
      while (std::optional<Message> m = reader.next()) {
        check_message(*m, limit);
        r.messages.push_back(std::move(*m));
      }
    }
  } catch (const FrameError& e) {
    r.refusal = "frame " + std::to_string(e.code()) + ": " + e.what();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz::kWebSocketPrefix) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + fuzz::kWebSocketPrefix,
                                size - fuzz::kWebSocketPrefix);
  const size_t limit = (data[1] + size_t{1}) * fuzz::kWebSocketLimitUnit;
  const Reading whole = read_stream(stream, stream.size(), limit);
  const Reading cut = read_stream(stream, data[0], limit);
  if (!(whole == cut)) fuzz::fail("reading in two pieces gave other results than reading whole");
  return 0;
}
