// SPDX-License-Identifier: Apache-2.0
// Fee models. A gateway stores the one it is given for the framework.
#pragma once

#include <memory>
#include <string_view>

namespace merrow_trader {

class BaseFees {
 public:
  virtual ~BaseFees() = default;
  virtual std::string_view name() const { return "BaseFees"; }
};

class FutuFeesCrypto : public BaseFees {
 public:
  std::string_view name() const override { return "FutuFeesCrypto"; }
};

using FeesPtr = std::shared_ptr<const BaseFees>;

}  // namespace merrow_trader
