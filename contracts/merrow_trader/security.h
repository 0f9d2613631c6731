// SPDX-License-Identifier: Apache-2.0
// Securities: what the framework trades. Kinds derive from Security; a kind
// test passes for the kind itself and for every kind derived from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "merrow_trader/enums.h"

namespace merrow_trader {

class Security {
 public:
  // Named fields of a security; `lot_size` is the number of shares in one
  // board lot.
  struct Fields {
    std::string code;
    std::string security_name;
    int lot_size = 1;
    Exchange exchange = Exchange::SMART;
  };

  explicit Security(Fields fields) : f_(std::move(fields)) {}
  virtual ~Security() = default;

  const std::string& code() const { return f_.code; }
  const std::string& security_name() const { return f_.security_name; }
  int lot_size() const { return f_.lot_size; }
  Exchange exchange() const { return f_.exchange; }

  // The kind's name: "Security", "Stock", "Futures", "Commodity".
  virtual std::string_view kind_name() const { return "Security"; }

  // "Stock(code=HK.00700, name=Tencent, lot_size=100, exchange=SEHK)".
  virtual std::string to_string() const;

  // Same kind, code, name, lot size and exchange (and expiry for futures).
  virtual bool equals(const Security& other) const;

 private:
  Fields f_;
};

class Stock : public Security {
 public:
  using Security::Security;
  std::string_view kind_name() const override { return "Stock"; }
};

class Futures : public Security {
 public:
  // `expiry_date` is eight digits: year, month, day.
  Futures(Fields fields, std::string expiry_date)
      : Security(std::move(fields)), expiry_date_(std::move(expiry_date)) {}
  std::string_view kind_name() const override { return "Futures"; }
  const std::string& expiry_date() const { return expiry_date_; }
  std::string to_string() const override;
  bool equals(const Security& other) const override;

 private:
  std::string expiry_date_;
};

class Commodity : public Security {
 public:
  using Security::Security;
  std::string_view kind_name() const override { return "Commodity"; }
};

// Securities are shared, immutable and compared by content.
using SecurityPtr = std::shared_ptr<const Security>;

inline bool operator==(const Security& a, const Security& b) {
  return a.equals(b);
}

// The kind test: true when `s` is of kind K or of a kind derived from it.
template <class K>
bool is_kind(const Security& s) {
  if constexpr (std::is_base_of_v<K, Security>) {
    return true;  // every security is of its own kind and its bases'
  } else {
    return dynamic_cast<const K*>(&s) != nullptr;
  }
}

}  // namespace merrow_trader
