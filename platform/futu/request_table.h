// SPDX-License-Identifier: Apache-2.0
// The requests of one connection that wait for their replies, by serial
// number, and the failure that answers them all once the link cannot
// deliver a reply any more.
//
// A reply is kept for its request only when the protocol id matches too,
// and only the first time. Every entry added is removed by the one settle()
// or wait() that answers it. A failure answers the requests waiting then
// for good, even when a new connection reopens the table afterwards.
//
// Any thread, unless a function says otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "futu_opend/transport.h"

namespace futu::detail {

// The broker's answer to one request: the body of its reply, or why there
// is none.
struct Answer {
  std::string failure;  // empty when `body` holds the reply
  std::string body;
};

class RequestTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the request sent as `serial` for `proto_id`. `waker`, when
  // given, is poked as its answer comes: a thread that waits for it while
  // reading a connection of its own waits in that connection's poll.
  void add(uint32_t serial, uint32_t proto_id, const opend::WakePipe* waker = nullptr);
  // Receiving thread. Keeps `body` for the request of `serial` if it asked
  // for `proto_id` and has no reply yet; otherwise the reply is dropped.
  void reply(uint32_t serial, uint32_t proto_id, std::string_view body);
  // Answers every waiting and later request with `text`, unless a failure
  // is recorded already; whether this call recorded it.
  bool fail(std::string text);
  // Records `text` as the failure for good (close()): it replaces any other,
  // and reopen() no longer clears it.
  void close(std::string text);
  // A new connection: later requests can succeed again, unless the table
  // was closed; whether it was reopened. Receiving thread.
  bool reopen();
  // Whether a failure is recorded. Never takes the lock: the receiving
  // thread asks after every packet.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The failure recorded, empty while requests can succeed.
  std::string failure() const;

  // The answer of `serial` once it is settled (its reply came, the table
  // failed, or `deadline` passed, which gives "request timed out after
  // <limit> ms"), its entry removed; none before.
  std::optional<Answer> settle(uint32_t serial, Clock::time_point deadline,
                               std::chrono::milliseconds limit);
  // Waits for the answer of `serial` until it is settled, asking for it
  // for `spin` before sleeping on it.
  Answer wait(uint32_t serial, Clock::time_point deadline, std::chrono::milliseconds limit,
              std::chrono::microseconds spin);

 private:
  struct Slot {
    uint32_t proto_id;
    const opend::WakePipe* waker;
    bool arrived = false;
    std::string body;
    std::string failure;  // the failure that answered it, if one did
    // Its reply came, or a failure answered it.
    bool settled() const { return arrived || !failure.empty(); }
  };

  std::optional<Answer> settle_locked(uint32_t serial, Clock::time_point deadline,
                                      std::chrono::milliseconds limit);
  // Answers every request waiting now with failure_ and wakes them.
  void fail_waiting_locked();

  mutable std::mutex mu_;
  std::condition_variable replied_;
  std::string failure_;
  std::atomic<bool> failed_{false};  // set once failure_ is
  bool closed_ = false;
  std::unordered_map<uint32_t, Slot> waiting_;
};

}  // namespace futu::detail
