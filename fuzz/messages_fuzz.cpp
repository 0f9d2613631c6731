// SPDX-License-Identifier: Apache-2.0
// The SDK's conversions of the broker's messages: arbitrary bytes as the
// protobuf body of each push kind (through the handler bases, as the
// receiving thread hands a push over) and of each reply (into what the
// SDK's call returns). The first input byte chooses (messages_input.h).
//
// Held to, beyond no crash, leak, undefined behaviour or exception: a
// refusal or a broker's failure comes with a text and no content; what is
// accepted is a well-shaped table with no number that is not finite and no
// more cells than the body has bytes; and a quote push that the SDK splits
// per security gives one accepted push per security, in order, each the
// row the whole push gave for it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.h"
#include "futu/handlers.h"
#include "futu/replies.h"
#include "futu/table.h"
#include "messages_input.h"
#include "quote_split.h"
#include "replies_from_broker.h"

namespace {

using fuzz::fail;

bool finite_cell(const futu::Cell& cell) { return !cell.is_real() || std::isfinite(cell.as_double()); }

void check_table(const futu::Table& table, size_t body_bytes) {
  if (table.column_names().size() != table.column_count()) fail("column names and columns differ");
  for (size_t c = 0; c < table.column_count(); ++c) {
    const auto column = table.column_at(c);
    if (column.size() != table.row_count()) fail("a column shorter or longer than the index");
    for (const futu::Cell& cell : column) {
      if (!finite_cell(cell)) fail("a number that is not finite reached a table");
    }
  }
  if (table.row_count() * table.column_count() > body_bytes) {
    fail("more cells than the message has bytes");
  }
}

void check_failure_text(const std::string& text) {
  if (text.empty()) fail("a refusal without a text");
}

void check_reply(const futu::TableReply& reply, size_t body_bytes) {
  if (reply.ret == futu::RET_OK) {
    if (!reply.error.empty()) fail("a success with an error text");
    check_table(reply.data, body_bytes);
  } else {
    check_failure_text(reply.error);
    if (!(reply.data == futu::Table())) fail("a refusal with a table");
  }
}

void check_reply(const futu::HistoryReply& reply, size_t body_bytes) {
  check_reply(static_cast<const futu::TableReply&>(reply), body_bytes);
  if (reply.ret != futu::RET_OK && reply.page_req_key) fail("a refused page with a next key");
}

void check_reply(const futu::MessageReply& reply) {
  if (reply.ret != futu::RET_OK) check_failure_text(reply.message);
}

void check_table_push(const std::pair<futu::RetCode, futu::Table>& push, size_t body_bytes) {
  if (push.first == futu::RET_OK) {
    check_table(push.second, body_bytes);
  } else if (!(push.second == futu::Table())) {
    fail("a refused push came with content");
  }
}

void check_book_side(const std::vector<futu::BookLevel>& levels) {
  for (const futu::BookLevel& level : levels) {
    if (!finite_cell(level.price) || !finite_cell(level.volume) ||
        !finite_cell(level.order_count)) {
      fail("a number that is not finite reached an order book");
    }
  }
}

void check_book_push(std::string_view body) {
  const auto [ret, book] = futu::parse_order_book_push(body);
  if (ret == futu::RET_OK) {
    check_book_side(book.Bid);
    check_book_side(book.Ask);
    if (3 * (book.Bid.size() + book.Ask.size()) > body.size()) {
      fail("more book cells than the message has bytes");
    }
  } else if (!book.code.empty() || !book.svr_recv_time_bid.empty() ||
             !book.svr_recv_time_ask.empty() || !book.Bid.empty() || !book.Ask.empty()) {
    fail("a refused push came with content");
  }
}

// The row of the single-security push `single` against row `row` of the
// whole push: every column alike, our latency stamp too where the single
// push carries it (the whole push shows "N/A" for an entry without it).
void check_same_row(const futu::Table& single, const futu::Table& whole, size_t row) {
  for (size_t c = 0; c < whole.column_count(); ++c) {
    const std::string& name = whole.column_names()[c];
    const futu::Cell& expected = whole.column_at(c)[row];
    if (!single.has_column(name)) {
      if (!(expected == futu::Cell("N/A"))) fail("a split quote lost its column " + name);
    } else if (!(single.iat(0, name) == expected)) {
      fail("a split quote differs from its row in column " + name);
    }
  }
}

// The split the SDK's receiving thread makes before the quote handler. A
// push it does not take apart (one entry; entries in several s2c fields,
// which the parser merges) goes over whole.
void check_quote_split(std::string_view body) {
  const auto whole = futu::parse_table_push(futu::PushKind::QUOTE, body);
  check_table_push(whole, body.size());
  if (whole.first != futu::RET_OK) return;
  const futu::Table& rows = whole.second;
  const auto several = futu::detail::several_quotes(body);
  if (several && several->entries.size() != rows.row_count()) {
    fail("a quote push split into other than one part per security");
  }
  std::string scratch;
  size_t handed = 0;
  futu::detail::for_each_quote(body, scratch, [&](std::string_view part) {
    const auto single = futu::parse_table_push(futu::PushKind::QUOTE, part);
    if (single.first != futu::RET_OK) fail("a part of an accepted quote push was refused");
    if (several) {
      if (single.second.row_count() != 1) fail("a part of a quote push without exactly one row");
      if (handed < rows.row_count()) check_same_row(single.second, rows, handed);
    }
    ++handed;
  });
  if (handed != (several ? several->entries.size() : 1)) {
    fail("a quote push not handed over once per part");
  }
}

void convert(fuzz::Conversion conversion, std::string_view body) {
  namespace d = futu::detail;
  using fuzz::Conversion;
  const size_t bytes = body.size();
  switch (conversion) {
    case Conversion::QUOTE_PUSH:
      return check_quote_split(body);
    case Conversion::ORDER_BOOK_PUSH:
      return check_book_push(body);
    case Conversion::ORDER_PUSH:
      return check_table_push(futu::parse_table_push(futu::PushKind::ORDER, body), bytes);
    case Conversion::DEAL_PUSH:
      return check_table_push(futu::parse_table_push(futu::PushKind::DEAL, body), bytes);
    case Conversion::INIT_CONNECT:
      try {
        const auto answer = d::init_connect_reply(body);
        if (const auto* refusal = std::get_if<d::BrokerFailure>(&answer)) {
          check_failure_text(refusal->text);
        }
      } catch (const d::Refused& e) {
        check_failure_text(e.what());
      }
      return;
    case Conversion::ACCOUNT_LIST: {
      const auto accounts = d::accounts_reply(body);
      if (const auto* why = std::get_if<std::string>(&accounts)) check_failure_text(*why);
      return;
    }
    case Conversion::ACCOUNT_PUSH:
      d::account_push_reply(body);
      return;
    case Conversion::SUBSCRIBE:
      return check_reply(d::subscribe_reply(body));
    case Conversion::UNLOCK:
      return check_reply(d::unlock_reply(body));
    case Conversion::KLINE:
      return check_reply(d::kline_reply(body), bytes);
    case Conversion::HISTORY:
      return check_reply(d::history_reply(body), bytes);
    case Conversion::CAPITAL_DISTRIBUTION:
      return check_reply(d::capital_distribution_reply(body), bytes);
    case Conversion::PLACE_ORDER: {
      static const futu::PlaceOrderArgs args{.price = 320.2,
                                             .qty = futu::Cell(int64_t{300}),
                                             .code = "HK.00700",
                                             .trd_side = futu::TrdSide::BUY,
                                             .order_type = futu::OrderType::NORMAL,
                                             .trd_env = futu::TrdEnv::SIMULATE};
      return check_reply(d::place_order_reply(body, args), bytes);
    }
    case Conversion::MODIFY_ORDER:
      return check_reply(d::modify_order_reply(body), bytes);
    case Conversion::FUNDS:
      return check_reply(d::funds_reply(body), bytes);
    case Conversion::POSITIONS:
      return check_reply(d::positions_reply(body), bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  convert(fuzz::message_conversion(data[0]),
          std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
