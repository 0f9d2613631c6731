// SPDX-License-Identifier: Apache-2.0
// Random (version 4) UUIDs, for the ids of simulated deals.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quayside {

// The standard 36-character text form of 16 random bytes made a version-4,
// variant-1 UUID: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12.
// Pure.
std::string format_uuid4(std::array<uint8_t, 16> bytes);

// A new random UUID from the operating system's random source. Any thread.
std::string random_uuid4();

}  // namespace quayside
