// SPDX-License-Identifier: Apache-2.0
// Reading a gateway's configuration entry. A person who got an entry wrong
// has only the message to go on, so each names the entry, the key and what
// the key must hold; none shows the password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "futu/context.h"
#include "merrow_trader/config.h"
#include "merrow_trader/value.h"
#include "quayside/module.h"

namespace quayside {

// Where the module's configuration came from and which GATEWAYS entries it
// had (a file's sections), for a message about the missing entry
// `entry_name`: "Looked in the configuration file '/x.conf' named by
// MERROW_TRADER_CONFIG: its sections are [futu]. Section names are
// case-sensitive: [futu] would be [Futu]." Pure.
std::string where_entries_were_looked_for(std::string_view entry_name,
                                          const ModuleValues& values);

// One line for each setting of the entry that a gateway does not read,
// naming it and the closest setting a gateway knows ("did you mean
// 'port'?"), or saying that TIME_STEP and DATA_PATH go before the first
// section. Empty for an entry without such settings. Pure.
std::vector<std::string> unknown_setting_lines(
    std::string_view entry_name, const merrow_trader::GatewayEntry& entry);

// The entry's `pwd_unlock`, as configured. Throws KeyError
// "GATEWAYS['<entry>'] has no 'pwd_unlock': expected ..." when absent.
// Pure.
const merrow_trader::Value& entry_password(
    std::string_view entry_name, const merrow_trader::GatewayEntry& entry);

// The entry's `host` (text) and `port` (a whole number from 1 to 65535), in
// that order. Throws KeyError "GATEWAYS['<entry>'] has no '<key>':
// expected ..." for a missing key, TypeError "GATEWAYS['<entry>']['<key>']
// is <value>: expected ..." for a value of another type, and ValueError in
// the same form for a port out of range. Pure.
futu::ConnectArgs entry_connect_args(std::string_view entry_name,
                                     const merrow_trader::GatewayEntry& entry);

}  // namespace quayside
