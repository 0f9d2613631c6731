// SPDX-License-Identifier: Apache-2.0
// The SDK's operations on the broker's protocol, as the scripted broker
// serves them: each request decoded into the operation's named arguments,
// and each scripted answer encoded into the protocol's Response. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "futu/ret.h"
#include "futu/table.h"
#include "google/protobuf/message.h"
#include "scripted_broker.h"

namespace scripted::detail {

// What a scripted answer says: a result and text, and the table and page
// key a success carries.
struct Answer {
  futu::RetCode ret = futu::RET_OK;
  std::string text;
  std::optional<futu::Table> table;
  std::optional<std::string> page_key;
};

// A request OpenD would not take; the text says why.
class RequestFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Decoded {
  ReceivedRequest request;  // without the connection's context and serial
  std::shared_ptr<const google::protobuf::Message> message;  // the Request
  std::optional<int32_t> sec_market;  // an order's TrdSecMarket, when sent
};

struct Operation {
  std::string_view name;
  uint32_t proto_id;
  bool trade;  // carries the account header
  bool write;  // carries the connection's packetID
  // Throws RequestFault for a body that does not parse, lacks a required
  // field, or asks what no SDK operation asks.
  Decoded (*decode)(std::string_view body);
  // The Response body of a successful `answer` to `request`; a null
  // `request` stands for one with every field empty, to check a script
  // before any request comes. Throws ScriptError when the answer cannot be
  // said in the protocol's message.
  std::string (*encode)(const google::protobuf::Message* request, const Answer& answer);
};

// The operation of that name or protocol id; null for none.
const Operation* find_operation(std::string_view name);
const Operation* find_operation(uint32_t proto_id);

// The body of `answer` to `request`: a success as the operation encodes
// it, anything else as result_body.
std::string answer_body(const Operation& operation, const google::protobuf::Message* request,
                        const Answer& answer);

// A Response of any protocol that holds only its result: retType `ret` and
// retMsg `text` (every Response begins with these fields).
std::string result_body(int32_t ret, std::string_view text);

}  // namespace scripted::detail
