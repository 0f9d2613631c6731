// SPDX-License-Identifier: Apache-2.0
// The module's plug-in entry point. A program that opens libquayside.so at
// run time (merrow_trader::GatewayModule) finds this symbol and constructs
// the gateway classes by name through the description it returns:
//
//   merrow_trader::GatewayModule module("libquayside.so");
//   auto gateway = module.create("FutuGateway", securities, "futu");
//
// The description lists "FutuGateway", "FutuFuturesGateway" and
// "FutuCryptoGateway"; creating any other name throws KeyError with the
// quoted name. Construction is the class's own (configuration read when the
// module was loaded, connections opened), on the caller's thread.
#pragma once

#include "merrow_trader/plugin.h"

extern "C" const merrow_trader::GatewayPlugin* merrow_trader_gateway_plugin();
