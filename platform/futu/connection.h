// One context's connection to the broker: the socket, the receiving thread,
// the requests waiting for their replies and the push handlers.
//
// The receiving thread matches each REPLY to its waiting request by sequence
// number and hands each PUSH, raw, to the handler registered for its kind;
// pushes that arrive before start() are kept (up to kMaxEarlyPushes) and
// handed over first once start() is called. A handler's exception is printed
// as one line and the thread goes on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "futu/context.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "futu_wire/codec.h"

namespace futu::detail {

class Connection {
 public:
  static constexpr size_t kMaxEarlyPushes = 100000;

  // Caller's thread. Connects to `args` within request_timeout() and
  // announces itself as `context_kind`. A failure to connect is not thrown:
  // it is kept, and every request answers with it.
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

  // Any thread, any number at once. Sends the request and waits for its
  // reply at most request_timeout(); a reply with RET_ERROR and a text when
  // the time runs out, there is no connection, or it is lost or closed.
  futu_wire::Reply request(std::string_view operation, futu_wire::Arguments args);

 private:
  struct Core;

  std::shared_ptr<Core> core_;
  std::thread receiver_;
};

}  // namespace futu::detail
