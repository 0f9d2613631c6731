// SPDX-License-Identifier: Apache-2.0
#include "message_fields.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "Qot_Common.pb.h"
#include "futu/enums.h"
#include "futu/errors.h"
#include "futu_opend/codes.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/unknown_field_set.h"
#include "scripted_broker.h"

namespace scripted::detail {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr int kStampField = 1001;

// noreturn matters: functions such as sec_status_number end in this call without a return value.
[[noreturn]] void cannot(std::string_view column, const futu::Cell& cell, std::string_view why) {
  throw ScriptError("column '" + std::string(column) + "': " + cell.to_string() + " " +
                    std::string(why));
}

// A missing field is a mistake in the column list, not in the script, hence logic_error and not
// ScriptError.
const FieldDescriptor& field_of(const Message& message, std::string_view name) {
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(std::string(name));
  if (!field) {
    throw std::logic_error(message.GetTypeName() + " has no field " + std::string(name));
  }
  return *field;
}

// The text must match exactly; an empty text is not left out but goes on to the setter.
bool leaves_out(const futu::Cell& cell) {
  return cell.is_none() || (cell.is_text() && cell.as_text() == "N/A");
}

// A real cell is refused even when it has no fraction, so 100.0 throws for an integer field and
// nothing is rounded unnoticed.
int64_t whole(std::string_view column, const futu::Cell& cell) {
  if (!cell.is_int()) cannot(column, cell, "is not the whole number its field holds");
  return cell.as_int();
}

double real(std::string_view column, const futu::Cell& cell) {
  if (!cell.is_int() && !cell.is_real()) cannot(column, cell, "is not a number");
  return cell.as_double();
}

void set_number(Message& message, const FieldDescriptor& field, std::string_view column,
                const futu::Cell& cell) {
  const Reflection& r = *message.GetReflection();
  // The field's type, not the cell's, picks the conversion: an integer 5 goes into a double field
  // as 5.0, while 5.5 for an int64 field throws.
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_DOUBLE: return r.SetDouble(&message, &field, real(column, cell));
    case FieldDescriptor::CPPTYPE_INT64: return r.SetInt64(&message, &field, whole(column, cell));
    case FieldDescriptor::CPPTYPE_INT32: {
      const int64_t v = whole(column, cell);
      // Checked before the cast, which would wrap: 2147483648 would arrive as -2147483648.
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        cannot(column, cell, "does not fit the 32-bit field " + field.name());
      }
      return r.SetInt32(&message, &field, static_cast<int32_t>(v));
    }
    default: throw std::logic_error("column " + std::string(column) + ": field " + field.name() +
                                    " is not a number");
  }
}

std::string text(std::string_view column, const futu::Cell& cell) {
  if (!cell.is_text()) cannot(column, cell, "is not a text");
  return std::string(cell.as_text());
}

// Text is the way to give an id above the signed 64-bit range. A negative integer is not text, so
// it leaves the digits empty and is refused below.
uint64_t id_number(std::string_view column, const futu::Cell& cell) {
  if (cell.is_int() && cell.as_int() >= 0) return static_cast<uint64_t>(cell.as_int());
  uint64_t id = 0;
  const std::string_view digits = cell.is_text() ? cell.as_text() : std::string_view();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first character that is no digit without calling it an error, so "12a"
  // is caught only because end falls short of the text's end. "-1" and a number past 64 bits are
  // reported through error.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    cannot(column, cell, "is no id the protocol can carry (an unsigned 64-bit number)");
  }
  return id;
}

void set_id(Message& message, const FieldDescriptor& field, std::string_view column,
            const futu::Cell& cell) {
  const uint64_t id = id_number(column, cell);
  const Reflection& r = *message.GetReflection();
  r.SetUInt64(&message, &field, id);
  // The text is made from the parsed number, so both fields carry the same id: "007" is written as
  // 7 and "7". A message without such a field gets the number alone.
  if (const FieldDescriptor* ex = message.GetDescriptor()->FindFieldByName(field.name() + "Ex")) {
    r.SetString(&message, ex, std::to_string(id));
  }
}

opend::QotSecurity security(std::string_view column, const futu::Cell& cell) {
  const std::string code = text(column, cell);
  const auto split = opend::split_code(code);
  if (!split) cannot(column, cell, "is no code of a market the protocol knows");
  return *split;
}

void set_qot_code(Message& message, const FieldDescriptor& field, std::string_view column,
                  const futu::Cell& cell) {
  const auto split = security(column, cell);
  // The cast is unchecked: a QOT_CODE column must name a field whose type is Qot_Common.Security.
  auto& sec = static_cast<Qot_Common::Security&>(
      *message.GetReflection()->MutableMessage(&message, &field));
  sec.set_market(split.market);
  sec.set_code(std::string(split.code));
}

void set_trd_code(Message& message, const FieldDescriptor& field, std::string_view column,
                  const futu::Cell& cell) {
  const auto split = security(column, cell);
  const Reflection& r = *message.GetReflection();
  // The bare code does not say its market, so the two fields are written together; field_of throws
  // if the message has no secMarket.
  r.SetString(&message, &field, std::string(split.code));
  r.SetInt32(&message, &field_of(message, "secMarket"), *opend::trd_sec_market(split.market));
}

