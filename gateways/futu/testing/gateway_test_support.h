// SPDX-License-Identifier: Apache-2.0
// Test support for gateway tests: a scripted broker that every gateway
// entry points at, the module loaded with that configuration, gateways
// constructed against it, and standard output captured line by line.
//
//   class PlaceOrderTest : public ::testing::Test {
//    protected:
//     quayside::testing::GatewayHarness harness;
//   };
//   TEST_F(PlaceOrderTest, SendsLots) {
//     auto gateway = harness.make_gateway({make_stock("HK.00700", 100)});
//     harness.broker().reply("place_order", placement_reply("8851"));
//     ...
//     EXPECT_EQ(harness.output().count_containing("[place_order]("), 0);
//   }
//
// Every wait is bounded by kWaitLimit unless given. The harness checks when
// it ends that the trade-unlock password never reached standard output and
// that its broker saw nothing OpenD would not take.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "futu/table.h"
#include "merrow_trader/base_gateway.h"
#include "merrow_trader/order.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"
#include "scripted_broker.h"

namespace quayside::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{5000};

// True once `condition` holds, polled until `limit` passes (then false).
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kWaitLimit);

// Fails the running test for each fault `broker` kept: a request OpenD
// would not take, or a script it could not say.
void expect_no_protocol_faults(const scripted::ScriptedBroker& broker);

// Redirects standard output (the file descriptor, so that every writer is
// caught) into a pipe for its lifetime and collects what is written. When
// it ends it restores standard output; if the running test has failed it
// writes what it caught there too, so that failure messages stay visible.
// Thread-safe.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Every complete line caught so far, in order, without newlines.
  std::vector<std::string> lines() const;
  // Everything caught so far, a partial last line included.
  std::string text() const;
  // The complete lines caught so far that contain `part`.
  std::vector<std::string> lines_containing(std::string_view part) const;
  size_t count_containing(std::string_view part) const;
  // True once `n` complete lines containing `part` have been caught; false
  // after `limit`.
  bool wait_for_lines(std::string_view part, size_t n = 1,
                      std::chrono::milliseconds limit = kWaitLimit) const;
  // Forgets what was caught so far.
  void clear();

 private:
  void read_loop();
  // Moves what the pipe holds into caught_; with mu_ held.
  void drain_locked() const;
  // Flushes stdio and drains, so that every line written so far is seen;
  // with mu_ held.
  void sync() const;

  int saved_stdout_ = -1;
  int read_end_ = -1;
  mutable std::mutex mu_;
  mutable std::string caught_;  // guarded by mu_
  mutable bool ended_ = false;  // guarded by mu_
  std::thread reader_;
};

// The gateway entries the harness configures.
inline constexpr std::string_view kFutuEntry = "Futu";
inline constexpr std::string_view kFutuFuturesEntry = "Futufutures";
inline constexpr std::string_view kFutuCryptoEntry = "Futucrypto";

// A scripted broker, the configuration pointing every entry ("Futu",
// "Futufutures", "Futucrypto") at it, and the module loaded from that
// configuration. The broker answers "subscribe" with success and
// "unlock_trade" with (0, 'unlock success') unless a test queues another
// reply. Standard output is captured from construction on.
class GatewayHarness {
 public:
  // `password` is the trade-unlock password of every entry; the harness
  // fails the test if it ever appears on standard output.
  explicit GatewayHarness(std::string password = "quay-unlock-7731",
                          int64_t time_step = 60000);
  ~GatewayHarness();
  GatewayHarness(const GatewayHarness&) = delete;
  GatewayHarness& operator=(const GatewayHarness&) = delete;

  scripted::ScriptedBroker& broker() { return broker_; }
  StdoutCapture& output() { return output_; }
  const std::string& password() const { return password_; }
  // What an unlock with password() sends: its MD5 in lower-case hex.
  futu::Cell password_md5() const;
  // `words` of the broker's own that happen to hold the password ("wrong"
  // in "wrong password"): the check at the end looks at the output without
  // them.
  void allow_in_broker_words(std::string words) {
    broker_words_.push_back(std::move(words));
  }

  // Points `entry` at `broker` (host, port, this harness's password), then
  // loads the module again.
  void set_entry(std::string_view entry, const scripted::ScriptedBroker& broker);
  // Removes `entry` from the configuration, then loads the module again.
  void remove_entry(std::string_view entry);
  // Sets TIME_STEP, then loads the module again.
  void set_time_step(int64_t milliseconds);
  // Sets DATA_PATH, then loads the module again.
  void set_data_path(std::vector<std::string> names);

  // Constructs a gateway of class G against the configuration; throws what
  // the constructor throws.
  template <class G = FutuGateway>
  std::unique_ptr<G> make_gateway(std::vector<merrow_trader::SecurityPtr> securities,
                                  merrow_trader::GatewayOptions options = {},
                                  std::string gateway_name = "futu") {
    return std::make_unique<G>(std::move(securities), std::move(gateway_name),
                               std::move(options));
  }

 private:
  StdoutCapture output_;  // first: outlives every gateway and the broker
  std::string password_;
  std::vector<std::string> broker_words_;
  scripted::ScriptedBroker broker_;
};

// Securities, built with named fields.
merrow_trader::SecurityPtr make_stock(std::string code, int lot_size = 100,
                                      merrow_trader::Exchange exchange =
                                          merrow_trader::Exchange::SEHK);
merrow_trader::SecurityPtr make_futures(std::string code,
                                        std::string expiry_date,
                                        int lot_size = 10);
merrow_trader::SecurityPtr make_commodity(std::string code);

// A framework order.
merrow_trader::OrderPtr make_order(
    merrow_trader::SecurityPtr security, merrow_trader::Value quantity,
    merrow_trader::Direction direction = merrow_trader::Direction::LONG,
    merrow_trader::OrderType order_type = merrow_trader::OrderType::LIMIT,
    merrow_trader::Value price = 320.0);

// The deals `gateway` holds for `orderid`, in the container's order.
std::vector<std::shared_ptr<const merrow_trader::Deal>> deals_of(
    const merrow_trader::BaseGateway& gateway, const std::string& orderid);

// The broker's acceptance of a placement: a table with `order_id`, which
// the protocol carries as a number.
scripted::Reply placement_reply(const std::string& orderid);

// Push tables as the broker sends them (one row each); quantities and
// prices go as the reals the protocol carries.
futu::Table order_push(const std::string& orderid, futu::Cell dealt_qty,
                       futu::Cell order_status,
                       futu::Cell dealt_avg_price = 320.0,
                       const std::string& updated_time = "2024-06-03 10:15:30");
futu::Table deal_push(const std::string& orderid, const std::string& dealid,
                      futu::Cell qty, futu::Cell price = 320.0,
                      const std::string& create_time = "2024-06-03 10:15:31");
futu::Table quote_push(const std::string& code, futu::Cell last_price = 320.5,
                       const std::string& data_date = "2024-06-03",
                       const std::string& data_time = "10:15:30");

// Push frames carrying an order or a deal push table.
scripted::Push order_frame(const futu::Table& table);
scripted::Push deal_frame(const futu::Table& table);

}  // namespace quayside::testing
