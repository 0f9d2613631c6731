// SPDX-License-Identifier: Apache-2.0
// Clients that break the broker's rules on purpose, over real sockets: a
// serial that does not increase, and clients that pipeline requests or
// pings and read nothing, whose replies must stay bounded in memory
// without being lost.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "GetGlobalState.pb.h"
#include "server_test_support.h"
#include "websocket_test_client.h"

namespace sim_broker {
namespace {

using namespace server_test;
using namespace std::chrono_literals;

// The process's resident memory, which holds what the broker keeps for its
// clients (what the kernel buffers for them is not in it).
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// AddressSanitizer's quarantine keeps freed memory resident by design, and
// ThreadSanitizer's shadow grows with every byte the program touches.
bool resident_memory_tells_growth() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

std::string global_state_body() {
  GetGlobalState::Request r;
  r.mutable_c2s()->set_userid(0);
  return r.SerializeAsString();
}

TEST_F(ServerTest, ARequestWhoseSerialDoesNotIncreaseGetsNoAnswer) {
  start();
  RawClient c(server_->port());
  c.init();
  c.send(hand_packet(1002, 5, global_state_body()));
  EXPECT_EQ(c.read_packet().serial, 5u);
  c.send(hand_packet(1002, 5, global_state_body()));
  c.send(hand_packet(1002, 3, global_state_body()));
  c.send(hand_packet(1002, 6, global_state_body()));
  const HandPacket next = c.read_packet();
  EXPECT_EQ(next.proto_id, 1002u);
  EXPECT_EQ(next.serial, 6u) << "the two before it got no answer";
  EXPECT_TRUE(printed("ignored GetGlobalState with serial 5: serials must increase on a "
                      "connection (the last was 5)"))
      << all_lines();
  EXPECT_EQ(count(": ignored GetGlobalState with serial"), 2u);
}

// Two clients send 600 first pages each (72 MB of replies each) and read
// nothing: the broker answers only as fast as they read, holding a few MiB
// for each; a client that then reads gets every reply, in order.
TEST_F(ServerTest, AClientThatPipelinesAndReadsNothingIsAnsweredAsFastAsItReads) {
  constexpr uint32_t kPages = 600;
  start({}, false);
  const std::string body = full_history_page_body("MHImain");
  std::vector<std::unique_ptr<RawClient>> clients;
  const size_t resident_before = resident_bytes();
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<RawClient>(server_->port(), 4096));
    clients.back()->init();
    std::string requests;
    for (uint32_t k = 0; k < kPages; ++k) requests += hand_packet(3103, 2 + k, body);
    clients.back()->send(requests);
  }
  // What the broker would make of all the requests if it read on.
  std::this_thread::sleep_for(1500ms);
  const size_t answered = count(": history HK.MHImain K_DAY");
  EXPECT_LT(answered, kPages / 2) << "of " << 2 * kPages << " pages";
  if (resident_memory_tells_growth()) {
    EXPECT_LT(resident_bytes() - std::min(resident_before, resident_bytes()), size_t{48} << 20);
  }
  for (uint32_t k = 0; k < kPages; ++k) {
    const HandPacket reply = clients[0]->read_packet();
    ASSERT_EQ(reply.proto_id, 3103u);
    ASSERT_EQ(reply.serial, 2 + k);
  }
  EXPECT_EQ(count("closed: the client stopped reading"), 0u) << all_lines();
}

// Pongs count as replies: a client that pings and reads nothing has its
// pings left unread once a few MiB of pongs wait, and is dropped when they
// have waited the write limit.
TEST_F(ServerTest, AClientThatPingsAndReadsNothingIsBoundedAndDropped) {
  ServerOptions options;
  options.connection.write_limit = 1s;
  start(options, true, WebSocketSide{0, "the key", {}});
  ws_test::WsClient c(*server_->websocket_port());
  ASSERT_EQ(c.log_in("the key").error, 0);
  const size_t resident_before = resident_bytes();
  const std::string ping = ws_test::masked_frame(0x89, std::string(125, 'p'));
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += ping;
  // 400,000 pings (52 MB of pongs) unless the broker stops taking them.
  for (int i = 0; i < 400 && c.offer(burst); ++i) {
  }
  EXPECT_TRUE(printed("closed: the client stopped reading: nothing it was sent taken for 1000 ms"))
      << all_lines();
  if (resident_memory_tells_growth()) {
    EXPECT_LT(resident_bytes() - std::min(resident_before, resident_bytes()), size_t{24} << 20);
  }
}

}  // namespace
}  // namespace sim_broker
