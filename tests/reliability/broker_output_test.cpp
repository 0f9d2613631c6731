// SPDX-License-Identifier: Apache-2.0
//
// The simulated broker process with a reader of its output that stops
// reading: no thread that serves a client waits for it, and once the
// output moves again the broker says how many lines it dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "broker_process.h"
#include "futu/context.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

// The broker's output as a reader that can stop reading: each line waits
// while the reader is stuck.
class Reader {
 public:
  void take(const std::string& /*line*/) {
    std::unique_lock lock(mu_);
    moved_.wait(lock, [&] { return !stuck_; });
  }
  void set_stuck(bool stuck) {
    {
      std::lock_guard lock(mu_);
      stuck_ = stuck;
    }
    moved_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable moved_;
  bool stuck_ = false;
};

TEST(BrokerOutputTest, AReaderThatStopsReadingBlocksNoClient) {
  Reader reader;
  sim_broker::BrokerProcess::Launch launch;
  launch.program = SIM_BROKER_PATH;
  launch.args = {"--port", "0", "--no-rate-limits"};
  launch.on_line = [&](const std::string& line) { reader.take(line); };
  sim_broker::BrokerProcess broker(launch);
  // However the test ends, the reader moves again before the broker goes.
  struct Unstick {
    Reader& reader;
    ~Unstick() { reader.set_stuck(false); }
  } unstick{reader};
  reader.set_stuck(true);
  futu::set_request_timeout(5s);
  {
    futu::OpenQuoteContext ctx({"127.0.0.1", broker.port()});
    // Each refusal is a line of the broker's: far more than a pipe and
    // the broker's queue of lines hold together.
    for (int i = 0; i < 15000; ++i) {
      const futu::TableReply reply = ctx.get_capital_distribution("HK.99999");
      ASSERT_EQ(reply.error.find("timed out"), std::string::npos) << "request " << i;
    }
  }
  futu::set_request_timeout(10s);
  reader.set_stuck(false);
  EXPECT_TRUE(broker.wait_for_line("log: dropped ", 10s));
}

}  // namespace
}  // namespace reliability
