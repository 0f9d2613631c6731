// SPDX-License-Identifier: Apache-2.0
// A plain synchronous connection to an OpenD for a tool that asks what the
// SDK has no call for (the global state, the account lists): it connects,
// says InitConnect, then asks one request at a time and waits for its
// reply, passing over any push that arrives meanwhile.
//
// Every failure throws std::runtime_error with one text naming host:port.
// One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "InitConnect.pb.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/transport.h"

namespace probe {

class OpendClient {
 public:
  // Connects to host:port (a name or a numeric address) and says
  // InitConnect as `client_id`; each step waits at most `limit`.
  OpendClient(const std::string& host, int port, const std::string& client_id,
              std::chrono::milliseconds limit);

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
  [[noreturn]] void fail(const std::string& what) const;

  const std::string peer_;
  const std::chrono::milliseconds limit_;
  opend::Fd sock_;
  opend::WakePipe never_;  // wait_readable_until wants one; nothing pokes it
  opend::PacketReader reader_;
  uint32_t serial_ = 0;
  InitConnect::S2C init_;
};

}  // namespace probe