void set_volume(Message& message, const FieldDescriptor& field, std::string_view column,
                const futu::Cell& cell) {
  const Reflection& r = *message.GetReflection();
  // An integer leaves hpVolume unset. A real 1.5 sets hpVolume to 1.5 and the integer field to 1;
  // -1.5 gives -1, since trunc cuts towards zero.
  if (cell.is_int()) return r.SetInt64(&message, &field, cell.as_int());
  const double volume = real(column, cell);
  r.SetDouble(&message, &field_of(message, "hpVolume"), volume);
  r.SetInt64(&message, &field, static_cast<int64_t>(std::trunc(volume)));
}

// updateTime "2024-06-03 10:15:30" is written as two columns, either first.
void set_date_or_time(Message& message, const FieldDescriptor& field, bool date,
                      std::string_view column, const futu::Cell& cell) {
  const Reflection& r = *message.GetReflection();
  const std::string now = r.GetString(message, &field);
  // The half written earlier is kept and the other replaced. If the time comes first, the field
  // holds " 10:15:30"; the later date column finds the space at position 0, takes an empty day and
  // the time after it, and writes both halves joined.
  const size_t space = now.find(' ');
  std::string day = now.substr(0, space);
  std::string time = space == std::string::npos ? "" : now.substr(space + 1);
  (date ? day : time) = text(column, cell);
  r.SetString(&message, &field, time.empty() ? day : day + " " + time);
}

// AddVarint appends and does not replace, so a second stamp written to the same message would be a
// second entry.
void set_stamp(Message& message, std::string_view column, const futu::Cell& cell) {
  message.GetReflection()->MutableUnknownFields(&message)->AddVarint(
      kStampField, static_cast<uint64_t>(whole(column, cell)));
}

