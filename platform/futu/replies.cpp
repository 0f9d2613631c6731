// SPDX-License-Identifier: Apache-2.0
#include "futu/replies.h"

namespace futu {
namespace {

// A text as the broker's own client language shows it: in single quotes,
// or in double quotes when it holds a single quote and no double quote.
std::string quoted(const std::string& text) {
  char quote = text.find('\'') != std::string::npos && text.find('"') == std::string::npos
                   ? '"'
                   : '\'';
  std::string s(1, quote);
  for (char ch : text) {
    if (ch == quote || ch == '\\') s += '\\';
    s += ch;
  }
  s += quote;
  return s;
}

}  // namespace

std::string MessageReply::to_string() const {
  // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
  // as an overlapping copy (-Wrestrict).
  std::string s = "(";
  s += std::to_string(ret);
  s += ", ";
  s += quoted(message);
  s += ')';
  return s;
}

std::string TableReply::data_text() const {
  return ret == RET_OK ? data.to_string() : error;
}

}  // namespace futu
