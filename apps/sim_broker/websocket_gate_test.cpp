// SPDX-License-Identifier: Apache-2.0
#include "websocket_gate.h"

#include <gtest/gtest.h>

#include "futu_opend/digest.h"

namespace sim_broker {
namespace {

using std::chrono::seconds;

// Checks the gate's two decisions apart: a table of Origins with the expected answer, and a
// timeline of logins with right and wrong keys. The login's time is an argument, so the waits are
// stepped through by adding seconds to one start time, without sleeping.
TEST(WebSocketGateTest, ServesNoOriginALocalOneAndThoseNamed) {
  // The named Origin has a capital that the table's entry lacks, so its match shows that case is
  // ignored. The same host without :8443 is refused, as the port is part of the Origin.
  const WebSocketGate gate("key", {"https://App.example:8443"});
  struct Case {
    std::optional<std::string_view> origin;
    bool served;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1", true},
      {"http://[::1]:8080", true},
      {"HTTP://LOCALHOST", true},
      {"https://app.example:8443", true},
      {"https://app.example", false},
      {"http://localhost.evil.example", false},
      {"http://localhost:80x", false},
      {"http://127.0.0.1.evil.example", false},
      {"null", false},
      {"file://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate.serves_origin(c.origin), c.served) << c.origin.value_or("(none)");
  }
}

// Wrong keys past the free ones make the next login wait, doubling; one
// that comes too soon is refused whatever its key, and a right key once
// the wait is over forgets the failures.
TEST(WebSocketGateTest, WrongKeysSlowTheNextLoginsDown) {
  WebSocketGate gate("key", {});
  const std::string right = opend::md5_hex("key");
  const std::string wrong = opend::md5_hex("guess");
  const auto t0 = std::chrono::steady_clock::now();
  // All at one instant: the free failures bring no wait, so each of these keys is still compared.
  for (unsigned i = 0; i < WebSocketGate::kFreeFailures; ++i) {
    EXPECT_EQ(gate.check_login(wrong, t0), "login refused: wrong websocket key");
  }
  // The fourth wrong key is compared as well, and it is this failure that starts the first wait of
  // 1 s.
  EXPECT_EQ(gate.check_login(wrong, t0), "login refused: wrong websocket key");
  EXPECT_EQ(gate.check_login(right, t0),
            "login refused: too many wrong websocket keys; try again in 1 s");
  // The first wait has just ended, so this key is compared; being wrong, it doubles the wait to 2
  // s, until t0 + 3 s. At t0 + 2 s one second is therefore left.
  EXPECT_EQ(gate.check_login(wrong, t0 + seconds(1)), "login refused: wrong websocket key");
  EXPECT_EQ(gate.check_login(right, t0 + seconds(2)),
            "login refused: too many wrong websocket keys; try again in 1 s");
  EXPECT_EQ(gate.check_login(right, t0 + seconds(3)), "");
  // The right key before this cleared the count, so this failure is a free one again and the right
  // key at the same instant is served.
  EXPECT_EQ(gate.check_login(wrong, t0 + seconds(3)), "login refused: wrong websocket key");
  EXPECT_EQ(gate.check_login(right, t0 + seconds(3)), "");
  EXPECT_EQ(WebSocketGate(std::nullopt, {}).check_login(right, t0),
            "login refused: no websocket key is configured");
}

}  // namespace
}  // namespace sim_broker
