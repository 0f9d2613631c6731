// SPDX-License-Identifier: Apache-2.0
// The sending half of a connection over a socket pair: what the socket
// does not take at once waits for the writer thread; a reader waits for
// room; a client that stops reading is reported, counted from when the
// bytes waiting were posted; closing ends the client's stream and frees
// the queue.
#include "outlet.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "futu_opend/transport.h"

namespace sim_broker {
namespace {

using namespace std::chrono_literals;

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

  // Exactly `n` bytes the client reads (fewer if its stream ends first).
  std::string read_exactly(size_t n) {
    std::string got(n, '\0');
    size_t at = 0;
    while (at < n) {
      const ssize_t r = ::recv(client_.get(), got.data() + at, n - at, 0);
      if (r <= 0) break;
      at += static_cast<size_t>(r);
    }
    got.resize(at);
    return got;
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
  Outlet outlet(server_.get(), 64u << 20, 10s, [](const std::string&) { ADD_FAILURE(); });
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
  Outlet outlet(server_.get(), kMaxQueued, 10s, [&](const std::string& why) {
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

// A reader that waits for room goes on once the writer has sent enough,
// and at once when the outlet closes.
TEST_F(OutletTest, AReaderWaitsForRoomUntilTheBytesHaveGoneOut) {
  Outlet outlet(server_.get(), 64u << 20, 10s, [](const std::string&) { ADD_FAILURE(); });
  outlet.post(std::string(4u << 20, 'x'));
  std::thread writer([&] { outlet.write_loop(); });
  auto room = std::async(std::launch::async, [&] { return outlet.wait_for_room(64u << 10); });
  EXPECT_EQ(room.wait_for(100ms), std::future_status::timeout) << "room before anything was read";
  EXPECT_EQ(read_exactly(4u << 20).size(), 4u << 20);
  EXPECT_TRUE(room.get());
  auto closed = std::async(std::launch::async, [&] {
    outlet.post(std::string(4u << 20, 'y'));
    return outlet.wait_for_room(0);
  });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  outlet.close();
  EXPECT_FALSE(closed.get());
  writer.join();
}

// The time a client has to take what it is sent runs from when each byte
// was posted, not from when the writer got to it: bytes that waited behind
// a batch the client took slowly have no more time than the rest.
TEST_F(OutletTest, AClientIsDroppedWhenBytesWaitedTheLimitSinceTheyWerePosted) {
  constexpr auto kLimit = 1000ms;
  constexpr size_t kPart = 1u << 20;  // far more than a socket buffers
  std::promise<std::chrono::steady_clock::time_point> dropped;
  Outlet* closing = nullptr;
  Outlet outlet(server_.get(), 64u << 20, kLimit, [&](const std::string& why) {
    dropped.set_value(std::chrono::steady_clock::now());
    EXPECT_EQ(why, "the client stopped reading: nothing it was sent taken for 1000 ms");
    closing->close();
  });
  closing = &outlet;
  std::thread writer([&] { outlet.write_loop(); });
  const auto start = std::chrono::steady_clock::now();
  outlet.post(std::string(kPart, 'a'));
  std::this_thread::sleep_until(start + kLimit / 10);
  const auto second_posted = std::chrono::steady_clock::now();
  outlet.post(std::string(kPart, 'b'));
  // The client takes the first part late, within its time, then nothing.
  std::this_thread::sleep_until(start + kLimit * 7 / 10);
  EXPECT_EQ(read_exactly(kPart), std::string(kPart, 'a'));
  const auto at = dropped.get_future().get();
  writer.join();
  EXPECT_GE(at - second_posted, kLimit);
  // Not the limit again from when the writer began on the second part.
  EXPECT_LT(at - second_posted, kLimit * 14 / 10);
}

}  // namespace
}  // namespace sim_broker
