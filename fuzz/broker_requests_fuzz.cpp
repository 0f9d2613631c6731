// SPDX-License-Identifier: Apache-2.0
// The simulated OpenD's request handling: the body of a request packet of
// any protocol (broker_input.h), decoded as the broker's connection decodes
// it and answered by the broker for one of two open connections, optionally
// followed by a market step that matches the orders placed. State carries
// over from input to input (subscriptions, registrations, orders, the
// unlock), so that later requests meet what earlier ones set up.
//
// Held to, beyond no crash, leak, undefined behaviour or exception out of
// the broker: everything the broker posts is whole packets whose SHA1
// matches; every reply and push holds every field its protocol's
// definitions require; each request gets exactly one reply, first, with
// its serial and protocol, and a request the broker cannot decode gets a
// refusal; and every line the broker logs stays one line and shows neither
// the password nor its digest.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "broker.h"
#include "broker_input.h"
#include "check.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet_reader.h"
#include "requests.h"
#include "universe.h"

namespace {

using fuzz::fail;

// Orders and accounts grow with the inputs; a fresh broker every so many
// keeps the run's memory bounded.
constexpr size_t kInputsPerBroker = 2000;
// 2024-06-03 10:00:00 local, a trading day; the clocks move a second an input.
constexpr int64_t kStartSeconds = 1717408800;

// The Response message of each protocol the broker sends; null for one it
// only refuses.
const google::protobuf::Message* response_of(uint32_t proto_id) {
  switch (proto_id) {
    case opend::kInitConnect: return &InitConnect::Response::default_instance();
    case opend::kGetGlobalState: return &GetGlobalState::Response::default_instance();
    case opend::kKeepAlive: return &KeepAlive::Response::default_instance();
    case opend::kTrdGetAccList: return &Trd_GetAccList::Response::default_instance();
    case opend::kTrdUnlockTrade: return &Trd_UnlockTrade::Response::default_instance();
    case opend::kTrdSubAccPush: return &Trd_SubAccPush::Response::default_instance();
    case opend::kTrdGetFunds: return &Trd_GetFunds::Response::default_instance();
    case opend::kTrdGetPositionList: return &Trd_GetPositionList::Response::default_instance();
    case opend::kTrdPlaceOrder: return &Trd_PlaceOrder::Response::default_instance();
    case opend::kTrdModifyOrder: return &Trd_ModifyOrder::Response::default_instance();
    case opend::kTrdUpdateOrder: return &Trd_UpdateOrder::Response::default_instance();
    case opend::kTrdUpdateOrderFill: return &Trd_UpdateOrderFill::Response::default_instance();
    case opend::kQotSub: return &Qot_Sub::Response::default_instance();
    case opend::kQotUpdateBasicQot: return &Qot_UpdateBasicQot::Response::default_instance();
    case opend::kQotGetKL: return &Qot_GetKL::Response::default_instance();
    case opend::kQotUpdateOrderBook: return &Qot_UpdateOrderBook::Response::default_instance();
    case opend::kQotRequestHistoryKL: return &Qot_RequestHistoryKL::Response::default_instance();
    case opend::kQotGetCapitalDistribution:
      return &Qot_GetCapitalDistribution::Response::default_instance();
    default: return nullptr;
  }
}

// A reply or push as the broker's definitions require it; its retType.
int32_t check_body(uint32_t proto_id, std::string_view body) {
  const google::protobuf::Message* prototype = response_of(proto_id);
  // Every Response begins with the same fields: a refusal of a protocol
  // the broker does not answer reads as any of them.
  KeepAlive::Response refusal;
  std::unique_ptr<google::protobuf::Message> owned(prototype ? prototype->New() : nullptr);
  google::protobuf::Message& message = owned ? *owned : refusal;
  if (!message.ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) {
    fail("the broker sent a body that is not its protocol's Response");
  }
  if (!message.IsInitialized()) {
    fail("the broker's " + message.GetTypeName() + " lacks " +
         message.InitializationErrorString());
  }
  const auto* ret = message.GetDescriptor()->FindFieldByName("retType");
  const int32_t ret_type = message.GetReflection()->GetInt32(message, ret);
  if (!prototype && ret_type == 0) fail("a protocol the broker does not answer succeeded");
  return ret_type;
}

struct Reply {
  uint32_t proto_id;
  uint32_t serial;
  int32_t ret_type;
};

// Checks every packet the broker posts for one connection and keeps the
// replies among them.
class CheckingOutbox : public sim_broker::Outbox {
 public:
  void post(std::string_view packets) override {
    opend::PacketReader reader;
    reader.append(packets);
    try {
      while (auto packet = reader.next()) {
        const int32_t ret = check_body(packet->header.proto_id, packet->body);
        if (!opend::is_push(packet->header.proto_id)) {
          replies.push_back({packet->header.proto_id, packet->header.serial, ret});
        } else if (expect_reply_ && replies.empty()) {
          fail("a push before its request's reply");
        }
      }
    } catch (const opend::PacketError& e) {
      fail(std::string("the broker posted a broken packet: ") + e.what());
    }
    if (reader.buffered() != 0) fail("the broker posted a partial packet");
  }

