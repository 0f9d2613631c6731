// SPDX-License-Identifier: Apache-2.0
#include "requests.h"

#include <gtest/gtest.h>

#include "futu_opend/protocol.h"

namespace sim_broker {
namespace {

// Builds request bodies with the generated message classes and runs them through decode_request(),
// checking the return code, the presence of a message and the refusal's text together. One table
// holds both accepted and refused bodies, and a decoded InitConnect is then read back to show that
// its fields survive. The names of known and unknown protocols are checked apart.
std::string init_connect_body(bool with_client_id) {
  InitConnect::Request r;
  r.mutable_c2s()->set_clientver(100);
  if (with_client_id) r.mutable_c2s()->set_clientid("futu-sdk-quote-1-1");
  // The partial form is needed because the body may lack its client ID, and the plain form expects
  // every required field to be set.
  return r.SerializePartialAsString();
}

// A subscription of `securities` codes to `types` types.
std::string subscription_body(int securities, int types) {
  Qot_Sub::Request r;
  Qot_Sub::C2S* c2s = r.mutable_c2s();
  for (int i = 0; i < securities; ++i) {
    Qot_Common::Security* s = c2s->add_securitylist();
    s->set_market(1);
    s->set_code(std::to_string(i));
  }
  // The same type is added over and over: the size rule counts entries, not distinct types.
  for (int i = 0; i < types; ++i) c2s->add_subtypelist(1);
  c2s->set_issuborunsub(true);
  return r.SerializeAsString();
}

TEST(RequestsTest, DecodesEachRequestOrSaysWhyNot) {
  struct Case {
    const char* what;
    uint32_t proto_id;
    std::string body;
    int32_t ret;            // 0: decoded
    // Compared as a substring, so a case can leave out what depends on the encoding, such as the
    // body's size in bytes.
    const char* error;      // part of the refusal
  };
  // The 300 by 10 subscription makes 3000 entries and so needs (3000 - 64) / 4 = 734 bytes; its
  // 300 securities alone take more than that.
  const Case cases[] = {
      {"a whole InitConnect", opend::kInitConnect, init_connect_body(true), 0, ""},
      {"a missing required field", opend::kInitConnect, init_connect_body(false), opend::kInvalid,
       "InitConnect request lacks the required c2s.clientID"},
      {"no c2s at all", opend::kKeepAlive, "", opend::kInvalid, "lacks the required c2s"},
      {"bytes that are no message", opend::kQotSub, "\xff\xff\xff", opend::kInvalid,
       "Qot_Sub request is not a Request message"},
      {"a push id", opend::kQotUpdateBasicQot, "", opend::kFailed,
       "protocol 3005 is not one this broker answers"},
      {"an unknown id", 4242, "", opend::kFailed, "protocol 4242"},
      {"too large a body", opend::kTrdSubAccPush, std::string(kMaxRequestBody + 1, '\0'),
       opend::kInvalid, "of 65537 bytes is over the limit of 65536"},
      {"an honest large subscription", opend::kQotSub, subscription_body(300, 10), 0, ""},
      {"securities times types far past the size", opend::kQotSub, subscription_body(1000, 1000),
       opend::kInvalid, "asks for 1000 securities times 1000 types in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedRequest d = decode_request(c.proto_id, c.body);
    EXPECT_EQ(d.proto_id, c.proto_id);
    EXPECT_EQ(d.ret, c.ret);
    EXPECT_EQ(d.message.has_value(), c.ret == 0);
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
  }
  DecodedRequest init = decode_request(opend::kInitConnect, init_connect_body(true));
  // An assertion that ends the test, since the next line dereferences the message.
  ASSERT_TRUE(init.message);
  EXPECT_EQ(std::get<InitConnect::Request>(*init.message).c2s().clientid(), "futu-sdk-quote-1-1");
}

TEST(RequestsTest, NamesTheProtocols) {
  EXPECT_EQ(protocol_name(opend::kTrdPlaceOrder), "Trd_PlaceOrder");
  EXPECT_EQ(protocol_name(opend::kQotRequestHistoryKL), "Qot_RequestHistoryKL");
  EXPECT_EQ(protocol_name(77), "protocol 77");
}

}  // namespace
}  // namespace sim_broker
