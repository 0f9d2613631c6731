/*
 * Checks the wire format through round trips and damaged input. What the encoders write must
 * decode to equal values, and payloads that are cut short or forged with Writer must be refused.
 * The futu parse functions report a refusal as a return code, whereas decode_request, decode_reply
 * and decode_header throw DecodeError. The Frame tests cover the header in front of a payload and
 * the reassembly of frames from a socket that delivers single bytes.
 */
#include "futu_wire/codec.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <limits>

#include "futu/handlers.h"
#include "futu_wire/frame.h"
#include "futu_wire/transport.h"

namespace futu_wire {
namespace {

using futu::Cell;
using futu::Table;

// Each column keeps one type while its values go to the edges: the smallest and largest int, a
// tiny negative real, an empty text and one of 300 bytes, more than a single length byte could
// count.
Table every_cell_type() {
  Table t({"none", "truth", "int", "real", "text"});
  t.add_row({Cell(), true, int64_t{0}, 0.0, ""});
  t.add_row({Cell(), false, std::numeric_limits<int64_t>::min(), -1e-300,
             std::string(300, 'x')});
  t.add_row({Cell(), true, std::numeric_limits<int64_t>::max(), 320.5, "HK.00700"});
  return t;
}

futu::OrderBookContent ten_levels() {
  futu::OrderBookContent book{"HK.00700", "2024-06-27 10:00:00.123", "2024-06-27 10:00:01", {}, {}};
  // Every number depends on the level and the side, so a swap or a shift shows. Bid 9 has volume
  // 1009 and count 10; ask 9 has 2009 and 11.
  for (int i = 0; i < 10; ++i) {
    futu::BookLevel bid, ask;
    bid.price = 320.0 - i * 0.2;
    bid.volume = 1000 + i;
    bid.order_count = i + 1;
    ask.price = 320.2 + i * 0.2;
    ask.volume = 2000 + i;
    ask.order_count = i + 2;
    book.Bid.push_back(std::move(bid));
    book.Ask.push_back(std::move(ask));
  }
  return book;
}

// Rows whose cells take no bytes at all: the decoder once refused them,
// found by fuzzing the push parser.
Table rows_without_columns() {
  // The vector type is spelled out to ask for zero columns. The two empty rows still count, so the
  // row count must survive although no cell follows it.
  Table t(std::vector<std::string>{});
  t.add_row({});
  t.add_row({});
  return t;
}

TEST(Codec, TablesRoundTrip) {
  // The small tables differ in kind: Table() has no columns, Table({"a"}) has a column but no
  // rows, and the last has rows but no columns.
  for (const Table& t : {every_cell_type(), every_cell_type().tail(2), Table(), Table({"a"}),
                         rows_without_columns()}) {
    auto [ret, decoded] = decode_table_push(encode_table_push(t));
    EXPECT_EQ(ret, futu::RET_OK);
    EXPECT_EQ(decoded, t) << t.to_string();
  }
}

TEST(Codec, RequestsKeepArgumentsInOrder) {
  // Mixes lists with single cells. The empty list must come back as a list without elements,
  // neither dropped nor turned into a cell.
  Request req{"subscribe",
              {{"code_list", std::vector<Cell>{"HK.00700", "HK.00005"}},
               {"subtype_list", std::vector<Cell>{"K_1M", "QUOTE", "ORDER_BOOK"}},
               {"subscribe_push", Cell(true)},
               {"empty", std::vector<Cell>{}},
               {"qty", Cell(0.00002)}}};
  EXPECT_EQ(decode_request(encode_request(req)), req);
}

TEST(Codec, RepliesRoundTrip) {
  // Together these replies have the table and the last field both present and absent, a table
  // without rows, and a negative code. An empty table and no table at all must stay distinct.
  Reply page{futu::RET_OK, every_cell_type(), "", "page-2"};
  Reply last{futu::RET_OK, Table({"time_key"}), "", std::nullopt};
  Reply refused{-400, std::nullopt, "insufficient funds", std::nullopt};
  Reply message{futu::RET_OK, std::nullopt, "unlock success", std::nullopt};
  for (const Reply& r : {page, last, refused, message}) EXPECT_EQ(decode_reply(encode_reply(r)), r);
  EXPECT_EQ(decode_hello(encode_hello("crypto_trade")), "crypto_trade");
}

TEST(Codec, OrderBooksRoundTrip) {
  auto book = ten_levels();
  auto [ret, decoded] = decode_order_book_push(encode_order_book_push(book));
  ASSERT_EQ(ret, futu::RET_OK);
  EXPECT_EQ(decoded.code, book.code);
  EXPECT_EQ(decoded.svr_recv_time_bid, book.svr_recv_time_bid);
  EXPECT_EQ(decoded.svr_recv_time_ask, book.svr_recv_time_ask);
  ASSERT_EQ(decoded.Bid.size(), 10u);
  ASSERT_EQ(decoded.Ask.size(), 10u);
  // Compared exactly: 320.0 - 9 * 0.2 has no exact binary form, so a real that was rounded on its
  // way would show here.
  EXPECT_EQ(decoded.Bid[9].price, book.Bid[9].price);
  EXPECT_EQ(decoded.Ask[0].volume, Cell(2000));
  // Ask counts start at 2, so level 3 has 3 + 2 = 5.
  EXPECT_EQ(decoded.Ask[3].order_count, Cell(5));
}

// An order-book level carries price, volume and order count first; what
// follows them is skipped, and fewer than three is malformed.
std::string book_with_one_bid_level(const std::vector<Cell>& level) {
  std::string out;
  Writer w(out);
  // The order is the format: the return code, the code and two times, the number of bids, the
  // element count of the level ahead of its cells, and last the number of asks, here 0.
  w.svarint(futu::RET_OK);
  for (const char* text : {"HK.00700", "2024-06-27 10:00:00", "2024-06-27 10:00:00"}) w.text(text);
  w.uvarint(1);
  w.uvarint(level.size());
  for (const auto& cell : level) write_cell(w, cell);
  w.uvarint(0);
  return out;
}

TEST(Codec, OrderBookLevelsNeedThreeElements) {
  auto [ret, book] = futu::parse_order_book_push(
      book_with_one_bid_level({320.0, 500, 3, "details", Cell()}));
  ASSERT_EQ(ret, futu::RET_OK);
  ASSERT_EQ(book.Bid.size(), 1u);
  EXPECT_EQ(book.Bid[0].order_count, Cell(3));
  EXPECT_NE(futu::parse_order_book_push(book_with_one_bid_level({320.0, 500})).first,
            futu::RET_OK);
}

TEST(Codec, FailedPushCarriesItsCode) {
  auto [ret, table] = futu::parse_table_push(encode_failed_push(-7, "quote server busy"));
  EXPECT_EQ(ret, -7);
  EXPECT_TRUE(table.empty());
  // A failed push does not say which kind it was, so the other parser must find the same code in
  // it.
  EXPECT_EQ(futu::parse_order_book_push(encode_failed_push(-7, "busy")).first, -7);
}

TEST(Codec, EveryTruncationOfAPushIsRefused) {
  std::string table_push = encode_table_push(every_cell_type());
  // Tries every proper prefix, the empty one included, so a cut may fall inside a count, a text or
  // a cell. The table must come back without rows and without columns, so that no half-read data
  // reaches the caller.
  for (size_t n = 0; n < table_push.size(); ++n) {
    auto [ret, table] = futu::parse_table_push(std::string_view(table_push).substr(0, n));
    ASSERT_NE(ret, futu::RET_OK) << n;
    ASSERT_TRUE(table.empty() && table.column_count() == 0) << n;
  }
  std::string book_push = encode_order_book_push(ten_levels());
  for (size_t n = 0; n < book_push.size(); ++n) {
    ASSERT_NE(futu::parse_order_book_push(std::string_view(book_push).substr(0, n)).first,
              futu::RET_OK)
        << n;
  }
}

TEST(Codec, MalformedPayloadsAreRefused) {
  // Starts each payload with a successful return code, so the refusal has to come from the body
  // that `write` adds.
  auto forged = [](auto write) {
    std::string out;
    Writer w(out);
    w.svarint(futu::RET_OK);
    write(w);
    return out;
  };
  // In the first case the count itself is the trap: 2^62 times 4 bytes is 2^64, which wraps to 0
  // in 64 bits, so a size check that multiplies would let it through.
  const std::string cases[] = {
      // a table of 2^62 columns
      forged([](Writer& w) { w.uvarint(uint64_t{1} << 62); w.uvarint(1); }),
      // a million rows in a few bytes
      forged([](Writer& w) { w.uvarint(1); w.uvarint(1000000); w.u8(0); w.text("x"); }),
      // unknown cell tag
      forged([](Writer& w) { w.uvarint(1); w.uvarint(1); w.u8(0); w.text("x"); w.u8(9); }),
      // unknown index mode
      forged([](Writer& w) { w.uvarint(0); w.uvarint(0); w.u8(7); }),
      // a text longer than the payload
      forged([](Writer& w) { w.uvarint(1); w.uvarint(0); w.u8(0); w.uvarint(1u << 30); }),
      // trailing bytes
      encode_table_push(Table({"a"})) + "x",
      // a varint that never ends
      std::string(12, '\xff'),
  };
  for (const auto& bytes : cases) {
    EXPECT_NE(futu::parse_table_push(bytes).first, futu::RET_OK);
    // The same bytes go to the order book parser too, which must refuse them although they were
    // forged as tables.
    EXPECT_NE(futu::parse_order_book_push(bytes).first, futu::RET_OK);
  }
  // The escape ends at 'p', which is no hex digit, so this is a byte of value 5 and then the five
  // letters, with nothing after them.
  EXPECT_THROW(decode_request("\x05place"), DecodeError);
  EXPECT_THROW(decode_reply(""), DecodeError);
}

TEST(Frame, HeadersAreCheckedBeforeAnythingIsAllocated) {
  std::string frame = encode_frame(FrameKind::PUSH, push_topic(futu::PushKind::DEAL), 9, "abc");
  auto header = decode_header(frame);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 3u);
  EXPECT_EQ(header->kind, FrameKind::PUSH);
  EXPECT_EQ(push_kind_from_topic(header->topic), futu::PushKind::DEAL);
  EXPECT_EQ(header->seq, 9u);
  // A header one byte short is no error, since the rest may still arrive: the result is empty and
  // nothing is thrown.
  EXPECT_FALSE(decode_header(frame.substr(0, kHeaderSize - 1)));

