// SPDX-License-Identifier: Apache-2.0
// One context's connection to OpenD: the socket, its first steps
// (InitConnect), the receiving thread, the requests waiting for their
// replies and the push handlers (docs/opend-protocol.md).
//
// The receiving thread reads every packet. A reply goes to the request
// waiting for its serial number, if the protocol id matches too; a push of
// a protocol the context registered for goes, raw, to the handler of its
// kind, a quote push once per security it carries; everything else is
// dropped. Pushes that arrive before start(), or while a handler is inside
// a request of its own (see futu/handlers.h), are kept (within the bounds
// of push_queue.h) and handed over later, in order. KeepAlive goes out
// from the same thread, between reads. A handler's exception is printed as
// one line and the thread goes on.
//
// A connection lost after it was opened (closed or reset by OpenD, a
// packet that cannot be read, no byte for three keep-alive intervals) is
// made again from the same thread, unless FUTU_SDK_RECONNECT=0: each
// attempt after a backoff (reconnection.h), a new InitConnect, then the
// context's Restorer on the receiving thread, whose requests alone go out
// while every other request answers the outage at once. One line is
// printed when the connection is lost, for failed attempts (reconnection.h)
// and when it is restored.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Common.pb.h"
#include "futu/context.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "request_table.h"

namespace futu::detail {

// The kind of push a packet of protocol `proto_id` is, or none for a
// reply. Pure; any thread.
std::optional<PushKind> push_kind_of(uint32_t proto_id);

class Connection;

// What a context sets up again on a new connection, and what it needs to
// see of the pushes for that.
class Restorer {
 public:
  virtual ~Restorer() = default;
  // Receiving thread, after each new InitConnect and before any push of
  // the new connection reaches a handler: sets up again through
  // `connection.request()`, and may hand pushes over through
  // deliver_now(). What it did, in a few words ("subscribed 2 codes"), or
  // throws std::runtime_error with why it could not: the connection is then
  // dropped and tried again.
  virtual std::string restore(Connection& connection) = 0;
  // Receiving thread: each ORDER and DEAL push just before its handler
  // gets it (whether or not one is registered).
  virtual void delivered(PushKind kind, std::string_view body) = 0;
};

class Connection {
 public:
  // Caller's thread. Connects to `args` and says InitConnect, within
  // request_timeout() together, announcing itself as "futu-sdk-KIND-PID-N".
  // A failure is not thrown: it is kept, and every request answers it.
  Connection(const ConnectArgs& args, std::string_view context_kind);
  // Closes.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread. Replaces the handler of the same kind; RET_ERROR for none.
  RetCode set_handler(std::shared_ptr<PushHandler> handler);

  // Any thread. Lets pushes reach the handlers, the kept ones first.
  RetCode start();

  // Any thread. Fails waiting and later requests, stops the receiving
  // thread and joins it (on the receiving thread itself it only stops it).
  // Idempotent.
  void close();

  // Any thread. From now on pushes of `kind` are handed over rather than
  // dropped: called just before the request that registers for them.
  void accept_pushes(PushKind kind);

  // Any thread, any number at once; a push handler of this context too.
  // Sends `request` as protocol `proto_id` and waits for its reply at most
  // request_timeout(). `packet_id`, a field of `request`, is filled with
  // the connection's id and the packet's serial number. The failure text
  // says why when the time runs out, there is no connection, or it is
  // lost or closed.
  Answer request(uint32_t proto_id, google::protobuf::Message& request,
                 Common::PacketID* packet_id = nullptr);

  // "host:port".
  const std::string& peer() const;

  // Any thread; before start(). What this connection sets up again when it
  // is made anew; without one it is restored bare.
  void set_restorer(std::shared_ptr<Restorer> restorer);

  // Receiving thread, from a Restorer: hands `body` over as a push of
  // `kind`, the pushes kept so far first.
  void deliver_now(PushKind kind, std::string_view body);

  // Any thread.
  ConnectionState state() const;

  // Tests only, before any request: the next packet takes serial `serial`,
  // as if every one before it had been sent on this connection.
  void skip_serials_to(uint32_t serial);

 private:
  struct Core;

  std::shared_ptr<Core> core_;
  std::thread receiver_;
};

}  // namespace futu::detail
