// SPDX-License-Identifier: Apache-2.0
// The broker's WebSocket side over real sockets, with a client laid out by
// hand: a logged-in client served as on the API port, and every way a
// client that breaks the rules is dropped (one line, its close frame, the
// end of its stream) while a logged-in client goes on being served.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "GetGlobalState.pb.h"
#include "InitWebSocket.pb.h"
#include "Qot_Sub.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "futu_opend/digest.h"
#include "server.h"
#include "websocket_test_client.h"

namespace sim_broker {
namespace {

using ws_test::masked_frame;
using ws_test::Reply;
using ws_test::request_message;
using ws_test::upgrade_request;
using ws_test::WsClient;

// Runs a real Server on ports given as 0 and read back, and judges its WebSocket side by what
// WsClient receives and by the lines it logs. Each test has its own server, started in the
// fixture's constructor and stopped in its destructor. Lines collects the log under a mutex, as
// the server may print while a test reads. A client can see its stream end before the matching
// line is there, so tests wait for a line rather than look once.
constexpr const char* kKey = "the key";
constexpr auto kLimit = std::chrono::seconds(10);
// Close codes, as RFC 6455 numbers them.
constexpr uint16_t kProtocolError = 1002, kUnsupportedData = 1003, kPolicyViolation = 1008,
                   kTooBig = 1009;

std::string global_state_body() {
  GetGlobalState::Request r;
  r.mutable_c2s()->set_userid(0);
  return r.SerializeAsString();
}

// The lines the server printed, safe to read while it runs.
class Lines {
 public:
  // The function returned keeps a pointer to this object, so the Lines must outlive whatever
  // prints through it.
  EventLog sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  // How many lines hold `text`.
  size_t count(const std::string& text) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  // True once `n` lines hold `text`; false after kLimit.
  bool wait_for(const std::string& text, size_t n = 1) {
    // Polls, and holds the mutex only inside count(), so the sink can add lines between two looks.
    // Lines are never removed, so a count once reached stays reached.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (count(text) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The last line holding `text`, or "".
  std::string last(const std::string& text) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(lines_.rbegin(), lines_.rend(),
                           [&](const auto& l) { return l.find(text) != std::string::npos; });
    return it == lines_.rend() ? "" : *it;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class WebSocketServerTest : public ::testing::Test {
 protected:
  WebSocketServerTest() {
    ServerOptions options;
    // Short, so that the tests of silent clients end soon. The same limit holds for the other
    // clients here: each has 300 ms to log in.
    options.connection.init_limit = std::chrono::milliseconds(300);
    server_ = std::make_unique<Server>(broker_, "127.0.0.1", 0, lines_.sink(), options,
                                       WebSocketSide{0, kKey, {"https://app.example"}});
    server_->start(100.0);
  }
  // Stops the server while the broker and the lines it was given still exist.
  ~WebSocketServerTest() override { server_->stop(); }

  int port() const { return *server_->websocket_port(); }

  // The order of these members matters: the server is built from the first two, and being declared
  // last it is destroyed first.
  Broker broker_{default_instruments(), BrokerOptions{}, EventLog(), Now::read()};
  Lines lines_;
  std::unique_ptr<Server> server_;
};

TEST_F(WebSocketServerTest, ALoggedInClientIsServedAsOnTheApiPort) {
  WsClient c(port());
  // A serial with a bit above the low 32: cut to 32 bits it would come back as 1.
  const Reply login = c.log_in(kKey, 0x100000001ull);
  EXPECT_EQ(login.command, 1u);
  EXPECT_EQ(login.serial, 0x100000001ull);
  EXPECT_EQ(login.error, 0);
  InitWebSocket::Response welcome;
  ASSERT_TRUE(welcome.ParseFromString(login.body));
  EXPECT_EQ(welcome.rettype(), 0);
  EXPECT_GT(welcome.s2c().connid(), 0u);

  // A serial past 32 bits comes back whole, though the broker keeps 32.
  const Reply state = c.call(1002, 0x200000002ull, global_state_body());
  EXPECT_EQ(state.serial, 0x200000002ull);
  GetGlobalState::Response global;
  ASSERT_TRUE(global.ParseFromString(state.body));
  EXPECT_EQ(global.rettype(), 0);
  // The same connection id in both answers shows that the broker takes the login and the later
  // request as one connection.
  EXPECT_EQ(global.s2c().connid(), welcome.s2c().connid());

  // 0x89 is a ping with FIN set and 0x8a the pong, which must repeat the ping's payload. It goes
  // out before the subscription, so no quote push can come ahead of the pong.
  c.send(masked_frame(0x89, "are you there"));
  std::optional<ws_test::ServerFrame> pong = c.read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, 0x8a);
  EXPECT_EQ(pong->payload, "are you there");

  Qot_Sub::Request sub;
  Qot_Common::Security* s = sub.mutable_c2s()->add_securitylist();
  s->set_market(1);
  s->set_code("00700");
  sub.mutable_c2s()->add_subtypelist(1);  // Basic
  sub.mutable_c2s()->set_issuborunsub(true);
  sub.mutable_c2s()->set_isregorunregpush(true);
  // call() drops any push that comes before the reply, so the packet read next is one sent after
  // it.
  EXPECT_EQ(c.call(3001, 0x200000003ull, sub.SerializeAsString()).command, 3001u);
  std::optional<Reply> push = c.read_packet();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->command, 3005u);
  // A push answers no request and carries serial 0. Requests here use other serials, so the two
  // can't be mixed up.
  EXPECT_EQ(push->serial, 0u);
  Qot_UpdateBasicQot::Response quote;
  ASSERT_TRUE(quote.ParseFromString(push->body));
  EXPECT_EQ(quote.s2c().basicqotlist(0).security().code(), "00700");

