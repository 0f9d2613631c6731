// SPDX-License-Identifier: Apache-2.0
// The sending half of one client connection, whichever side it serves:
// post() writes straight to the socket when nothing is queued (no thread
// hand-off on the push path) and queues the rest for the writer thread
// that runs write_loop(). A client that stops reading (max_queued bytes
// waiting, or a write without progress for kWriteLimit) is reported once
// through `on_failure`; close() then shuts the socket down, so the client
// sees the end of the stream, and frees the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace sim_broker {

class Outlet {
 public:
  static constexpr std::chrono::seconds kWriteLimit{10};

  // `socket` stays owned by the caller and open while the outlet is used.
  // `on_failure` gets the reason the client is to be dropped; it runs on
  // the posting or the writer thread, with no lock of the outlet held.
  Outlet(int socket, size_t max_queued, std::function<void(const std::string&)> on_failure);
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  // Sends or queues `bytes`; nothing once closed. Any thread; never blocks
  // on the socket.
  void post(std::string_view bytes);

  // Sends `last` if the socket takes it at once and nothing is waiting
  // before it (a farewell the client may miss), then no more writes: the
  // socket is shut down and the queue freed. True for the call that
  // closed it. Any thread.
  bool close(std::string_view last = {});

  // The writer thread: sends what is queued until close(). Once.
  void write_loop();

  // The bytes the queue has taken from the heap, or an empty text's
  // capacity when it holds none (once closed, always). Any thread.
  size_t queue_capacity() const;

 private:
  const int socket_;
  const size_t max_queued_;
  const std::function<void(const std::string&)> on_failure_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string queued_;
  bool writing_ = false;  // the writer holds bytes taken from queued_
  bool closed_ = false;
};

}  // namespace sim_broker
