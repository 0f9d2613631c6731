// The simulated broker's request decoding and answering: the REQUEST
// payload of one of its four connection kinds, handed to the broker as its
// connection would, optionally followed by a market step that matches the
// orders placed. Every request must be answered with one well-formed REPLY
// (a refusal included); a crash, a leak, undefined behaviour or an
// exception out of the broker is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker.h"
#include "broker_input.h"
#include "check.h"
#include "futu_wire/frame.h"
#include "round_trip.h"
#include "universe.h"

namespace {

// Orders and accounts grow with the inputs; a fresh broker every so many
// keeps the run's memory bounded.
constexpr size_t kInputsPerBroker = 2000;
// 2024-06-03 10:00:00 local, a trading day; the clock moves a second an input.
constexpr int64_t kStartMicros = 1717408800LL * 1000000;

// Checks every frame the broker writes for a connection: whole frames, and
// replies that decode.
class CheckingOutbox : public sim_broker::Outbox {
 public:
  void post(std::string frames) override {
    std::string_view rest = frames;
    while (!rest.empty()) {
      auto header = futu_wire::decode_header(rest);
      if (!header || rest.size() < futu_wire::kHeaderSize + header->length) {
        fuzz::fail("the broker posted a partial frame");
      }
      std::string_view payload = rest.substr(futu_wire::kHeaderSize, header->length);
      if (header->kind == futu_wire::FrameKind::REPLY) {
        fuzz::check_reply(futu_wire::decode_reply(payload));
        ++replies;
      }
      rest.remove_prefix(futu_wire::kHeaderSize + header->length);
    }
  }
  size_t replies = 0;
};

class Fixture {
 public:
  // The broker for the next input, renewed every kInputsPerBroker.
  sim_broker::Broker& broker() {
    if (!broker_ || ++inputs_ == kInputsPerBroker) renew();
    return *broker_;
  }

  sim_broker::Now now() {
    ++ticks_;
    return {kStartMicros + ticks_ * 1000000,
            std::chrono::steady_clock::time_point(std::chrono::seconds(ticks_))};
  }

  sim_broker::SessionId session(size_t context) const { return sessions_[context]; }
  const CheckingOutbox& outbox(size_t context) const { return *outboxes_[context]; }

 private:
  void renew() {
    broker_.reset();
    inputs_ = 0;
    sim_broker::BrokerOptions options;
    options.unlock_password = std::string(fuzz::kBrokerPassword);
    broker_ = std::make_unique<sim_broker::Broker>(sim_broker::default_instruments(), options,
                                                   sim_broker::EventLog(), now());
    for (size_t i = 0; i < std::size(fuzz::kBrokerContexts); ++i) {
      outboxes_[i] = std::make_shared<CheckingOutbox>();
      auto id = broker_->open_session(fuzz::kBrokerContexts[i], "fuzz", outboxes_[i]);
      if (!id) fuzz::fail("the broker refused a connection kind");
      sessions_[i] = *id;
    }
  }

  std::unique_ptr<sim_broker::Broker> broker_;
  std::shared_ptr<CheckingOutbox> outboxes_[4];
  sim_broker::SessionId sessions_[4] = {};
  size_t inputs_ = 0;
  int64_t ticks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  sim_broker::Broker& broker = fixture.broker();
  const size_t context = fuzz::broker_input_context(data[0]);
  const size_t replies = fixture.outbox(context).replies;
  broker.handle(fixture.session(context), 1,
                std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                fixture.now());
  if (fixture.outbox(context).replies != replies + 1) fuzz::fail("a request without one reply");
  if (fuzz::broker_input_steps(data[0])) broker.step(1.0, fixture.now());
  return 0;
}
