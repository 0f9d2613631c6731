// SPDX-License-Identifier: Apache-2.0
#include "futu/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "futu/errors.h"
#include "futu/replies.h"

namespace futu {
namespace {

// Checks Table, Cell and the reply types through small tables built afresh in each test. The
// numbered tables come from two builders: one adds rows one at a time, the other hands over all
// cells at once. Comparing the two shows that a table's history of growth does not change its
// contents, its text or equality. The expected cells are computed by the same row function that
// feeds both builders, so a row number alone says what a row must hold. The remaining tests pin
// down labels against positions, error messages and text forms.
Table prices() {
  Table t({"code", "price"});
  t.add_row({"HK.00700", 320.5});
  t.add_row({"HK.00005", 61.0});
  t.add_row({"US.AAPL", 190.25});
  return t;
}

// std::span has no operator==, so a column is copied into a vector before it is compared with an
// expected list.
std::vector<Cell> cells(std::span<const Cell> column) { return {column.begin(), column.end()}; }

// Row `n` of a three-column table: each column's cell tells the row apart.
std::vector<Cell> numbered_row(int64_t n) { return {"r" + std::to_string(n), n, 0.5 * n}; }

// The order matches the cells of numbered_row: text, integer, real. Changing one without the other
// mislabels the columns in both builders.
const std::vector<std::string> kNumberedColumns = {"code", "qty", "price"};

// `rows` numbered rows added one at a time, so that the cells move to more
// room whenever the row count passes a power of two.
Table grown(int64_t rows) {
  Table t(kNumberedColumns);
  for (int64_t n = 0; n < rows; ++n) t.add_row(numbered_row(n));
  return t;
}

// The same rows made at once from their cells, with no room to spare.
Table sized(int64_t rows) {
  std::vector<int64_t> index;
  std::vector<Cell> cells;
  // The constructor takes cells column after column, so the column loop is the outer one. Two rows
  // give r0, r1, then 0, 1, then 0.0, 0.5.
  for (size_t c = 0; c < kNumberedColumns.size(); ++c) {
    for (int64_t n = 0; n < rows; ++n) cells.push_back(numbered_row(n)[c]);
  }
  // These are the labels add_row gives to a table grown from empty, which lets a sized table equal
  // a grown one.
  for (int64_t n = 0; n < rows; ++n) index.push_back(n);
  return Table(kNumberedColumns, std::move(index), std::move(cells));
}

// Expects `t` to hold the numbered rows `first`, `first` + 1, ... labelled
// `labels`, in that order.
void expect_numbered_rows(const Table& t, int64_t first, const std::vector<int64_t>& labels,
                          const std::string& what) {
  EXPECT_EQ(t.index(), labels) << what;
  for (size_t c = 0; c < t.column_count(); ++c) {
    // ASSERT rather than EXPECT, because the loop below indexes the column by label count and
    // would run past a shorter one. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(t.column_at(c).size(), labels.size()) << what;
    for (size_t r = 0; r < labels.size(); ++r) {
      // The row number as first built, which is neither the position nor read from the label. For
      // the last two of five rows `first` is 3, so position 1 is checked against row 4.
      const int64_t n = first + static_cast<int64_t>(r);
      EXPECT_EQ(t.column_at(c)[r], numbered_row(n)[c]) << what << ", row " << r;
    }
  }
}

// Counts up from `first`: (3, 2) gives 3, 4, and a count of 0 gives an empty list.
std::vector<int64_t> labels_from(int64_t first, int64_t count) {
  std::vector<int64_t> labels;
  for (int64_t n = first; n < first + count; ++n) labels.push_back(n);
  return labels;
}

// The message of the KeyError that `fn` throws.
template <class Fn>
std::string key_error(Fn fn) {
  // Only KeyError is caught; an exception of another type escapes and fails the test that called.
  try {
    fn();
  } catch (const KeyError& e) {
    return e.what();
  }
  // Differs from each message the tests expect, so a call that fails to throw shows up as a
  // mismatch.
  return "no KeyError";
}

TEST(Table, ReachesCellsByPositionAndByLabel) {
  Table t = prices();
  EXPECT_EQ(t.row_count(), 3u);
  EXPECT_EQ(t.index(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(t.iat(0, "code"), Cell("HK.00700"));
  EXPECT_EQ(t.at(2, "price"), Cell(190.25));
  EXPECT_EQ(cells(t.column("price")), (std::vector<Cell>{320.5, 61.0, 190.25}));
  EXPECT_TRUE(t.has_column("code"));
  // Column names are matched with regard to case.
  EXPECT_FALSE(t.has_column("Code"));
}

TEST(Table, MissingColumnsRowsAndLabelsRaiseKeyError) {
  Table t = prices();
  // A missing column is named in quotes, a missing row position or label as bare digits.
  EXPECT_EQ(key_error([&] { t.column("order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.iat(0, "order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.at(0, "order_id"); }), "'order_id'");
  EXPECT_EQ(key_error([&] { t.select({"code", "qty"}); }), "'qty'");
  EXPECT_EQ(key_error([&] { t.iat(3, "code"); }), "3");
  EXPECT_EQ(key_error([&] { t.at(7, "code"); }), "7");
  // The empty table lacks both the column and the row; the column is the one reported.
  EXPECT_EQ(key_error([&] { Table().iat(0, "code"); }), "'code'");
}

TEST(Table, RowOfWrongWidthIsRefused) {
  Table t({"a", "b"});
  EXPECT_THROW(t.add_row({1}), TypeError);
  // The refused row must leave nothing behind, neither a label nor its one cell.
  EXPECT_EQ(t.row_count(), 0u);
  // Also when the row would have made the cells move to more room.
  Table full = grown(4);
  EXPECT_THROW(full.add_row({1, 2}), TypeError);
  EXPECT_EQ(full, sized(4));
}

TEST(Table, TailKeepsTheLastRowsWithTheirLabels) {
  Table last = prices().tail(2);
  EXPECT_EQ(last.index(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(last.iat(0, "code"), Cell("HK.00005"));
  EXPECT_EQ(last.at(2, "code"), Cell("US.AAPL"));
  // Asking for more rows than there are gives the whole table.
  EXPECT_EQ(prices().tail(10), prices());
  EXPECT_EQ(prices().tail(0).row_count(), 0u);
  // A tail of no rows still keeps its columns.
  EXPECT_EQ(prices().tail(0).column_names(), prices().column_names());
}

TEST(Table, ConcatJoinsRowsInOrderAndKeepsLabels) {
  Table first({"time_key", "close"});
  first.add_row({"2024-06-27 09:30:00", 1.0});
  first.add_row({"2024-06-27 09:31:00", 2.0});
  Table second({"time_key", "close"});
  second.add_row({"2024-06-27 09:32:00", 3.0});
  Table joined = Table::concat({first, second});
  EXPECT_EQ(cells(joined.column("close")), (std::vector<Cell>{1.0, 2.0, 3.0}));
  EXPECT_EQ(joined.index(), (std::vector<int64_t>{0, 1, 0}));
  // Labels repeat after a join; a label lookup finds the first such row,
  // position stays unambiguous.
  EXPECT_EQ(joined.at(0, "close"), Cell(1.0));
  // The last two joined rows carry labels 1 and 0, so position 1 is the row from the second table.
  EXPECT_EQ(joined.tail(2).iat(1, "close"), Cell(3.0));
}

TEST(Table, ConcatFillsColumnsATableLacksWithNone) {
  Table a({"x"});
  a.add_row({1});
  Table b({"y", "x"});
  b.add_row({"b", 2});
  Table joined = Table::concat({a, b, Table()});
  // Columns stand in order of first appearance: x comes from the first table, and only y is new in
  // the second, although y is listed first there.
  EXPECT_EQ(joined.column_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(cells(joined.column("x")), (std::vector<Cell>{1, 2}));
  EXPECT_EQ(cells(joined.column("y")), (std::vector<Cell>{Cell(), "b"}));
  EXPECT_EQ(Table::concat({}).row_count(), 0u);
}

TEST(Table, SelectTakesColumnsInTheGivenOrder) {
  Table t = prices().tail(1).select({"price", "code"});
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"price", "code"}));
  // The label 2 comes through both tail and select, while the row's position is now 0.
  EXPECT_EQ(t.index(), (std::vector<int64_t>{2}));
  EXPECT_EQ(t.iat(0, "code"), Cell("US.AAPL"));
}

TEST(Table, TextFormListsColumnsThenRows) {
  // A row's line starts with its label, here 2, not with its position 0.
  EXPECT_EQ(prices().tail(1).to_string(), "Table(1 rows) [code, price]\n2: US.AAPL 190.25");
  EXPECT_EQ(prices().to_string(false), "Table(3 rows) [code, price]");
}

TEST(Table, GrowingKeepsEveryCellAndLabel) {
  // Most counts sit at or beside a power of two, where the cells are about to move or have just
  // moved.
  for (int64_t rows : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 100}) {
    const std::string what = std::to_string(rows) + " rows";
    const Table t = grown(rows);
    expect_numbered_rows(t, 0, labels_from(0, rows), what);
    EXPECT_EQ(t, sized(rows)) << what;
    EXPECT_EQ(t.to_string(), sized(rows).to_string()) << what;
    // With no rows, rows - 1 would be -1 and turn into a huge position.
    if (rows > 0) {
      EXPECT_EQ(t.iat(static_cast<size_t>(rows - 1), "qty"), Cell(rows - 1)) << what;
    }
  }
}

TEST(Table, MadeFromItsCellsColumnAfterColumnAndGrowsFromThere) {
  Table t({"a", "b"}, {4, 9}, {1, 2, "x", "y"});
  EXPECT_EQ(cells(t.column("a")), (std::vector<Cell>{1, 2}));
  EXPECT_EQ(t.at(9, "b"), Cell("y"));
  t.mutable_column(0)[1] = Cell();
  t.add_row({3, "z"});
  // The added row is labelled with its position, 2, and not with one past the last label, 9.
  EXPECT_EQ(t.index(), (std::vector<int64_t>{4, 9, 2}));
  EXPECT_EQ(cells(t.column("a")), (std::vector<Cell>{1, Cell(), 3}));
  EXPECT_EQ(cells(t.column("b")), (std::vector<Cell>{"x", "y", "z"}));
  struct Shape {
    std::vector<std::string> columns;
    size_t rows, cells;
  };
  // In each shape columns times rows differs from the cell count: two columns of two rows need 4
  // cells, not 3 or 2, and no columns need none however many rows are claimed.
  for (const Shape& bad : {Shape{{"a", "b"}, 2, 3}, Shape{{"a", "b"}, 2, 2}, Shape{{"a"}, 0, 1},
                           Shape{{}, 3, 1}, Shape{{"a", "b", "c"}, 1, 6}}) {
    EXPECT_THROW(Table(bad.columns, std::vector<int64_t>(bad.rows), std::vector<Cell>(bad.cells)),
                 TypeError)
        << bad.columns.size() << " columns, " << bad.rows << " rows, " << bad.cells << " cells";
  }
}

TEST(Table, TailSelectAndConcatOfGrownTables) {
  struct TailCase {
    int64_t rows;
    size_t n;
  };
  for (const TailCase& c : {TailCase{5, 2}, TailCase{5, 5}, TailCase{5, 9}, TailCase{9, 0},
                            TailCase{17, 8}, TailCase{100, 99}}) {
    const std::string what = "tail(" + std::to_string(c.n) + ") of " + std::to_string(c.rows);
    // tail gives at most the rows there are, so 9 of 5 keeps 5. For 8 of 17 it keeps 8, and the
    // first kept row and label are both 9.
    const auto kept = std::min(c.rows, static_cast<int64_t>(c.n));
    const Table last = grown(c.rows).tail(c.n);
    expect_numbered_rows(last, c.rows - kept, labels_from(c.rows - kept, kept), what);
    EXPECT_EQ(last, sized(c.rows).tail(c.n)) << what;
    // Drops the middle column and swaps the outer two, so cells taken from the wrong column would
    // show.
    const Table picked = grown(c.rows).tail(c.n).select({"price", "code"});
    EXPECT_EQ(picked.column_names(), (std::vector<std::string>{"price", "code"})) << what;
    EXPECT_EQ(cells(picked.column("price")), cells(last.column("price"))) << what;
    EXPECT_EQ(cells(picked.column("code")), cells(last.column("code"))) << what;
    EXPECT_EQ(picked.index(), last.index()) << what;
  }
  // Pages of different room joined: every page's rows follow the last.
  const Table joined = Table::concat({grown(3), sized(2), grown(5).tail(4)});
  EXPECT_EQ(joined.index(), (std::vector<int64_t>{0, 1, 2, 0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(cells(joined.column("qty")), (std::vector<Cell>{0, 1, 2, 0, 1, 1, 2, 3, 4}));
  // The last page has four rows, so the joined table's tail must give it back, labels included.
  EXPECT_EQ(joined.tail(4), grown(5).tail(4));
  // A joined table grows like any other.
  Table more = Table::concat({grown(3), Table({"qty"})});
  // The rowless table adds neither rows nor a new column, so the join still has the shape of
  // grown(3) and the new row gets label 3.
  more.add_row(numbered_row(3));
  EXPECT_EQ(more, grown(4));
}

TEST(Table, EqualityIgnoresRoomForRowsNotYetAdded) {
  // Takes the table by value, so the change is made to a copy that is then returned.
  auto with_cell = [](Table t, size_t column, size_t row, Cell cell) {
    t.mutable_column(column)[row] = std::move(cell);
    return t;
  };
  // Rebuilds the table from its parts with one label replaced, gathering the cells column after
  // column as the constructor expects.
  auto with_label = [](const Table& t, size_t row, int64_t label) {
    std::vector<int64_t> index = t.index();
    index[row] = label;
    std::vector<Cell> all;
    for (size_t c = 0; c < t.column_count(); ++c) {
      const auto column = t.column_at(c);
      all.insert(all.end(), column.begin(), column.end());
    }
    return Table(t.column_names(), std::move(index), std::move(all));
  };
  struct Case {
    const char* what;
    Table a, b;
    bool equal;
  };
  const Case cases[] = {
      {"five rows in room for eight and in room for five", grown(5), sized(5), true},
      {"the same rows after a copy", grown(9), Table(grown(9)), true},
      {"no rows", Table(kNumberedColumns), sized(0), true},
      {"no columns", Table(), Table({}, {}, {}), true},
      {"a row fewer", grown(4), grown(5), false},
      {"one cell differs", grown(5), with_cell(sized(5), 2, 4, Cell(9.0)), false},
      {"a text against a number", grown(5), with_cell(sized(5), 0, 0, Cell(0)), false},
      {"one label differs", grown(3), with_label(sized(3), 2, 7), false},
      {"the same cells, other labels", grown(5).tail(4), sized(4), false},
      {"other column names", Table({"a"}), Table({"b"}), false},
      {"columns in another order", grown(2).select({"qty", "code"}),
       grown(2).select({"code", "qty"}), false},
  };
  for (const Case& c : cases) {
    // Compared both ways round, since either side may be the one with spare room or fewer rows.
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(Cell, TypedReadsRefuseOtherTypes) {
  // An integer may be read as a real, but 2.5 is refused as an integer, and 1 is refused as a
  // bool.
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
  // The forms match Python's: whole reals keep ".0", 0.0001 stays plain, while 0.00002 and 1e16
  // take an exponent.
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
  // A text holding an apostrophe is put in double quotes, as Python's repr does.
  EXPECT_EQ((MessageReply{RET_ERROR, "it's locked"}).to_string(), "(-1, \"it's locked\")");
  TableReply refused;
  refused.error = "insufficient funds";
  EXPECT_EQ(refused.data_text(), "insufficient funds");
  TableReply accepted{RET_OK, prices().tail(1), ""};
  EXPECT_EQ(accepted.data_text(), accepted.data.to_string());
}

}  // namespace
}  // namespace futu
