#include "futu_wire/codec.h"

#include <cstdint>
#include <numeric>
#include <type_traits>

#include "futu/table_builder.h"

namespace futu_wire {
namespace {

// Cell tags. A request argument may also be a list.
enum Tag : uint8_t {
  TAG_NONE = 0,
  TAG_FALSE = 1,
  TAG_TRUE = 2,
  TAG_INT = 3,
  TAG_REAL = 4,
  TAG_TEXT = 5,
  TAG_LIST = 6,
};

// Table row labels: 0, 1, ... (the usual case, not sent) or one per row.
enum IndexMode : uint8_t { DEFAULT_LABELS = 0, EXPLICIT_LABELS = 1 };

// Reply flags.
constexpr uint8_t kHasTable = 1;
constexpr uint8_t kHasPageKey = 2;

// Reads the value of a cell with this tag and hands it to `make`, which
// builds the cell where it is wanted: decoders put cells straight into their
// columns, with no temporary to move and destroy.
template <class Make>
decltype(auto) read_tagged(uint8_t tag, Reader& r, Make&& make) {
  switch (tag) {
    case TAG_NONE: return make(nullptr);
    case TAG_FALSE: return make(false);
    case TAG_TRUE: return make(true);
    case TAG_INT: return make(r.svarint());
    case TAG_REAL: return make(r.f64());
    case TAG_TEXT: return make(r.text());
    default: throw DecodeError("unknown cell tag " + std::to_string(tag));
  }
}

futu::Cell read_tagged_cell(uint8_t tag, Reader& r) {
  return read_tagged(tag, r, [](auto value) { return futu::Cell(value); });
}

// Reads one cell into the end of `cells`.
void append_cell(Reader& r, futu::TableBuilder& table, size_t column) {
  read_tagged(r.u8(), r, [&table, column](auto value) -> futu::Cell& {
    return table.emplace(column, value);
  });
}

bool has_default_labels(const futu::Table& table) {
  const auto& index = table.index();
  for (size_t i = 0; i < index.size(); ++i) {
    if (index[i] != static_cast<int64_t>(i)) return false;
  }
  return true;
}

void write_levels(Writer& w, const std::vector<futu::BookLevel>& levels) {
  w.uvarint(levels.size());
  for (const auto& level : levels) {
    w.uvarint(3);
    write_cell(w, level.price);
    write_cell(w, level.volume);
    write_cell(w, level.order_count);
  }
}

// A level is a list of at least three cells; cells past the third are read
// and dropped. Levels are built in place: a book push is sixty cells.
std::vector<futu::BookLevel> read_levels(Reader& r) {
  std::vector<futu::BookLevel> levels;
  const size_t count = r.count(4);
  levels.reserve(count);
  for (size_t l = 0; l < count; ++l) {
    size_t n = r.count();
    if (n < 3) throw DecodeError("order-book level of " + std::to_string(n) + " elements");
    // Braced initialisers are evaluated in order: price, volume, count.
    levels.push_back(futu::BookLevel{read_cell(r), read_cell(r), read_cell(r)});
    for (size_t i = 3; i < n; ++i) read_cell(r);
  }
  return levels;
}

void write_arg_value(Writer& w, const ArgValue& value) {
  if (const auto* list = std::get_if<std::vector<futu::Cell>>(&value)) {
    w.u8(TAG_LIST);
    w.uvarint(list->size());
    for (const auto& cell : *list) write_cell(w, cell);
  } else {
    write_cell(w, std::get<futu::Cell>(value));
  }
}

ArgValue read_arg_value(Reader& r) {
  uint8_t tag = r.u8();
  if (tag != TAG_LIST) return read_tagged_cell(tag, r);
  std::vector<futu::Cell> list(r.count());
  for (auto& cell : list) cell = read_cell(r);
  return list;
}

// Reads the leading result code of a push; on failure the broker's text
// follows and ends the payload.
futu::RetCode read_push_code(Reader& r) {
  auto ret = static_cast<futu::RetCode>(r.svarint());
  if (ret != futu::RET_OK) {
    r.text();
    r.expect_end();
  }
  return ret;
}

}  // namespace

void write_cell(Writer& w, const futu::Cell& cell) {
  cell.visit([&w](auto v) {
    using T = decltype(v);
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      w.u8(TAG_NONE);
    } else if constexpr (std::is_same_v<T, bool>) {
      w.u8(v ? TAG_TRUE : TAG_FALSE);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      w.u8(TAG_INT);
      w.svarint(v);
    } else if constexpr (std::is_same_v<T, double>) {
      w.u8(TAG_REAL);
      w.f64(v);
    } else {
      w.u8(TAG_TEXT);
      w.text(v);
    }
  });
}

futu::Cell read_cell(Reader& r) { return read_tagged_cell(r.u8(), r); }

