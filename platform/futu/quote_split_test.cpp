// SPDX-License-Identifier: Apache-2.0
// The split of quote pushes that carry several securities, on the encoded
// bytes: each part is exactly what the broker would have sent for that
// security alone.
#include "quote_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Qot_UpdateBasicQot.pb.h"

namespace futu::detail {
namespace {

Qot_Common::BasicQot quote(const char* code, double price) {
  Qot_Common::BasicQot q;
  q.mutable_security()->set_market(1);
  q.mutable_security()->set_code(code);
  q.set_curprice(price);
  q.set_updatetime("2024-06-27 10:00:01");
  return q;
}

// A push of these quotes, with a text and an error code around them.
Qot_UpdateBasicQot::Response push_of(const std::vector<Qot_Common::BasicQot>& quotes) {
  Qot_UpdateBasicQot::Response r;
  r.set_rettype(0);
  r.set_retmsg("pushed");
  r.set_errcode(7);
  for (const auto& q : quotes) *r.mutable_s2c()->add_basicqotlist() = q;
  return r;
}

std::vector<std::string> split(std::string_view body) {
  std::vector<std::string> parts;
  std::string scratch;
  for_each_quote(body, scratch, [&](std::string_view part) { parts.emplace_back(part); });
  return parts;
}

TEST(QuoteSplit, EachSecurityBecomesThePushOfItAlone) {
  const std::vector<Qot_Common::BasicQot> three = {quote("00700", 320.5), quote("00005", 61.0),
                                                   quote("09988", 80.25)};
  const auto parts = split(push_of(three).SerializePartialAsString());
  ASSERT_EQ(parts.size(), 3u);
  for (size_t i = 0; i < three.size(); ++i) {
    EXPECT_EQ(parts[i], push_of({three[i]}).SerializePartialAsString()) << i;
  }
}

TEST(QuoteSplit, TheOtherFieldsGoWithEveryPart) {
  // A field the definitions do not have, in the s2c and after it, as a
  // later OpenD might send.
  auto push = push_of({quote("00700", 320.5), quote("00005", 61.0)});
  push.mutable_s2c()->mutable_unknown_fields()->AddVarint(9, 42);
  push.mutable_unknown_fields()->AddLengthDelimited(99, "later");
  for (const std::string& part : split(push.SerializePartialAsString())) {
    Qot_UpdateBasicQot::Response r;
    ASSERT_TRUE(r.ParsePartialFromString(part));
    EXPECT_EQ(r.retmsg(), "pushed");
    EXPECT_EQ(r.errcode(), 7);
    EXPECT_EQ(r.s2c().basicqotlist_size(), 1);
    ASSERT_EQ(r.s2c().unknown_fields().field_count(), 1);
    EXPECT_EQ(r.s2c().unknown_fields().field(0).varint(), 42u);
    ASSERT_EQ(r.unknown_fields().field_count(), 1);
    EXPECT_EQ(r.unknown_fields().field(0).length_delimited(), "later");
  }
}

TEST(QuoteSplit, AFieldOfTheEntriesNumberButAnotherWireTypeIsNoEntry) {
  // The parser keeps such a field among the s2c's unknown fields: it is
  // no security of its own, and it goes with every part.
  auto one = push_of({quote("00700", 320.5)});
  one.mutable_s2c()->mutable_unknown_fields()->AddVarint(1, 1);
  const std::string whole = one.SerializePartialAsString();
  EXPECT_EQ(split(whole), std::vector<std::string>{whole});

  auto two = push_of({quote("00700", 320.5), quote("00005", 61.0)});
  two.mutable_s2c()->mutable_unknown_fields()->AddFixed32(1, 5);
  const auto parts = split(two.SerializePartialAsString());
  ASSERT_EQ(parts.size(), 2u);
  for (size_t i = 0; i < parts.size(); ++i) {
    Qot_UpdateBasicQot::Response r;
    ASSERT_TRUE(r.ParsePartialFromString(parts[i]));
    ASSERT_EQ(r.s2c().basicqotlist_size(), 1) << i;
    EXPECT_EQ(r.s2c().basicqotlist(0).security().code(),
              two.s2c().basicqotlist(static_cast<int>(i)).security().code());
    ASSERT_EQ(r.s2c().unknown_fields().field_count(), 1) << i;
    EXPECT_EQ(r.s2c().unknown_fields().field(0).fixed32(), 5u) << i;
  }
}

TEST(QuoteSplit, WhatIsNotSeveralGoesOverWhole) {
  Qot_UpdateBasicQot::Response failed;
  failed.set_rettype(-1);
  failed.set_retmsg("busy");
  const std::string two = push_of({quote("00700", 1), quote("00005", 2)}).SerializePartialAsString();
  const std::string cases[] = {
      push_of({quote("00700", 320.5)}).SerializePartialAsString(),
      push_of({}).SerializePartialAsString(),
      failed.SerializePartialAsString(),
      "",
      "\xff\xff\xff",
      two.substr(0, two.size() - 3),  // the second entry cut short
      two + two,                      // two s2c fields: the parser merges them
  };
  for (const std::string& body : cases) {
    std::string scratch;
    std::vector<const char*> handed;
    for_each_quote(body, scratch, [&](std::string_view part) {
      EXPECT_EQ(part, body);
      handed.push_back(part.data());
    });
    EXPECT_EQ(handed, std::vector<const char*>{body.data()}) << "the very bytes, not a copy";
  }
}

}  // namespace
}  // namespace futu::detail