  // Writes a header alone, so lengths up to 0xffffffff can be tried without building a payload of
  // that size.
  auto header_bytes = [](uint32_t length, uint8_t kind) {
    std::string out;
    Writer w(out);
    w.u32(length);
    w.u8(kind);
    w.u8(0);
    w.u32(1);
    return out;
  };
  EXPECT_THROW(decode_header(header_bytes(kMaxPayload + 1, 4)), DecodeError);
  EXPECT_THROW(decode_header(header_bytes(0xffffffffu, 3)), DecodeError);
  // With a length of 0 only the kind can cause the throw; 0 and 5 are both refused.
  EXPECT_THROW(decode_header(header_bytes(0, 0)), DecodeError);
  EXPECT_THROW(decode_header(header_bytes(0, 5)), DecodeError);
  // The limit is inclusive: kMaxPayload passes, while one byte more was refused above.
  EXPECT_NO_THROW(decode_header(header_bytes(kMaxPayload, 3)));
  EXPECT_FALSE(push_kind_from_topic(0));
  EXPECT_FALSE(push_kind_from_topic(5));
}

TEST(Frame, ReaderReassemblesFramesArrivingByteByByte) {
  int fds[2];
  // Non-blocking, so that a read from the drained socket returns WOULD_BLOCK instead of hanging
  // the test.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  Fd writer(fds[0]);
  Fd reader_end(fds[1]);
  std::string payload = encode_table_push(every_cell_type());
  std::string stream = encode_frame(FrameKind::PUSH, 1, 1, payload) +
                       encode_frame(FrameKind::REPLY, 0, 2, "");
  FrameReader reader;
  std::vector<std::pair<uint32_t, std::string>> frames;
  for (char byte : stream) {
    ASSERT_EQ(::send(writer.get(), &byte, 1, 0), 1);
    ASSERT_EQ(reader.read_from(reader_end.get()), FrameReader::ReadStatus::OK);
    // Yields nothing until the last byte of a frame is in, so for nearly every byte the body does
    // not run. The payload is copied to outlast later reads.
    while (auto frame = reader.next()) {
      frames.emplace_back(frame->header.seq, std::string(frame->payload));
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], std::make_pair(1u, payload));
  EXPECT_EQ(frames[1], std::make_pair(2u, std::string()));
  // An empty socket whose other end is open must be told apart from a closed one, which is why the
  // writer is closed only after this check.
  EXPECT_EQ(reader.read_from(reader_end.get()), FrameReader::ReadStatus::WOULD_BLOCK);
  writer.reset();
  EXPECT_EQ(reader.read_from(reader_end.get()), FrameReader::ReadStatus::CLOSED);
}

}  // namespace
}  // namespace futu_wire
