// SPDX-License-Identifier: Apache-2.0
// The sending half of one client connection, whichever side it serves:
// post() writes straight to the socket when nothing is queued (no thread
// hand-off on the push path) and queues the rest for the writer thread
// that runs write_loop(). The client's reader asks wait_for_room() before
// it takes the next request, so that the bytes held for a client that
// pipelines requests and does not read stay bounded. A client that stops
// reading (max_queued bytes waiting, or bytes posted write_limit ago and
// still not taken by the socket) is reported once through `on_failure`;
// close() then shuts the socket down, so the client sees the end of the
// stream, and frees the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sim_broker {

class Outlet {
 public:
  using Clock = std::chrono::steady_clock;

  // `socket` stays owned by the caller and open while the outlet is used.
  // `on_failure` gets the reason the client is to be dropped; it runs on
  // the posting or the writer thread, with no lock of the outlet held.
  Outlet(int socket, size_t max_queued, Clock::duration write_limit,
         std::function<void(const std::string&)> on_failure);
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  // Sends or queues `bytes`; nothing once closed. Any thread; never blocks
  // on the socket.
  void post(std::string_view bytes);

  // Blocks while more than `bytes` wait to be sent, until close(). True
  // when there is room, false once closed. The reader thread.
  bool wait_for_room(size_t bytes);

  // Sends `last` if the socket takes it at once and nothing is waiting
  // before it (a farewell the client may miss), then no more writes: the
  // socket is shut down and the queue freed. True for the call that
  // closed it. Any thread.
  bool close(std::string_view last = {});

  // The writer thread: sends what is queued until close(). Once.
  void write_loop();

  // The bytes waiting to be sent, those the writer holds included. Any
  // thread.
  size_t waiting() const;
  // The bytes the queue has taken from the heap, or an empty text's
  // capacity when it holds none (once closed, always). Any thread.
  size_t queue_capacity() const;

 private:
  // When bytes up to `end` (counted over every byte queued) were posted.
  struct Posted {
    uint64_t end;
    Clock::time_point at;
  };

  // Sends `bytes` until all are sent, the oldest of them waited
  // write_limit_, or the socket fails; the reason the client is dropped,
  // or none. Called without the lock.
  std::optional<std::string> send_batch(std::string_view bytes);
  // Counts `n` more queued bytes as sent; the deadline of what is left.
  Clock::time_point sent(size_t n);

  const int socket_;
  const size_t max_queued_;
  const Clock::duration write_limit_;
  const std::function<void(const std::string&)> on_failure_;

  mutable std::mutex mu_;
  std::condition_variable cv_;       // the writer: bytes or the close
  std::condition_variable room_;     // the reader: bytes sent or the close
  std::string queued_;
  std::deque<Posted> posted_;        // what waits, oldest first
  uint64_t queued_total_ = 0;        // every byte ever queued
  uint64_t sent_total_ = 0;          // of those, the ones the socket took
  bool writing_ = false;             // the writer holds bytes taken from queued_
  bool closed_ = false;
};

}  // namespace sim_broker
