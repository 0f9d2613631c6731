// SPDX-License-Identifier: Apache-2.0
// The broker's own names of the enumeration members the broker prints, as
// its message definitions spell them, without the enumeration's prefix:
// "Filled_Part" for OrderStatus_Filled_Part, "KL_1Min", "Day", "Real",
// "Buy". Pure; any thread.
#pragma once

#include <string>

#include "futu/enums.h"

namespace sim_broker {

std::string name_of(futu::OrderStatus v);
std::string name_of(futu::TrdEnv v);
std::string name_of(futu::TrdSide v);
std::string name_of(futu::SubType v);
std::string name_of(futu::KLType v);

}  // namespace sim_broker
