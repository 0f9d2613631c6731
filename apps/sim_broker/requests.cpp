// SPDX-License-Identifier: Apache-2.0
#include "requests.h"


#include "futu_opend/protocol.h"

namespace sim_broker {
namespace {

// A subscription makes one entry per security and type; an honest request
// spends at least a byte on each security and each type, so a product far
// past its size only multiplies the broker's work.
constexpr size_t kSubscriptionsPerByte = 4;
// Lets a small body through whatever its ratio. With the largest body, 65536 bytes, the product
// may reach 64 + 4 * 65536 = 262208 entries, so 1000 securities times 1000 types can never pass.
constexpr size_t kSubscriptionsFree = 64;

using Parser = bool (*)(std::string_view body, std::optional<RequestMessage>& out,
                        std::string& error);

// Sets `out` only on success; on failure `error` holds the end of a sentence that decode_request()
// begins with the protocol's name. The cast of the size to int can't overflow, because
// decode_request() checks kMaxRequestBody first.
template <class M>
bool parse(std::string_view body, std::optional<RequestMessage>& out, std::string& error) {
  M message;
  // The partial parse accepts a message with required fields missing, which leaves that case to
  // the check below and its own error, naming the fields.
  if (!message.ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) {
    error = "is not a Request message";
    return false;
  }
  if (!message.IsInitialized()) {
    error = "lacks the required " + message.InitializationErrorString();
    return false;
  }
  out.emplace(std::in_place_type<M>, std::move(message));
  return true;
}

struct Protocol {
  uint32_t id;
  const char* name;
  Parser parser;
};

// One row for each protocol answered. A new one needs its Request type in RequestMessage as well,
// or parse() does not compile for it.
constexpr Protocol kProtocols[] = {
    {opend::kInitConnect, "InitConnect", &parse<InitConnect::Request>},
    {opend::kGetGlobalState, "GetGlobalState", &parse<GetGlobalState::Request>},
    {opend::kKeepAlive, "KeepAlive", &parse<KeepAlive::Request>},
    {opend::kTrdGetAccList, "Trd_GetAccList", &parse<Trd_GetAccList::Request>},
    {opend::kTrdUnlockTrade, "Trd_UnlockTrade", &parse<Trd_UnlockTrade::Request>},
    {opend::kTrdSubAccPush, "Trd_SubAccPush", &parse<Trd_SubAccPush::Request>},
    {opend::kTrdGetFunds, "Trd_GetFunds", &parse<Trd_GetFunds::Request>},
    {opend::kTrdGetPositionList, "Trd_GetPositionList", &parse<Trd_GetPositionList::Request>},
    {opend::kTrdGetOrderList, "Trd_GetOrderList", &parse<Trd_GetOrderList::Request>},
    {opend::kTrdGetOrderFillList, "Trd_GetOrderFillList", &parse<Trd_GetOrderFillList::Request>},
    {opend::kTrdPlaceOrder, "Trd_PlaceOrder", &parse<Trd_PlaceOrder::Request>},
    {opend::kTrdModifyOrder, "Trd_ModifyOrder", &parse<Trd_ModifyOrder::Request>},
    {opend::kQotSub, "Qot_Sub", &parse<Qot_Sub::Request>},
    {opend::kQotGetKL, "Qot_GetKL", &parse<Qot_GetKL::Request>},
    {opend::kQotGetCapitalDistribution, "Qot_GetCapitalDistribution",
     &parse<Qot_GetCapitalDistribution::Request>},
    {opend::kQotRequestHistoryKL, "Qot_RequestHistoryKL", &parse<Qot_RequestHistoryKL::Request>},
};

const Protocol* find(uint32_t proto_id) {
  for (const Protocol& p : kProtocols) {
    if (p.id == proto_id) return &p;
  }
  return nullptr;
}

// Refuses a subscription that asks for far more entries than its size.
bool within_size(const Qot_Sub::Request& request, size_t body_size, std::string& error) {
  // Widened before the multiplication, so that the product is not computed in int.
  const auto securities = static_cast<size_t>(request.c2s().securitylist_size());
  const auto types = static_cast<size_t>(request.c2s().subtypelist_size());
  if (securities * types <= kSubscriptionsFree + kSubscriptionsPerByte * body_size) return true;
  error = "asks for " + std::to_string(securities) + " securities times " +
          std::to_string(types) + " types in " + std::to_string(body_size) + " bytes";
  return false;
}

}  // namespace

std::string protocol_name(uint32_t proto_id) {
  const Protocol* p = find(proto_id);
  return p ? p->name : "protocol " + std::to_string(proto_id);
}

DecodedRequest decode_request(uint32_t proto_id, std::string_view body) {
  DecodedRequest d;
  d.proto_id = proto_id;
  const Protocol* p = find(proto_id);
  if (!p) {
    d.ret = opend::kFailed;
    d.error = "protocol " + std::to_string(proto_id) + " is not one this broker answers";
    return d;
  }
  std::string why;
  // Checked before the parser runs, so an oversized body costs no decoding.
  if (body.size() > kMaxRequestBody) {
    why = "of " + std::to_string(body.size()) + " bytes is over the limit of " +
          std::to_string(kMaxRequestBody);
  } else if (p->parser(body, d.message, why)) {
    // The parser returned true, so `message` holds a value. For other protocols get_if gives null
    // and the request is accepted as it is, with `ret` still 0.
    const auto* sub = std::get_if<Qot_Sub::Request>(&*d.message);
    if (!sub || within_size(*sub, body.size(), why)) return d;
    // The subscription did parse; it is taken out again because a refused request must carry no
    // message.
    d.message.reset();
  }
  d.ret = opend::kInvalid;
  d.error = std::string(p->name) + " request " + why;
  return d;
}

}  // namespace sim_broker
