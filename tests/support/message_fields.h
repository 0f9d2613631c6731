// SPDX-License-Identifier: Apache-2.0
// How the cells of a script's tables go into the broker's messages: each
// column names a field of the row's message and how its cells become that
// field's values; the tables of docs/opend-protocol.md read backwards. The
// fields are found by name through the messages' descriptors. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "futu/table.h"
#include "google/protobuf/message.h"

namespace scripted::detail {

enum class As {
  NUMBER,         // a double or integer field, from a real or an integer
  TEXT,           // a string field
  TRUTH,          // a bool field
  ID,             // a uint64 id from an integer or a decimal text, and its
                  // "<field>Ex" text where the message has one
  QOT_CODE,       // "HK.00700" into the Security message `field`
  TRD_CODE,       // "HK.00700" into the bare code `field` and secMarket
  VOLUME,         // an integer into `field`; a real into hpVolume, and its
                  // whole part into `field`
  DATE,           // the part of the text `field` before its first space
  TIME,           // the part after it
  STAMP,          // our latency stamp, the unknown varint field 1001
  TRD_SIDE,       // an enumeration: a member name (or a bare number) as
  ORDER_TYPE,     // the broker's number in the int32 `field`
  ORDER_STATUS,
  POSITION_SIDE,
  SEC_STATUS,
  TRD_ENV,
  OUTER,          // carried by the message around the rows, not by a row
};

struct Column {
  std::string_view name;
  std::string_view field;
  As as;
};

// The broker's number of an enumeration cell read `as` (TRD_SIDE ...
// TRD_ENV): a member's name, or an integer as it is. Throws ScriptError
// naming `column`.
int32_t enumeration(As as, std::string_view column, const futu::Cell& cell);

// Throws ScriptError naming `what` for a column of `table` not in
// `columns`.
void check_columns(const futu::Table& table, std::span<const Column> columns,
                   std::string_view what);

// Writes `cell` into `message` as `column` says; a none cell or the text
// "N/A" leaves the field out. Throws ScriptError for a cell the field
// cannot hold.
void write_cell(google::protobuf::Message& message, const Column& column, const futu::Cell& cell);

// Writes row `row` of `table` into `message`, column by column (OUTER ones
// left to the caller). Throws as check_columns and write_cell.
void write_row(google::protobuf::Message& message, const futu::Table& table, size_t row,
               std::span<const Column> columns, std::string_view what);

// Sets every required field left unset to zero, false or the empty text,
// in `message` and in every message it holds, so that the message is
// complete whatever the script left out.
void fill_required(google::protobuf::Message& message);

// Throws ScriptError naming `what` unless `table` has at most one row.
void expect_one_row(const futu::Table& table, std::string_view what);

// The cells of `column` in `table` when they all hold the same value
// (none when the table has no such column or no rows). Throws ScriptError
// naming `what` when they differ.
const futu::Cell* common_cell(const futu::Table& table, std::string_view column,
                              std::string_view what);

}  // namespace scripted::detail
