// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

using ::testing::HasSubstr;

// Loads real shared libraries and checks what GatewayModule makes of them: a working plugin, a
// library without an entry point, one with a wrong ABI version and a path that doesn't exist. The
// library paths are macros set by the build. The first test follows the settings, securities and
// name through the factory into the gateway, the second follows the library through moves, and the
// last compares parts of the error texts.
TEST(GatewayModuleTest, CreatesGatewaysThroughTheModulesFactory) {
  const GatewayModule module(TEST_PLUGIN_PATH);
  EXPECT_STREQ(module.plugin().module_name, "echo");
  EXPECT_STREQ(module.plugin().class_names[0], "EchoGateway");
  // The list has no count; a null pointer ends it.
  EXPECT_EQ(module.plugin().class_names[1], nullptr);

  GatewayOptions options;
  options.settings.set("foo", 1);
  const SecurityPtr stock = std::make_shared<Stock>(
      Security::Fields{"HK.00700", "Tencent", 100, Exchange::SEHK});
  auto gateway = module.create("EchoGateway", {stock}, "echo-1", options);
  ASSERT_NE(gateway, nullptr);
  EXPECT_EQ(gateway->gateway_name(), "echo-1");
  EXPECT_EQ(gateway->settings().repr(), "{'foo': 1}");
  ASSERT_EQ(gateway->securities().size(), 1u);
  EXPECT_TRUE(is_kind<Stock>(*gateway->securities()[0]));
  gateway.reset();  // before the module goes

  // The module's own factory refuses the name, and its KeyError passes through create() unchanged.
  EXPECT_THROW(module.create("NoSuchGateway", {}, "x"), KeyError);
}

TEST(GatewayModuleTest, MovingHandsTheLibraryOver) {
  GatewayModule first(TEST_PLUGIN_PATH);
  GatewayModule second(std::move(first));
  // The temporary gateway is destroyed at the end of this statement, while its library is still
  // loaded.
  EXPECT_EQ(second.create("EchoGateway", {}, "moved")->gateway_name(),
            "moved");
  EXPECT_THROW(first.create("EchoGateway", {}, "x"), RuntimeError);
  // Assigns to a module already moved from, which has no handle to close, so the library just
  // comes back.
  first = std::move(second);
  EXPECT_STREQ(first.plugin().module_name, "echo");
}

// Passes when loading `path` throws a RuntimeError whose text contains `part`. An exception of
// another type isn't caught here and fails the calling test.
void expect_load_failure(const std::string& path, const std::string& part) {
  try {
    GatewayModule module(path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const RuntimeError& e) {
    EXPECT_THAT(e.what(), HasSubstr(part)) << path;
  }
}

TEST(GatewayModuleTest, LoaderFailuresAreRuntimeErrors) {
  expect_load_failure("/nonexistent/libnothing.so",
                      "Unable to load gateway module: ");
  // The loader's own text names the file.
  expect_load_failure("/nonexistent/libnothing.so", "/nonexistent/libnothing.so");
  // The framework's library is loaded already, so the loader's text names
  // it by its SONAME rather than by the path given.
  expect_load_failure(NOT_A_PLUGIN_PATH, "Gateway module '" + std::string(NOT_A_PLUGIN_PATH) +
                                             "' has no entry point: ");
  // This wording is the dynamic loader's own, so it depends on the platform.
  expect_load_failure(NOT_A_PLUGIN_PATH, ": undefined symbol: merrow_trader_gateway_plugin");
  expect_load_failure(WRONG_ABI_PLUGIN_PATH, "has ABI version 99, expected 1");
}

}  // namespace
}  // namespace merrow_trader