// "SecurityStatus_ToBeOpen" -> "TO_BE_OPEN", as the SDK shows sec_status.
std::string status_name(const std::string& enum_value_name) {
  // For a name without an underscore find returns npos, and npos + 1 wraps to 0, so the whole name
  // is kept.
  const std::string_view words = std::string_view(enum_value_name).substr(
      enum_value_name.find('_') + 1);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(words[i]);
    // Only a capital that follows something other than a capital starts a new word, so a run of
    // capitals stays together.
    if (i > 0 && std::isupper(c) && !std::isupper(static_cast<unsigned char>(words[i - 1]))) {
      out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// Goes through the protocol's own list of values, so a status added there is accepted without a
// change here.
int32_t sec_status_number(std::string_view column, const futu::Cell& cell) {
  const auto* statuses = Qot_Common::SecurityStatus_descriptor();
  for (int i = 0; i < statuses->value_count(); ++i) {
    if (status_name(statuses->value(i)->name()) == text(column, cell)) {
      return statuses->value(i)->number();
    }
  }
  cannot(column, cell, "is no security status the protocol knows");
}

int32_t position_side_number(std::string_view column, const futu::Cell& cell) {
  for (int32_t n : {0, 1}) {
    if (opend::position_side_name(n) == text(column, cell)) return n;
  }
  cannot(column, cell, "is no position side (LONG or SHORT)");
}

template <class E>
int32_t member_number(std::string_view column, const futu::Cell& cell) {
  // A failed name lookup becomes a ScriptError that names the column and shows the cell.
  try {
    return opend::number(futu::from_name<E>(text(column, cell)));
  } catch (const futu::KeyError&) {
    cannot(column, cell, "is no member the SDK knows");
  }
}

void set_cell(Message& message, const Column& c, const futu::Cell& cell) {
  // Handled before field_of, because a stamp goes among the unknown fields and has no declared
  // field to look up.
  if (c.as == As::STAMP) return set_stamp(message, c.name, cell);
  const FieldDescriptor& field = field_of(message, c.field);
  switch (c.as) {
    case As::NUMBER: return set_number(message, field, c.name, cell);
    case As::TEXT: return message.GetReflection()->SetString(&message, &field, text(c.name, cell));
    case As::TRUTH:
      if (!cell.is_bool()) cannot(c.name, cell, "is not a truth value");
      return message.GetReflection()->SetBool(&message, &field, cell.as_bool());
    case As::ID: return set_id(message, field, c.name, cell);
    case As::QOT_CODE: return set_qot_code(message, field, c.name, cell);
    case As::TRD_CODE: return set_trd_code(message, field, c.name, cell);
    case As::VOLUME: return set_volume(message, field, c.name, cell);
    case As::DATE:
    case As::TIME: return set_date_or_time(message, field, c.as == As::DATE, c.name, cell);
    // The remaining kinds are the enumerations; write_cell has already kept OUTER away.
    default:
      return message.GetReflection()->SetInt32(&message, &field, enumeration(c.as, c.name, cell));
  }
}

const Column* find_column(std::span<const Column> columns, std::string_view name) {
  for (const Column& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string known_columns(std::span<const Column> columns) {
  std::string names;
  for (const Column& c : columns) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

// Setting a zero still marks the field as present, which is what a required field needs. A message
// field is created empty, and its own required fields are left to fill_required.
void zero(Message& message, const FieldDescriptor& field) {
  const Reflection& r = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE: r.MutableMessage(&message, &field); return;
    case FieldDescriptor::CPPTYPE_STRING: r.SetString(&message, &field, ""); return;
    case FieldDescriptor::CPPTYPE_BOOL: r.SetBool(&message, &field, false); return;
    case FieldDescriptor::CPPTYPE_DOUBLE: r.SetDouble(&message, &field, 0.0); return;
    case FieldDescriptor::CPPTYPE_INT64: r.SetInt64(&message, &field, 0); return;
    case FieldDescriptor::CPPTYPE_UINT64: r.SetUInt64(&message, &field, 0); return;
    case FieldDescriptor::CPPTYPE_INT32: r.SetInt32(&message, &field, 0); return;
    case FieldDescriptor::CPPTYPE_UINT32: r.SetUInt32(&message, &field, 0); return;
    default: throw std::logic_error("no zero for field " + field.name());
  }
}

}  // namespace

// An integer returns before the kind is looked at, so a script can send a number that no member
// has; only its 32-bit range is checked.
int32_t enumeration(As as, std::string_view column, const futu::Cell& cell) {
  if (cell.is_int()) {
    if (cell.as_int() < std::numeric_limits<int32_t>::min() ||
        cell.as_int() > std::numeric_limits<int32_t>::max()) {
      cannot(column, cell, "does not fit the 32-bit enumeration field");
    }
    return static_cast<int32_t>(cell.as_int());
  }
  switch (as) {
    case As::TRD_SIDE: return member_number<futu::TrdSide>(column, cell);
    case As::ORDER_TYPE: return member_number<futu::OrderType>(column, cell);
    case As::ORDER_STATUS: return member_number<futu::OrderStatus>(column, cell);
    case As::POSITION_SIDE: return position_side_number(column, cell);
    case As::SEC_STATUS: return sec_status_number(column, cell);
    case As::TRD_ENV: return member_number<futu::TrdEnv>(column, cell);
    default: throw std::logic_error("column " + std::string(column) + " is no enumeration");
  }
}

void check_columns(const futu::Table& table, std::span<const Column> columns,
                   std::string_view what) {
  for (const std::string& name : table.column_names()) {
    if (!find_column(columns, name)) {
      throw ScriptError(std::string(what) + " carries no column '" + name + "' (only " +
                        known_columns(columns) + ")");
    }
  }
}

void write_cell(Message& message, const Column& column, const futu::Cell& cell) {
  if (column.as != As::OUTER && !leaves_out(cell)) set_cell(message, column, cell);
}

void write_row(Message& message, const futu::Table& table, size_t row,
               std::span<const Column> columns, std::string_view what) {
  // Must come first: it proves that each name is in the list, which makes dereferencing
  // find_column below valid, and a misspelt column throws before any cell is written.
  check_columns(table, columns, what);
  for (size_t i = 0; i < table.column_count(); ++i) {
    write_cell(message, *find_column(columns, table.column_names()[i]), table.column_at(i)[row]);
  }
}

void fill_required(Message& message) {
  const auto& type = *message.GetDescriptor();
  const Reflection& r = *message.GetReflection();
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor& field = *type.field(i);
    // is_required is asked first because HasField may not be called on a repeated field. Zeroing
    // comes before the descent below, so a message created here gets its own required fields
    // filled too.
    if (field.is_required() && !r.HasField(message, &field)) zero(message, field);
    if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field.is_repeated()) {
      for (int n = 0; n < r.FieldSize(message, &field); ++n) {
        fill_required(*r.MutableRepeatedMessage(&message, &field, n));
      }
    } else if (r.HasField(message, &field)) {
      // Only messages that are present are entered. An absent optional one stays absent, so a
      // message type that contains itself does not recurse without end.
      fill_required(*r.MutableMessage(&message, &field));
    }
  }
}

void expect_one_row(const futu::Table& table, std::string_view what) {
  if (table.row_count() > 1) {
    throw ScriptError(std::string(what) + " carries one row; the table has " +
                      std::to_string(table.row_count()));
  }
}

const futu::Cell* common_cell(const futu::Table& table, std::string_view column,
                              std::string_view what) {
  // Also guards cells[0] below, which needs at least one row.
  if (!table.has_column(column) || table.empty()) return nullptr;
  const auto cells = table.column(column);
  for (const futu::Cell& cell : cells) {
    // Comparing with the first cell is enough to prove all equal. For 5, 5, 7 the error names 5
    // and 7.
    if (!(cell == cells[0])) {
      throw ScriptError(std::string(what) + " carries one " + std::string(column) + " for all rows; the table has " +
                        cells[0].to_string() + " and " + cell.to_string());
    }
  }
  return &cells[0];
}

}  // namespace scripted::detail
