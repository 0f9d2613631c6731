// SPDX-License-Identifier: Apache-2.0
#include "names.h"

#include "Qot_Common.pb.h"
#include "Trd_Common.pb.h"
#include "futu_opend/codes.h"

namespace sim_broker {
namespace {

// Turns enumeration values into text through protobuf's descriptors: each name_of overload picks
// the descriptor that matches its type, and member_name looks the number up and cuts the prefix. A
// number the definitions lack comes back as its digits.
std::string member_name(const google::protobuf::EnumDescriptor* e, int32_t number) {
  const google::protobuf::EnumValueDescriptor* v = e->FindValueByNumber(number);
  if (!v) return std::to_string(number);
  const std::string& name = v->name();
  // "OrderStatus" has 11 characters, so 12 go with the underscore.
  return name.substr(e->name().size() + 1);  // after "OrderStatus_"
}

}  // namespace

std::string name_of(futu::OrderStatus v) {
  return member_name(Trd_Common::OrderStatus_descriptor(), opend::number(v));
}
std::string name_of(futu::TrdEnv v) {
  return member_name(Trd_Common::TrdEnv_descriptor(), opend::number(v));
}
std::string name_of(futu::TrdSide v) {
  return member_name(Trd_Common::TrdSide_descriptor(), opend::number(v));
}
std::string name_of(futu::SubType v) {
  return member_name(Qot_Common::SubType_descriptor(), opend::number(v));
}
std::string name_of(futu::KLType v) {
  return member_name(Qot_Common::KLType_descriptor(), opend::number(v));
}

}  // namespace sim_broker