void write_table(Writer& w, const futu::Table& table) {
  w.uvarint(table.column_count());
  w.uvarint(table.row_count());
  // Rows of a table without columns take no bytes of their own; their
  // labels go explicitly so that each row still takes one, which is what
  // read_table's bound on the row count relies on.
  bool default_labels = table.column_count() > 0 && has_default_labels(table);
  w.u8(default_labels ? DEFAULT_LABELS : EXPLICIT_LABELS);
  if (!default_labels) {
    for (int64_t label : table.index()) w.svarint(label);
  }
  for (size_t c = 0; c < table.column_count(); ++c) {
    w.text(table.column_names()[c]);
    for (const auto& cell : table.column_at(c)) write_cell(w, cell);
  }
}

futu::Table read_table(Reader& r) {
  size_t ncols = r.count();
  // Every row takes at least one byte in each column.
  size_t nrows = r.count(ncols == 0 ? 1 : ncols);
  std::vector<int64_t> index(nrows);
  uint8_t mode = r.u8();
  if (mode == DEFAULT_LABELS) {
    std::iota(index.begin(), index.end(), int64_t{0});
  } else if (mode == EXPLICIT_LABELS) {
    for (auto& label : index) label = r.svarint();
  } else {
    throw DecodeError("unknown index mode " + std::to_string(mode));
  }
  // Sized once (the count was checked against the bytes left), every cell
  // decoded where it stays; each column's name comes just before its cells.
  futu::TableBuilder table(std::vector<std::string>(ncols), nrows);
  for (size_t c = 0; c < ncols; ++c) {
    table.rename(c, r.text());
    for (size_t i = 0; i < nrows; ++i) append_cell(r, table, c);
  }
  return std::move(table).build(std::move(index));
}

std::string encode_hello(std::string_view context_kind) {
  std::string out;
  Writer(out).text(context_kind);
  return out;
}

std::string decode_hello(std::string_view payload) {
  Reader r(payload);
  std::string kind(r.text());
  r.expect_end();
  return kind;
}

std::string encode_request(const Request& request) {
  std::string out;
  Writer w(out);
  w.text(request.operation);
  w.uvarint(request.args.size());
  for (const auto& arg : request.args) {
    w.text(arg.name);
    write_arg_value(w, arg.value);
  }
  return out;
}

Request decode_request(std::string_view payload) {
  Reader r(payload);
  Request request;
  request.operation = r.text();
  request.args.resize(r.count(2));
  for (auto& arg : request.args) {
    arg.name = r.text();
    arg.value = read_arg_value(r);
  }
  r.expect_end();
  return request;
}

std::string encode_reply(const Reply& reply) {
  std::string out;
  Writer w(out);
  w.svarint(reply.ret);
  w.u8(static_cast<uint8_t>((reply.table ? kHasTable : 0) |
                            (reply.page_req_key ? kHasPageKey : 0)));
  if (reply.table) {
    write_table(w, *reply.table);
  } else {
    w.text(reply.text);
  }
  if (reply.page_req_key) w.text(*reply.page_req_key);
  return out;
}

Reply decode_reply(std::string_view payload) {
  Reader r(payload);
  Reply reply;
  reply.ret = static_cast<futu::RetCode>(r.svarint());
  uint8_t flags = r.u8();
  if (flags & ~(kHasTable | kHasPageKey)) throw DecodeError("unknown reply flags");
  if (flags & kHasTable) {
    reply.table = read_table(r);
  } else {
    reply.text = r.text();
  }
  if (flags & kHasPageKey) reply.page_req_key = std::string(r.text());
  r.expect_end();
  return reply;
}

std::string encode_table_push(const futu::Table& table) {
  std::string out;
  Writer w(out);
  w.svarint(futu::RET_OK);
  write_table(w, table);
  return out;
}

std::string encode_order_book_push(const futu::OrderBookContent& book) {
  std::string out;
  Writer w(out);
  w.svarint(futu::RET_OK);
  w.text(book.code);
  w.text(book.svr_recv_time_bid);
  w.text(book.svr_recv_time_ask);
  write_levels(w, book.Bid);
  write_levels(w, book.Ask);
  return out;
}

std::string encode_failed_push(futu::RetCode ret, std::string_view text) {
  std::string out;
  Writer w(out);
  w.svarint(ret);
  w.text(text);
  return out;
}

std::pair<futu::RetCode, futu::Table> decode_table_push(std::string_view payload) {
  Reader r(payload);
  futu::RetCode ret = read_push_code(r);
  if (ret != futu::RET_OK) return {ret, futu::Table()};
  futu::Table table = read_table(r);
  r.expect_end();
  return {futu::RET_OK, std::move(table)};
}

std::pair<futu::RetCode, futu::OrderBookContent> decode_order_book_push(
    std::string_view payload) {
  Reader r(payload);
  futu::RetCode ret = read_push_code(r);
  if (ret != futu::RET_OK) return {ret, futu::OrderBookContent()};
  futu::OrderBookContent book;
  book.code = r.text();
  book.svr_recv_time_bid = r.text();
  book.svr_recv_time_ask = r.text();
  book.Bid = read_levels(r);
  book.Ask = read_levels(r);
  r.expect_end();
  return {futu::RET_OK, std::move(book)};
}

}  // namespace futu_wire
