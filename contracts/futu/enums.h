// SPDX-License-Identifier: Apache-2.0
// The SDK's enumerations. Each has its member names (name()), a lookup by
// name that throws futu::KeyError for an unknown name, and a text form
// "Kind.MEMBER".
#pragma once

#include <string>
#include <string_view>

namespace futu {

enum class TrdSide { NONE, BUY, SELL };
enum class TrdEnv { SIMULATE, REAL };
enum class OrderType { NONE, MARKET, NORMAL };
enum class ModifyOrderOp { NONE, NORMAL, CANCEL };
// Bar types come first; their names are what the framework's
// get_kline_dfield_from_seconds returns.
enum class SubType {
  K_1M,
  K_3M,
  K_5M,
  K_15M,
  K_30M,
  K_60M,
  K_DAY,
  K_WEEK,
  QUOTE,
  ORDER_BOOK
};
enum class KLType { K_1M, K_3M, K_5M, K_15M, K_30M, K_60M, K_DAY, K_WEEK };
enum class AuType { QFQ, HFQ, NONE };
enum class KL_FIELD { ALL };
// The seventeen order statuses the broker reports.
enum class OrderStatus {
  NONE,
  UNSUBMITTED,
  WAITING_SUBMIT,
  SUBMITTING,
  SUBMIT_FAILED,
  TIMEOUT,
  SUBMITTED,
  FILLED_PART,
  FILLED_ALL,
  CANCELLING_PART,
  CANCELLING_ALL,
  CANCELLED_PART,
  CANCELLED_ALL,
  FAILED,
  DISABLED,
  DELETED,
  FILL_CANCELLED
};

std::string_view name(TrdSide v);
std::string_view name(TrdEnv v);
std::string_view name(OrderType v);
std::string_view name(ModifyOrderOp v);
std::string_view name(SubType v);
std::string_view name(KLType v);
std::string_view name(AuType v);
std::string_view name(KL_FIELD v);
std::string_view name(OrderStatus v);

// "TrdSide.BUY" and so on.
template <class E>
std::string to_string(E v);

// Lookup by member name; throws futu::KeyError "'<name>'" when unknown.
template <class E>
E from_name(std::string_view member);

}  // namespace futu
