// SPDX-License-Identifier: Apache-2.0
// Result codes of every broker request and of push parsing.
#pragma once

namespace futu {

using RetCode = int;
inline constexpr RetCode RET_OK = 0;
inline constexpr RetCode RET_ERROR = -1;

}  // namespace futu
