// SPDX-License-Identifier: Apache-2.0
// Must not compile: the push processing is no virtual surface, so a class
// derived from a gateway cannot replace it. The test
// quayside.Extension.PushProcessingCannotBeOverridden compiles this file
// and expects the compiler to refuse the override.
#include "quayside/futu_gateway.h"

class ReplacingGateway : public quayside::FutuGateway {
 public:
  using FutuGateway::FutuGateway;
  void process_order(const futu::Table& content) override;
};
