// SPDX-License-Identifier: Apache-2.0
// A synchronous connection to an OpenD for a tool that asks what the SDK
// has no call for (the global state, the account lists): it connects, says
// InitConnect, then asks one request at a time and waits for its reply,
// passing over any push that arrives meanwhile. Given OpenD's RSA key it
// encrypts as the SDK does (docs/opend-protocol.md, "Encryption").
//
// Every failure throws std::runtime_error with one text naming host:port.
// One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "InitConnect.pb.h"
#include "futu_opend/connection_ciphers.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/rsa_key.h"
#include "futu_opend/transport.h"

namespace probe {

class OpendClient {
 public:
  // Connects to host:port (a name or a numeric address) and says
  // InitConnect as `client_id`, encrypted with `rsa_key` when given; each
  // step waits at most `limit`.
  OpendClient(const std::string& host, int port, const std::string& client_id,
              std::chrono::milliseconds limit,
              std::shared_ptr<const opend::RsaKey> rsa_key = nullptr);

  // What InitConnect answered.
  const InitConnect::S2C& init() const { return init_; }
  // "host:port".
  const std::string& peer() const { return peer_; }

  // Sends `request` as protocol `proto_id` and returns the reply with
  // every field its definition requires. A reply that refuses (retType
  // other than 0) is returned as it is.
  template <class Response, class Request>
  Response ask(uint32_t proto_id, const Request& request) {
    Response response;
    const std::string body = exchange(proto_id, request.SerializeAsString());
    if (!response.ParsePartialFromString(body) || !response.IsInitialized()) {
      fail("answered protocol " + std::to_string(proto_id) + " with a malformed reply (" +
           response.InitializationErrorString() + ")");
    }
    return response;
  }

 private:
  // The body of the reply to one request.
  std::string exchange(uint32_t proto_id, std::string_view body);
  // Says InitConnect; its reply's session.
  InitConnect::S2C init_connect(const std::string& client_id);
  // Why InitConnect's reply cannot be read (`why`).
  std::string unreadable(const opend::PacketError& why) const;
  void use(opend::ConnectionCiphers next);
  [[noreturn]] void fail(const std::string& what) const;

  const std::string peer_;
  const std::chrono::milliseconds limit_;
  opend::Fd sock_;
  opend::WakePipe never_;  // wait_readable_until wants one; nothing pokes it
  const std::shared_ptr<const opend::RsaKey> rsa_key_;
  opend::ConnectionCiphers ciphers_;
  bool initialized_ = false;
  opend::PacketReader reader_;
  uint32_t serial_ = 0;
  InitConnect::S2C init_;
};

}  // namespace probe
