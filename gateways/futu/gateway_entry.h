// Reading a gateway's configuration entry. A person who got an entry wrong
// has only the message to go on, so each names the entry, the key and what
// the key must hold; none shows the password.
#pragma once

#include <string_view>

#include "futu/context.h"
#include "merrow_trader/config.h"
#include "merrow_trader/value.h"

namespace quayside {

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
