// SPDX-License-Identifier: Apache-2.0
// The sending half of a connection over a socket pair: what the socket
// does not take at once waits for the writer thread; a client that stops
// reading is reported; closing ends the client's stream and frees the
// queue.
#include "outlet.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "futu_opend/transport.h"

namespace sim_broker {
namespace {

class OutletTest : public ::testing::Test {
 protected:
  OutletTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server_ = opend::Fd(fds[0]);
    client_ = opend::Fd(fds[1]);
    opend::prepare_socket(server_.get());
    timeval patience{10, 0};
    ::setsockopt(client_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  // What the client reads until its stream ends (or ten seconds pass).
  std::string read_to_end() {
    std::string got;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(client_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return got;
      got.append(chunk, static_cast<size_t>(n));
    }
  }

  std::vector<std::string> failures() {
    std::lock_guard lock(mu_);
    return failures_;
  }

  opend::Fd server_;
  opend::Fd client_;
  std::mutex mu_;
  std::vector<std::string> failures_;
};

TEST_F(OutletTest, WhatTheSocketDoesNotTakeAtOnceTheWriterSendsInOrder) {
  Outlet outlet(server_.get(), 64u << 20, [](const std::string&) { ADD_FAILURE(); });
  std::string sent;
  for (char c = 'a'; c <= 'h'; ++c) {
    const std::string part(1u << 20, c);  // far more than a socket buffers
    outlet.post(part);
    sent += part;
  }
  EXPECT_GT(outlet.queue_capacity(), std::string().capacity()) << "nothing waited";
  std::thread writer([&] { outlet.write_loop(); });
  std::string got;
  char chunk[65536];
  while (got.size() < sent.size()) {
    const ssize_t n = ::recv(client_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or out of order";
  EXPECT_TRUE(outlet.close());
  writer.join();
  EXPECT_EQ(read_to_end(), "");
}

// As a connection does, the failure closes the outlet: the client sees the
// end of its stream once it has read what its socket holds, the queue is
// freed at once, and nothing posted later goes out.
TEST_F(OutletTest, AClientThatStopsReadingIsReportedOnceAndClosingFreesItsQueue) {
  constexpr size_t kMaxQueued = 1u << 20;
  Outlet* closing = nullptr;
  Outlet outlet(server_.get(), kMaxQueued, [&](const std::string& why) {
    {
      std::lock_guard lock(mu_);
      failures_.push_back(why);
    }
    closing->close();
  });
  closing = &outlet;
  std::thread writer([&] { outlet.write_loop(); });
  const std::string part(256u << 10, 'x');
  // More than the socket takes: the writer takes the rest and waits on it.
  outlet.post(std::string(kMaxQueued, 'x'));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (outlet.queue_capacity() > std::string().capacity() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  for (int i = 1; i < 64; ++i) outlet.post(part);
  EXPECT_LE(outlet.queue_capacity(), std::string().capacity());
  EXPECT_FALSE(outlet.close()) << "closed once only";
  // The writer's write, cut short by the close, is no second report.
  writer.join();
  EXPECT_EQ(failures(), std::vector<std::string>{"the client stopped reading: over 1048576 "
                                                 "bytes waiting"});
  const std::string got = read_to_end();
  EXPECT_LT(got.size(), kMaxQueued + 63 * part.size());
  EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace sim_broker
