// SPDX-License-Identifier: Apache-2.0
// A quote push (Qot_UpdateBasicQot) may carry several securities; the SDK
// hands each to the quote handler on its own, so that a handler that reads
// the first row loses none. The split works on the protobuf encoding: each
// entry of s2c.basicQotList becomes a Response body of its own, with the
// Response's other fields and the s2c's other fields copied beside it; a
// push of one entry, the usual case, is handed over as it came, parsed by
// nobody but the handler. Pure; one thread per `scratch`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace futu::detail {

// A push of several entries, as spans of its bytes.
struct SeveralQuotes {
  std::string_view before_s2c;  // the Response's fields ahead of its s2c
  std::string_view after_s2c;   // and after it
  // The s2c's fields other than basicQotList, kept with every entry.
  std::vector<std::string_view> s2c_others;
  // Each basicQotList entry's whole field: tag, length and message.
  std::vector<std::string_view> entries;
};

// The push's parts when its one s2c carries two or more basicQotList
// entries; no value for fewer, and for bytes that do not read as a
// protobuf message (the parser then refuses them whole).
std::optional<SeveralQuotes> several_quotes(std::string_view body);

// The Response body holding the fields of `push` with only its entry
// `entry`, built in `scratch`.
std::string_view single_quote(const SeveralQuotes& push, size_t entry, std::string& scratch);

// Hands `each` one Response body per security of the quote push `body`:
// `body` itself unless it carries several. A body the split built stays
// valid until `each` returns.
template <class F>
void for_each_quote(std::string_view body, std::string& scratch, F&& each) {
  const auto several = several_quotes(body);
  if (!several) {
    each(body);
    return;
  }
  for (size_t i = 0; i < several->entries.size(); ++i) each(single_quote(*several, i, scratch));
}

}  // namespace futu::detail
