// SPDX-License-Identifier: Apache-2.0
// The broker process's network side, driven over real sockets with packets
// laid out by hand from the protocol's header table (not with the shared
// packet codec), and the ways a hostile client gets dropped.
#include "server.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "Qot_Sub.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "server_test_support.h"
#include "websocket_test_client.h"

namespace sim_broker {
namespace {

using namespace server_test;

TEST_F(ServerTest, RepliesAndPushesMatchTheHeaderLaidOutByHand) {
  start();
  RawClient c(server_->port());
  ASSERT_TRUE(c.connected());
  HandPacket init = c.init();
  EXPECT_EQ(init.proto_id, 1001u);
  EXPECT_EQ(init.serial, 1u);
  InitConnect::Response reply;
  ASSERT_TRUE(reply.ParseFromString(init.body)) << reply.InitializationErrorString();
  EXPECT_EQ(reply.rettype(), 0);
  EXPECT_GT(reply.s2c().connid(), 0u);

  Qot_Sub::Request sub;
  Qot_Common::Security* s = sub.mutable_c2s()->add_securitylist();
  s->set_market(1);
  s->set_code("00700");
  sub.mutable_c2s()->add_subtypelist(1);  // Basic
  sub.mutable_c2s()->set_issuborunsub(true);
  sub.mutable_c2s()->set_isregorunregpush(true);
  c.send(hand_packet(3001, 2, sub.SerializeAsString()));
  HandPacket answered = c.read_packet();
  EXPECT_EQ(answered.proto_id, 3001u);
  EXPECT_EQ(answered.serial, 2u);
  HandPacket push = c.read_packet();
  EXPECT_EQ(push.proto_id, 3005u);
  EXPECT_EQ(push.serial, 0u);
  Qot_UpdateBasicQot::Response quote;
  ASSERT_TRUE(quote.ParseFromString(push.body)) << quote.InitializationErrorString();
  EXPECT_EQ(quote.s2c().basicqotlist(0).security().code(), "00700");
}

TEST_F(ServerTest, AConnectionThatBreaksTheProtocolSeesTheEndOfItsStreamAndTheDropIsLogged) {
  start(ServerOptions{64, {std::chrono::milliseconds(300)}, {}});
  std::string bad_sha1 = hand_packet(1004, 2, "\x0a\x02\x08\x01");
  bad_sha1[20] = static_cast<char>(bad_sha1[20] ^ 1);
  std::string past_the_limit = hand_packet(1001, 1, "");
  put_u32(past_the_limit, 12, 0xffffffffu);
  struct Case {
    const char* what;
    bool init_first;
    std::string bytes;
    const char* logged;
  };
  const Case cases[] = {
      {"silence", false, "", "closed: no InitConnect within 300 ms"},
      {"another protocol first", false, hand_packet(1004, 1, "\x0a\x02\x08\x01"),
       "closed: InitConnect must come first, not KeepAlive"},
      {"no packet at all", false, std::string(44, 'x'),
       "closed: packet does not start with \"FT\""},
      {"a WebSocket client at the API port", false,
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n" + std::string(40, ' '),
       "closed: an HTTP request came to the API port, which speaks OpenD's TCP protocol: a "
       "WebSocket client (the JavaScript API) connects to the port the broker serves with "
       "--websocket-port N"},
      {"a body that does not match its SHA1", true, bad_sha1,
       "(protocol 1004) does not match its header"},
      {"a malformed InitConnect", false, hand_packet(1001, 1, "\x12\x01x"),
       "closed: InitConnect request lacks the required c2s"},
      // Refused on its header alone: nothing is set aside for the body.
      {"a length past the packet limit", false, past_the_limit,
       "closed: packet of protocol 1001 declares 4294967295 body bytes, over the limit of "
       "1048576"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawClient c(server_->port());
    ASSERT_TRUE(c.connected());
    if (k.init_first) c.init();
    if (!k.bytes.empty()) c.send(k.bytes);
    EXPECT_TRUE(c.reaches_end());
    EXPECT_TRUE(printed(k.logged)) << all_lines();
  }
  auto quitter = std::make_unique<RawClient>(server_->port());
  quitter->init();
  quitter.reset();
  EXPECT_TRUE(printed("closed: the client closed the connection")) << all_lines();
}

// OpenD's heartbeat rule, and a restart that forgets the connections (and
// the unlock) while the broker goes on.
TEST_F(ServerTest, ASilentConnectionIsDroppedAndARestartDropsEveryConnectionForAWhile) {
  ServerOptions options;
  options.connection.keepalive_timeout = std::chrono::milliseconds(300);
  start(options);
  RawClient silent(server_->port());
  silent.init();
  EXPECT_TRUE(silent.reaches_end());
  EXPECT_TRUE(printed("closed: nothing received for 300 ms (no KeepAlive)")) << all_lines();

  RawClient open(server_->port());
  EXPECT_EQ(open.init().proto_id, 1001u);
  server_->restart(std::chrono::milliseconds(60000));
  EXPECT_TRUE(open.reaches_end());
  EXPECT_TRUE(printed("closed: the broker restarts")) << all_lines();
  RawClient early(server_->port());
  EXPECT_TRUE(early.reaches_end());
  EXPECT_TRUE(printed("refused: the broker is restarting")) << all_lines();
}

TEST_F(ServerTest, ConnectionsPastTheLimitAreClosedAtOnceAndAClosedOneMakesRoom) {
  start(ServerOptions{2, {}, {}});
  auto a = std::make_unique<RawClient>(server_->port());
  RawClient b(server_->port());
  EXPECT_EQ(a->init().proto_id, 1001u);
  EXPECT_EQ(b.init().proto_id, 1001u);
  RawClient third(server_->port());
  EXPECT_TRUE(third.reaches_end());
  EXPECT_TRUE(printed("refused: 2 connections are open, the most allowed")) << all_lines();
  a.reset();
  ASSERT_TRUE(printed("closed: the client closed the connection"));
  // The server forgets the closed connection on its own; a new one is
  // served as soon as it has.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    RawClient next(server_->port());
    served = next.init().proto_id == 1001u;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

TEST_F(ServerTest, TheApiPortAndTheWebSocketPortShareOneBoundOfConnections) {
  start(ServerOptions{2, {}, {}}, true, WebSocketSide{0, "the key", {}});
  RawClient api(server_->port());
  ws_test::WsClient websocket(*server_->websocket_port());
  EXPECT_EQ(api.init().proto_id, 1001u);
  EXPECT_EQ(websocket.log_in("the key").error, 0);
  RawClient third_api(server_->port());
  EXPECT_TRUE(third_api.reaches_end());
  ws_test::WsClient third_websocket(*server_->websocket_port());
  EXPECT_TRUE(third_websocket.read_to_end());
  // The refusal is printed before the refused socket is closed.
  const std::string refused = " refused: 2 connections are open, the most allowed";
  EXPECT_EQ(count(refused), 2u) << all_lines();
  EXPECT_EQ(count("websocket connection from 127.0.0.1:"), 1u) << all_lines();
}

// Each connection reads on its own thread: one that stops half-way through
// a packet holds up no other.
TEST_F(ServerTest, AClientHalfWayThroughAPacketHoldsUpNoOther) {
  start();
  RawClient stalled(server_->port());
  stalled.init();
  const std::string whole = hand_packet(1004, 2, std::string(60000, '\0'));
  stalled.send(whole.substr(0, 44 + 100));
  RawClient other(server_->port());
  EXPECT_EQ(other.init().proto_id, 1001u);
  other.send(hand_packet(1002, 2, "\x0a\x02\x08\x00"));  // GetGlobalState, userID 0
  const HandPacket state = other.read_packet();
  EXPECT_EQ(state.proto_id, 1002u);
  EXPECT_EQ(state.serial, 2u);
}

TEST_F(ServerTest, AClientThatStopsReadingIsDroppedAndSeesTheEndOnceItReadsAgain) {
  ServerOptions options;
  options.connection.max_queued = 256 * 1024;
  start(options, false);
  RawClient c(server_->port(), 4096);
  c.init();
  const std::string page = full_history_page_body("MHImain");
  // Far more replies than the socket buffers and the queue hold.
  std::string requests;
  for (uint32_t i = 0; i < 400; ++i) requests += hand_packet(3103, 2 + i, page);
  for (size_t at = 0; at < requests.size(); at += 65536) c.send(requests.substr(at, 65536));
  EXPECT_TRUE(printed("closed: the client stopped reading: over 262144 bytes waiting"))
      << all_lines();
  EXPECT_TRUE(c.reaches_end());
}

// A lower limit of open descriptors for the test process, restored as it
// goes.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// A connection the process has no descriptor for waits in the listener,
// said once, and is served as soon as descriptors come free.
TEST_F(ServerTest, ConnectionsWaitWhileTheProcessHasNoDescriptorLeft) {
#ifdef __SANITIZE_ADDRESS__
  // UndefinedBehaviorSanitizer, which comes with it here, opens a pipe to
  // check memory: with no descriptor left its own checks fail.
  GTEST_SKIP() << "the sanitizer's checks need descriptors of their own";
#endif
  start(ServerOptions{100, {}, {}});
  std::vector<std::unique_ptr<RawClient>> clients;
  {
    size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      ++open;
    }
    // Each client takes a descriptor here and one for the server's side:
    // with an odd number free, once the clients have taken what is left
    // at least one of them waits with none for the server.
    DescriptorLimit limit(open + 7);
    for (int i = 0; i < 8; ++i) {
      auto client = std::make_unique<RawClient>(server_->port());
      if (!client->connected()) break;
      clients.push_back(std::move(client));
    }
    EXPECT_TRUE(printed("connections wait to be accepted: the process has no file descriptor left"))
        << all_lines();
  }
  ASSERT_FALSE(clients.empty());
  EXPECT_EQ(clients.back()->init().proto_id, 1001u) << all_lines();
  EXPECT_EQ(count("no file descriptor left"), 1u);
}

}  // namespace
}  // namespace sim_broker
