#include "futu/table.h"

#include <gtest/gtest.h>

#include "futu/errors.h"
#include "futu/replies.h"

namespace futu {
namespace {

Table prices() {
  Table t({"code", "price"});
  t.add_row({"HK.00700", 320.5});
  t.add_row({"HK.00005", 61.0});
  t.add_row({"US.AAPL", 190.25});
  return t;
}

// The message of the KeyError that `fn` throws.
template <class Fn>
std::string key_error(Fn fn) {
  try {
    fn();
  } catch (const KeyError& e) {
    return e.what();
  }
  return "no KeyError";
}

TEST(Table, ReachesCellsByPositionAndByLabel) {
  Table t = prices();
  EXPECT_EQ(t.row_count(), 3u);
  EXPECT_EQ(t.index(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(t.iat(0, "code"), Cell("HK.00700"));
  EXPECT_EQ(t.at(2, "price"), Cell(190.25));
  EXPECT_EQ(t.column("price"), (std::vector<Cell>{320.5, 61.0, 190.25}));
  EXPECT_TRUE(t.has_column("code"));
  EXPECT_FALSE(t.has_column("Code"));
}

TEST(Table, MissingColumnsRowsAndLabelsRaiseKeyError) {
  Table t = prices();
  EXPECT_EQ(key_error([&] { t.column("order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.iat(0, "order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.at(0, "order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.select({"code", "qty"}); }), "'qty'");
  EXPECT_EQ(key_error([&] { t.iat(3, "code"); }), "3");
  EXPECT_EQ(key_error([&] { t.at(7, "code"); }), "7");
  EXPECT_EQ(key_error([&] { Table().iat(0, "code"); }), "'code'");
}

TEST(Table, RowOfWrongWidthIsRefused) {
  Table t({"a", "b"});
  EXPECT_THROW(t.add_row({1}), TypeError);
  EXPECT_EQ(t.row_count(), 0u);
}

TEST(Table, TailKeepsTheLastRowsWithTheirLabels) {
  Table last = prices().tail(2);
  EXPECT_EQ(last.index(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(last.iat(0, "code"), Cell("HK.00005"));
  EXPECT_EQ(last.at(2, "code"), Cell("US.AAPL"));
  EXPECT_EQ(prices().tail(10), prices());
  EXPECT_EQ(prices().tail(0).row_count(), 0u);
  EXPECT_EQ(prices().tail(0).column_names(), prices().column_names());
}

TEST(Table, ConcatJoinsRowsInOrderAndKeepsLabels) {
  Table first({"time_key", "close"});
  first.add_row({"2024-06-27 09:30:00", 1.0});
  first.add_row({"2024-06-27 09:31:00", 2.0});
  Table second({"time_key", "close"});
  second.add_row({"2024-06-27 09:32:00", 3.0});
  Table joined = Table::concat({first, second});
  EXPECT_EQ(joined.column("close"), (std::vector<Cell>{1.0, 2.0, 3.0}));
  EXPECT_EQ(joined.index(), (std::vector<int64_t>{0, 1, 0}));
  // Labels repeat after a join; a label lookup finds the first such row,
  // position stays unambiguous.
  EXPECT_EQ(joined.at(0, "close"), Cell(1.0));
  EXPECT_EQ(joined.tail(2).iat(1, "close"), Cell(3.0));
}

TEST(Table, ConcatFillsColumnsATableLacksWithNone) {
  Table a({"x"});
  a.add_row({1});
  Table b({"y", "x"});
  b.add_row({"b", 2});
  Table joined = Table::concat({a, b, Table()});
  EXPECT_EQ(joined.column_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(joined.column("x"), (std::vector<Cell>{1, 2}));
  EXPECT_EQ(joined.column("y"), (std::vector<Cell>{Cell(), "b"}));
  EXPECT_EQ(Table::concat({}).row_count(), 0u);
}

TEST(Table, SelectTakesColumnsInTheGivenOrder) {
  Table t = prices().tail(1).select({"price", "code"});
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"price", "code"}));
  EXPECT_EQ(t.index(), (std::vector<int64_t>{2}));
  EXPECT_EQ(t.iat(0, "code"), Cell("US.AAPL"));
}

TEST(Table, TextFormListsColumnsThenRows) {
  EXPECT_EQ(prices().tail(1).to_string(), "Table(1 rows) [code, price]\n2: US.AAPL 190.25");
  EXPECT_EQ(prices().to_string(false), "Table(3 rows) [code, price]");
}

TEST(Cell, TypedReadsRefuseOtherTypes) {
  EXPECT_EQ(Cell(3).as_double(), 3.0);
  EXPECT_EQ(Cell(int64_t{1} << 40).as_int(), int64_t{1} << 40);
  EXPECT_TRUE(Cell(true).as_bool());
  EXPECT_EQ(Cell("N/A").as_text(), "N/A");
  EXPECT_THROW(Cell("N/A").as_double(), TypeError);
  EXPECT_THROW(Cell(2.5).as_int(), TypeError);
  EXPECT_THROW(Cell().as_text(), TypeError);
  EXPECT_THROW(Cell(1).as_bool(), TypeError);
}

TEST(Cell, TextForms) {
  const std::pair<Cell, std::string> cases[] = {
      {Cell(), "None"},          {Cell(true), "True"},     {Cell(false), "False"},
      {Cell(-42), "-42"},        {Cell(320.5), "320.5"},   {Cell(1.0), "1.0"},
      {Cell(100000.0), "100000.0"}, {Cell(0.00002), "2e-05"}, {Cell(0.0001), "0.0001"},
      {Cell(1e16), "1e+16"},     {Cell("HK.00700"), "HK.00700"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(cell.to_string(), text);
}

TEST(Replies, TextForms) {
  EXPECT_EQ((MessageReply{RET_OK, "unlock success"}).to_string(), "(0, 'unlock success')");
  EXPECT_EQ((MessageReply{RET_ERROR, "it's locked"}).to_string(), "(-1, \"it's locked\")");
  TableReply refused;
  refused.error = "insufficient funds";
  EXPECT_EQ(refused.data_text(), "insufficient funds");
  TableReply accepted{RET_OK, prices().tail(1), ""};
  EXPECT_EQ(accepted.data_text(), accepted.data.to_string());
}

}  // namespace
}  // namespace futu
