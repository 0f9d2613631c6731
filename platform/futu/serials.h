// SPDX-License-Identifier: Apache-2.0
// The serial numbers of one connection's packets. OpenD answers nothing to
// a request whose serial does not increase on its connection (it takes it
// for a replay), so a connection's serials count up from 1 and never wrap:
// once they are used up the connection ends and a new one takes its place.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace futu::detail {

inline constexpr uint32_t kFirstSerial = 1;

// The serial after `serial` on the same connection, or none once `serial`
// is the last one a connection may send.
std::optional<uint32_t> serial_after(uint32_t serial);

}  // namespace futu::detail
