// SPDX-License-Identifier: Apache-2.0
// History pages as a broker answers the gateway's Qot_RequestHistoryKL:
// one-minute bars of a Hong Kong future with the fields a broker fills for
// the gateway's request. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

// The bars of one page the gateway asks for.
inline constexpr int kRowsPerHistoryPage = 500;

// The Response body of the page of `count` one-minute bars from bar number
// `first`, with the key of the next page when there is one.
std::string history_page_body(int first, int count, std::optional<std::string> next_key);

// The bodies of the pages of a history of `rows` bars, kRowsPerHistoryPage
// a page; the key of page i + 1 is its number.
std::vector<std::string> history_page_bodies(int rows);

}  // namespace bench