  // The two bytes are 3 * 256 + 232 = 1000. The server answers with the same code and then ends
  // the stream; pushes still on their way are read past.
  c.send(masked_frame(0x88, "\x03\xe8"));  // close, 1000
  EXPECT_EQ(c.read_until_close(), 1000);
  EXPECT_TRUE(c.read_to_end());
  EXPECT_TRUE(lines_.wait_for("closed: the client closed the connection (code 1000)"))
      << lines_.text();
}

TEST_F(WebSocketServerTest, EachClientThatBreaksTheRulesIsDroppedWithOneLineAndTheOthersAreServed) {
  // Stays connected through the whole table and is asked again after each drop, to show that a
  // drop touches its own connection only.
  WsClient steady(port());
  ASSERT_EQ(steady.log_in(kKey).error, 0);
  // One way to break the rules: how far the client gets first, what it sends then, and what must
  // come back and be logged.
  struct Case {
    const char* what;
    enum { NOTHING, UPGRADE, LOG_IN } first;
    std::string bytes;                  // sent then
    std::optional<uint16_t> close_code;  // none: no close frame comes
    bool refusal_first;                 // a refused request's reply before the close
    const char* logged;
    const char* answered = "";          // how the last bytes before the end begin
  };
  // Well formed, an MD5 in hex like the right one, so only the comparison of keys can refuse it.
  InitWebSocket::Request wrong_key;
  wrong_key.mutable_c2s()->set_websocketkey(opend::md5_hex("not the key"));
  // Each row must cause one drop, as the loop counts on it. The two rows with a header alone send
  // 2 + 8 + 4 = 14 bytes and no payload, so the server has to refuse on the declared length
  // without waiting for the rest. 0xc2 is the binary frame 0x82 with the bit 0x40 added, and
  // "\x03\xe7" is 3 * 256 + 231 = 999.
  const Case cases[] = {
      {"silence before the upgrade", Case::NOTHING, "", std::nullopt, false,
       "closed: no login within 300 ms"},
      {"a request that is not an upgrade", Case::NOTHING, "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       std::nullopt, false, "closed: upgrade refused: no Upgrade: websocket",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"an upgrade without a Host", Case::NOTHING, upgrade_request(""), std::nullopt, false,
       "closed: upgrade refused: no Host header", "HTTP/1.1 400 Bad Request\r\n"},
      {"an upgrade from a page not served", Case::NOTHING,
       upgrade_request("Host: 127.0.0.1\r\nOrigin: https://evil.example\r\n"), std::nullopt,
       false, "closed: upgrade refused: Origin 'https://evil.example' is not served",
       "HTTP/1.1 403 Forbidden\r\n"},
      {"silence after the upgrade", Case::UPGRADE, "", kPolicyViolation, false,
       "closed: no login within 300 ms"},
      {"a frame with a reserved bit", Case::UPGRADE, masked_frame(0xc2, "x"),
       kProtocolError, false, "closed: a frame with a reserved bit set"},
      {"an unmasked frame", Case::LOG_IN, masked_frame(0x82, "x", false), kProtocolError,
       false, "closed: an unmasked frame from the client"},
      {"an oversized frame, its header alone", Case::LOG_IN,
       masked_frame(0x82, "", true, 1u << 20).substr(0, 14), kTooBig, false,
       "closed: a message of over 1048576 bytes, more than the 65556 one may hold"},
      {"a 64-bit length with its top bit set, its header alone", Case::LOG_IN,
       masked_frame(0x82, "", true, 1ull << 63).substr(0, 14), kProtocolError, false,
       "closed: a frame length with its most significant bit set"},
      {"a close code no peer may send", Case::LOG_IN, masked_frame(0x88, "\x03\xe7"),
       kProtocolError, false, "closed: a close frame with code 999, which no peer may send"},
      {"a text message", Case::LOG_IN, masked_frame(0x81, "hello"), kUnsupportedData,
       false, "closed: a text message"},
      {"a message that is not a packet", Case::LOG_IN, masked_frame(0x82, "hello"),
       kProtocolError, false, "closed: a message of 5 bytes, shorter than"},
      {"a request before the login", Case::UPGRADE,
       masked_frame(0x82, request_message(1002, 1, global_state_body())), kPolicyViolation,
       true, "closed: InitWebSocket must come first, not GetGlobalState"},
      {"a wrong key", Case::UPGRADE,
       masked_frame(0x82, request_message(1, 1, wrong_key.SerializeAsString())),
       kPolicyViolation, true, "closed: login refused: wrong websocket key"},
  };
  // Drops so far, which is also the number of " closed: " lines the log must hold.
  size_t dropped = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WsClient c(port());
    // log_in() upgrades by itself, so the two branches exclude each other.
    if (k.first == Case::UPGRADE) {
      EXPECT_NE(c.upgrade().find(" 101 "), std::string::npos);
    } else if (k.first == Case::LOG_IN) {
      EXPECT_EQ(c.log_in(kKey).error, 0);
    }
    // No bytes means silence: the client just waits until the server's login limit runs out.
    if (!k.bytes.empty()) c.send(k.bytes);
    // Without a close code the client reads no frames, and an HTTP refusal is left whole for
    // read_to_end() below.
    if (k.close_code) {
      EXPECT_EQ(c.read_until_close(), k.close_code);
      EXPECT_EQ(!c.packets_before_close.empty(), k.refusal_first);
    }
    std::optional<std::string> rest = c.read_to_end();
    // No value means an error or ten seconds without the end, so the rows after it are not tried.
    ASSERT_TRUE(rest) << "the stream did not end";
    // Asks whether `rest` begins with `answered`; an empty `answered` matches whatever came.
    EXPECT_EQ(rest->rfind(k.answered, 0), 0u) << *rest;
    ++dropped;
    EXPECT_TRUE(lines_.wait_for(" closed: ", dropped)) << lines_.text();
    // Clients are dropped one at a time and `steady` stays, so the last such line belongs to this
    // row.
    EXPECT_NE(lines_.last(" closed: ").find(k.logged), std::string::npos) << lines_.text();
    // The others are still served, and the drop made one line only.
    EXPECT_EQ(steady.call(1002, 100 + dropped, global_state_body()).serial, 100 + dropped);
    // Counted after the round trip above, which leaves time for a surplus line to show up.
    EXPECT_EQ(lines_.count(" closed: "), dropped) << lines_.text();
  }
}

TEST_F(WebSocketServerTest, PagesNamedOrLocalAreServed) {
  // The first origin is the one named in the fixture; the second is not named and passes as a
  // local page, port included.
  for (const char* origin : {"https://app.example", "http://localhost:8080"}) {
    WsClient c(port());
    EXPECT_NE(c.upgrade("Host: 127.0.0.1\r\nOrigin: " + std::string(origin) + "\r\n")
                  .find(" 101 "),
              std::string::npos)
        << origin;
  }
}

// A guesser gets a few wrong keys, then waits: even the right key is
// refused until the wait is over.
TEST_F(WebSocketServerTest, WrongKeysSlowTheNextLoginsDown) {
  // `<=` makes one guess more than the free failures, and that one starts the wait. Each guess
  // comes on its own connection.
  for (unsigned i = 0; i <= WebSocketGate::kFreeFailures; ++i) {
    WsClient guesser(port());
    EXPECT_NE(guesser.log_in("a guess").error, 0);
  }
  WsClient owner(port());
  // A new connection with the right key is refused too, so the wait is not kept per connection.
  const Reply refused = owner.log_in(kKey);
  EXPECT_NE(refused.error, 0);
  InitWebSocket::Response reply;
  ASSERT_TRUE(reply.ParseFromString(refused.body));
  // Only the beginning is compared, as the time left varies.
  EXPECT_EQ(reply.retmsg().rfind("login refused: too many wrong websocket keys; try again in ", 0),
            0u)
      << reply.retmsg();
}

// Unasked pongs get no answer, so a client can send them without end and
// without reading; its bytes keep coming, and it is dropped all the same
// once the login's time is up.
TEST_F(WebSocketServerTest, AClientWhoseBytesNeverStopIsDroppedWhenTheLoginTimeIsUp) {
  WsClient c(port());
  ASSERT_NE(c.upgrade().find(" 101 "), std::string::npos);
  // An empty masked frame is 2 + 4 = 6 bytes, so the loop stops at 10,923 frames or 65,538 bytes.
  // The block holds whole frames and can be sent over and over without losing the frame boundary.
  std::string pongs;
  while (pongs.size() < 64 * 1024) pongs += masked_frame(0x8a, "");
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  bool sending = true;
  while (sending && std::chrono::steady_clock::now() < give_up) sending = c.offer(pongs);
  EXPECT_FALSE(sending) << "still connected after " << kLimit.count() << " s";
  // offer() also gives false when a send blocks for too long, so it is this line that proves the
  // drop and its reason.
  EXPECT_TRUE(lines_.wait_for("closed: no login within 300 ms")) << lines_.text();
}

}  // namespace
}  // namespace sim_broker
