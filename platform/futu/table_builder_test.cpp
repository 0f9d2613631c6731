// SPDX-License-Identifier: Apache-2.0
// The builder makes each cell in its place and owns exactly the cells it has
// made: whatever throws, every heap block a made cell holds is freed once
// and no unmade cell is destroyed (the sanitizer builds catch the latter).
#include "futu/table_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "futu/errors.h"

namespace {

// Heap blocks from operator new not yet deleted, over the whole program
// (this test has a program of its own for that reason).
std::atomic<long> g_live_blocks{0};

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// g++ takes the free of what this operator new gave for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace futu {
namespace {

// Longer than any text a cell holds without a heap block of its own.
std::string long_text(int n) { return "a text of well over twenty-four bytes, number " + std::to_string(n); }

// Converts to a text only by throwing: a cell whose making fails.
struct Unreadable {
  operator std::string_view() const { throw std::runtime_error("unreadable"); }
};

const std::vector<std::string> kColumns = {"a", "b"};

// The two columns of three rows each, all texts with heap blocks.
Table expected_table() {
  return Table(kColumns, {0, 1, 2},
               {long_text(0), long_text(1), long_text(2), long_text(10), long_text(11), long_text(12)});
}

// Fills `column` of `builder` from row `from` to the end with its texts.
void fill(TableBuilder& builder, size_t column, int from) {
  for (int r = from; r < 3; ++r) builder.emplace(column, long_text(static_cast<int>(10 * column) + r));
}

TEST(TableBuilderTest, BuildsWhatTheCellsConstructorBuilds) {
  TableBuilder builder(kColumns, 3);
  // Page by page, as a join fills it: the columns in turns.
  builder.emplace(1, long_text(10));
  std::vector<Cell> moved = {long_text(0), long_text(1)};
  builder.append_moved(0, moved);
  fill(builder, 1, 1);
  builder.emplace(0, long_text(2));
  EXPECT_EQ(std::move(builder).build({0, 1, 2}), expected_table());

  TableBuilder nones({"x", "y"}, 2);
  nones.append_none(1, 2);
  nones.append_none(0, 1);
  nones.emplace(0, 7);
  EXPECT_EQ(std::move(nones).build({5, 6}), Table({"x", "y"}, {5, 6}, {nullptr, 7, nullptr, nullptr}));

  EXPECT_EQ(TableBuilder({"x"}, 0).build({}), Table(std::vector<std::string>{"x"}));
}

TEST(TableBuilderTest, DestroysExactlyTheCellsItMadeWhenSomethingThrows) {
  struct Case {
    const char* what;
    // Makes some cells, then throws.
    std::function<void(TableBuilder&)> run;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a cell's making throws",
       [](TableBuilder& b) {
         fill(b, 0, 0);
         b.emplace(1, long_text(10));
         b.emplace(1, Unreadable{});
       },
       "unreadable"},
      {"a cell past the column's end",
       [](TableBuilder& b) {
         fill(b, 1, 0);
         b.emplace(1, long_text(13));
       },
       "column b has no room for more than its 3 cells"},
      {"moved cells past the column's end",
       [](TableBuilder& b) {
         b.emplace(0, long_text(0));
         std::vector<Cell> more = {long_text(1), long_text(2), long_text(3)};
         b.append_moved(0, more);
       },
       "column a has no room for more than its 3 cells"},
      {"none cells past the column's end",
       [](TableBuilder& b) {
         fill(b, 1, 1);
         b.append_none(1, 2);
       },
       "column b has no room for more than its 3 cells"},
      {"a column short at build",
       [](TableBuilder& b) {
         fill(b, 0, 0);
         b.emplace(1, long_text(10));
         std::move(b).build({0, 1, 2});
       },
       "column b has 1 of 3 cells"},
      {"a label missing at build",
       [](TableBuilder& b) {
         fill(b, 0, 0);
         fill(b, 1, 0);
         std::move(b).build({0, 1});
       },
       "2 labels for 3 rows"},
      {"nothing made yet",
       [](TableBuilder& b) { b.emplace(0, Unreadable{}); },
       "unreadable"},
  };
  for (const Case& c : cases) {
    const long live_before = g_live_blocks.load();
    {
      TableBuilder builder(kColumns, 3);
      try {
        c.run(builder);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), c.error) << c.what;
      }
    }
    EXPECT_EQ(g_live_blocks.load(), live_before) << c.what;
  }
}

TEST(TableBuilderTest, KeepsItsCellsWhenACellsMakingThrows) {
  TableBuilder builder(kColumns, 3);
  fill(builder, 0, 0);
  builder.emplace(1, long_text(10));
  EXPECT_THROW(builder.emplace(1, Unreadable{}), std::runtime_error);
  EXPECT_THROW(builder.emplace(0, long_text(3)), TypeError);
  fill(builder, 1, 1);
  EXPECT_EQ(std::move(builder).build({0, 1, 2}), expected_table());
}

// A built column of numbers is freed without destroying its cells; every
// way of writing into it afterwards must make the table destroy them again.
TEST(TableBuilderTest, FreesEveryTextWrittenIntoAColumnBuiltOfNumbers) {
  struct Case {
    const char* what;
    std::function<void(Table&)> write;
  };
  const std::vector<Case> cases = {
      {"through mutable_column", [](Table& t) { t.mutable_column(1)[0] = Cell(long_text(1)); }},
      {"a row added", [](Table& t) { t.add_row({long_text(2), long_text(3)}); }},
      {"into a copy", [](Table& t) {
         Table copy = t;
         copy.mutable_column(1)[1] = Cell(long_text(4));
         t = copy;
       }},
      {"nothing written", [](Table&) {}},
  };
  for (const Case& c : cases) {
    const long live_before = g_live_blocks.load();
    {
      TableBuilder builder(kColumns, 2);
      fill(builder, 0, 1);
      builder.emplace(1, 1.5);
      builder.emplace(1, int64_t{7});
      Table table = std::move(builder).build({0, 1});
      c.write(table);
    }
    EXPECT_EQ(g_live_blocks.load(), live_before) << c.what;
  }
}

}  // namespace
}  // namespace futu
