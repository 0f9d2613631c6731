// SPDX-License-Identifier: Apache-2.0
// The plug-in path: the framework opens the built library at run time and
// constructs gateways by class name.
#include "merrow_trader/plugin.h"

#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;

// Loads the built plug-in library through the framework's own loader and checks its class names,
// the gateways it constructs and the error for an unknown name. The helper copies the
// null-terminated name list into a vector so that it can be compared as a whole.
std::vector<std::string> class_names(const mt::GatewayPlugin& plugin) {
  std::vector<std::string> names;
  for (const char* const* name = plugin.class_names; *name; ++name) {
    names.emplace_back(*name);
  }
  return names;
}

TEST(PluginTest, TheLoadedLibraryConstructsGatewaysByName) {
  testing::GatewayHarness harness;
  // Declared before the gateways so that it outlives them, since their code comes from the library
  // it loads.
  const mt::GatewayModule module(QUAYSIDE_LIBRARY_PATH);
  EXPECT_STREQ(module.plugin().module_name, "quayside");
  EXPECT_THAT(class_names(module.plugin()),
              ::testing::ElementsAre("FutuGateway", "FutuFuturesGateway",
                                     "FutuCryptoGateway"));

  auto gateway = module.create("FutuGateway",
                               {testing::make_stock("HK.00700", 100)}, "futu");
  ASSERT_NE(gateway, nullptr);
  EXPECT_EQ(gateway->gateway_name(), "futu");
  // Reads only the last line printed, so this check has to run before the next gateway is created
  // and prints its own.
  EXPECT_EQ(harness.output().lines().back(),
            "FUTU successfully connected to Order and Deal.");
  auto futures = module.create("FutuFuturesGateway", {}, "futu-futures");
  EXPECT_EQ(harness.output().lines().back(),
            "FUTUFUTURES successfully connected to Order and Deal.");
  auto crypto = module.create("FutuCryptoGateway", {}, "futu-crypto");
  EXPECT_EQ(harness.output().lines().back(),
            "FUTUCRYPTO successfully connected to Order and Deal.");

  // Only a KeyError is caught; any other exception leaves the test body and fails the test.
  try {
    module.create("IbGateway", {}, "ib");
    FAIL() << "an unknown class was constructed";
  } catch (const mt::KeyError& e) {
    EXPECT_STREQ(e.what(),
                 "'IbGateway' is not a gateway class of quayside; it offers "
                 "FutuGateway, FutuFuturesGateway and FutuCryptoGateway");
  }
  // Destroys the gateways while the module and the harness are still in scope.
  gateway.reset();
  futures.reset();
  crypto.reset();
}

}  // namespace
}  // namespace quayside
