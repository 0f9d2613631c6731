// SPDX-License-Identifier: Apache-2.0
// What a broker request returns: a result code first, then the broker's data
// on success or its error text on failure.
#pragma once

#include <optional>
#include <string>

#include "futu/ret.h"
#include "futu/table.h"

namespace futu {

// (code, message).
struct MessageReply {
  RetCode ret = RET_ERROR;
  std::string message;

  // "(0, 'unlock success')".
  std::string to_string() const;
};

// (code, table) on success, (code, error text) on failure.
struct TableReply {
  RetCode ret = RET_ERROR;
  Table data;          // meaningful when ret == RET_OK
  std::string error;   // meaningful when ret != RET_OK

  // The text form of the data: the error text on failure, the table's text
  // form on success.
  std::string data_text() const;
};

// (code, table or error text, next page key or none).
struct HistoryReply : TableReply {
  std::optional<std::string> page_req_key;
};

}  // namespace futu