  // Forgets what came so far; `expect_reply` when a request is about to
  // be answered on this connection.
  void expect(bool expect_reply) {
    replies.clear();
    expect_reply_ = expect_reply;
  }

  std::vector<Reply> replies;

 private:
  bool expect_reply_ = false;
};

void check_log_line(const std::string& line) {
  static const std::string digest = opend::md5_hex(fuzz::kBrokerPassword);
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a log line holds a control byte");
  }
  if (line.find(fuzz::kBrokerPassword) != std::string::npos ||
      line.find(digest) != std::string::npos) {
    fail("a log line shows the password or its digest");
  }
}

class Fixture {
 public:
  static constexpr size_t kSessions = 2;

  // The broker for the next input, renewed every kInputsPerBroker.
  sim_broker::Broker& broker() {
    if (!broker_ || ++inputs_ == kInputsPerBroker) renew();
    return *broker_;
  }

  sim_broker::Now now() {
    ++ticks_;
    return {(kStartSeconds + ticks_) * 1000000,
            std::chrono::steady_clock::time_point(std::chrono::seconds(ticks_)),
            kStartSeconds + ticks_};
  }

  sim_broker::SessionId session(size_t which) const { return sessions_[which]; }
  CheckingOutbox& outbox(size_t which) { return *outboxes_[which]; }
  uint32_t next_serial(size_t which) { return ++serials_[which]; }

 private:
  void renew() {
    broker_.reset();
    inputs_ = 0;
    sim_broker::BrokerOptions options;
    options.unlock_password = std::string(fuzz::kBrokerPassword);
    broker_ = std::make_unique<sim_broker::Broker>(sim_broker::default_instruments(), options,
                                                   check_log_line, now());
    for (size_t i = 0; i < kSessions; ++i) {
      InitConnect::Request init;
      init.mutable_c2s()->set_clientver(100);
      init.mutable_c2s()->set_clientid("fuzz-" + std::to_string(i));
      init.mutable_c2s()->set_recvnotify(false);
      init.mutable_c2s()->set_packetencalgo(-1);
      init.mutable_c2s()->set_pushprotofmt(0);
      outboxes_[i] = std::make_shared<CheckingOutbox>();
      serials_[i] = 1;
      auto id = broker_->open_session("127.0.0.1:" + std::to_string(40000 + i), 1, init,
                                      outboxes_[i]);
      if (!id) fail("the broker refused an InitConnect");
      sessions_[i] = *id;
    }
  }

  std::unique_ptr<sim_broker::Broker> broker_;
  std::shared_ptr<CheckingOutbox> outboxes_[kSessions];
  sim_broker::SessionId sessions_[kSessions] = {};
  uint32_t serials_[kSessions] = {};
  size_t inputs_ = 0;
  int64_t ticks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < fuzz::kBrokerInputPrefix) return 0;
  sim_broker::Broker& broker = fixture.broker();
  const size_t which = fuzz::broker_input_session(data[0]);
  const uint32_t proto_id = fuzz::broker_input_protocol(data[1]);
  const sim_broker::DecodedRequest request = sim_broker::decode_request(
      proto_id, std::string_view(reinterpret_cast<const char*>(data) + fuzz::kBrokerInputPrefix,
                                 size - fuzz::kBrokerInputPrefix));
  for (size_t i = 0; i < Fixture::kSessions; ++i) fixture.outbox(i).expect(i == which);
  const uint32_t serial = fixture.next_serial(which);
  broker.handle(fixture.session(which), serial, request, fixture.now());
  const auto& replies = fixture.outbox(which).replies;
  if (replies.size() != 1 || replies[0].serial != serial || replies[0].proto_id != proto_id) {
    fail("a request without exactly one reply of its serial and protocol");
  }
  if (!request.message && replies[0].ret_type == 0) fail("an undecodable request succeeded");
  if (!fixture.outbox(1 - which).replies.empty()) fail("a reply on the other connection");
  if (fuzz::broker_input_steps(data[0])) {
    for (size_t i = 0; i < Fixture::kSessions; ++i) fixture.outbox(i).expect(false);
    broker.step(1.0, fixture.now());
    for (size_t i = 0; i < Fixture::kSessions; ++i) {
      if (!fixture.outbox(i).replies.empty()) fail("a market step posted a reply");
    }
  }
  return 0;
}
