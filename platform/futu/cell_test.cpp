// SPDX-License-Identifier: Apache-2.0
#include "futu/cell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "futu/errors.h"

namespace futu {
namespace {

using namespace std::string_literals;

constexpr size_t kInline = Cell::kInlineTextCapacity;

// Texts on both sides of the inline capacity, with NULs and with the bytes
// a length or type tag might be confused with.
std::vector<std::string> sample_texts() {
  // The s suffix keeps the NULs: as plain literals, "\0" would end at once and repeat the empty
  // text, and "a\0b" would shrink to "a".
  return {
      "",
      "N",
      "2024-06-27 10:15:03",
      std::string(kInline - 1, 'a'),
      std::string(kInline, 'b'),
      std::string(kInline + 1, 'c'),
      "\0"s,
      "a\0b"s,
      std::string(kInline, '\0'),
      std::string(kInline + 1, '\0'),
      std::string(kInline, '\x19'),
      std::string(kInline + 1, '\xff'),
      std::string(255, 'x'),
      std::string(4096, 'y'),
  };
}

// A cell of every type, no two equal: the texts above and each other type
// with values at its edges.
std::vector<Cell> sample_cells() {
  // false, 0 and 0.0 stand together because only their type tells them apart. Neither NaN nor -0.0
  // may join them: NaN is unequal to itself and -0.0 equals 0.0, and the equality test expects
  // each cell to equal itself alone.
  std::vector<Cell> cells = {
      Cell(),
      Cell(false),
      Cell(true),
      Cell(0),
      Cell(-1),
      Cell(std::numeric_limits<int64_t>::min()),
      Cell(std::numeric_limits<int64_t>::max()),
      Cell(0.0),
      Cell(-2.5),
      Cell(1e300),
  };
  for (const std::string& s : sample_texts()) cells.emplace_back(s);
  return cells;
}

// What the cell holds, told apart by type and value, as visit gives it.
std::string held(const Cell& cell) {
  return cell.visit([](auto v) -> std::string {
    using T = decltype(v);
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return "none";
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "bool true" : "bool false";
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return "int " + std::to_string(v);
    } else if constexpr (std::is_same_v<T, double>) {
      // std::to_string writes six decimals, so -2.5 gives "real -2.500000". That tells these
      // samples apart, but reals closer together than that could look the same.
      return "real " + std::to_string(v);
    } else {
      return "text of " + std::to_string(v.size()) + ": " + std::string(v);
    }
  });
}

// The same, from the typed predicates and reads.
std::string read_back(const Cell& cell) {
  // The bools add up as ints, so a cell that answers to no type or to two is caught. The text
  // returned then matches nothing held() gives, and the comparison fails showing the count.
  const int kinds = cell.is_none() + cell.is_bool() + cell.is_int() +
                    cell.is_real() + cell.is_text();
  if (kinds != 1) return "predicates claim " + std::to_string(kinds) + " types";
  if (cell.is_none()) return "none";
  if (cell.is_bool()) return cell.as_bool() ? "bool true" : "bool false";
  if (cell.is_int()) return "int " + std::to_string(cell.as_int());
  if (cell.is_real()) return "real " + std::to_string(cell.as_double());
  const std::string_view text = cell.as_text();
  return "text of " + std::to_string(text.size()) + ": " + std::string(text);
}

// Whether the cell's text lies inside the cell: no heap block.
bool held_inline(const Cell& cell) {
  // Compared as integers, because ordering pointers into unrelated objects has no specified
  // result. The cell must hold a text, or as_text throws.
  const auto first = reinterpret_cast<std::uintptr_t>(&cell);
  const auto bytes = reinterpret_cast<std::uintptr_t>(cell.as_text().data());
  return bytes >= first && bytes < first + sizeof cell;
}

TEST(Cell, HoldsEveryTypeAndEveryByteOfATextInlineUpToItsCapacity) {
  // A smaller capacity stops the build. With 23 bytes or more, a time such as "2024-06-27
  // 10:15:03", 19 characters long, needs no heap block.
  static_assert(kInline >= 23);
  for (const Cell& cell : sample_cells()) {
    EXPECT_EQ(read_back(cell), held(cell));
  }
  for (const std::string& s : sample_texts()) {
    const Cell cell(s);
    EXPECT_EQ(cell.as_text(), s) << s.size();
    // The boundary is exact: a text of kInline bytes must still lie in the cell, and one of
    // kInline + 1 must not.
    EXPECT_EQ(held_inline(cell), s.size() <= kInline) << s.size();
  }
}

TEST(Cell, VisitGivesWhatTheCellIsBuiltFrom) {
  for (const Cell& cell : sample_cells()) {
    // The value visit passes has to pick the constructor of its own type. If an int64_t came back
    // as a real or a bool, the tags would differ and the cells be unequal.
    EXPECT_EQ(cell.visit([](auto v) { return Cell(v); }), cell) << held(cell);
  }
}

TEST(Cell, CopiesAreEqualAndOwnTheirTexts) {
  for (const Cell& original : sample_cells()) {
    const Cell copy(original);
    EXPECT_EQ(copy, original) << held(original);
    EXPECT_EQ(held(copy), held(original));
    if (original.is_text()) {
      // This holds for the empty text too, whose data pointer lies inside its own cell. For a heap
      // text it shows that the copy has a block of its own.
      EXPECT_NE(copy.as_text().data(), original.as_text().data()) << held(original);
    }
  }
}

TEST(Cell, MovesCarryTheValueAndLeaveATextEmpty) {
  for (const Cell& original : sample_cells()) {
    Cell source(original);
    const Cell moved(std::move(source));
    EXPECT_EQ(held(moved), held(original));
    // A moved-from text is empty but still a text, so it reads as "text of 0: " and not as none.
    // The other types keep their value.
    EXPECT_EQ(held(source), original.is_text() ? held(Cell("")) : held(original));
  }
}

// Every cell over every other, so that each type and text form replaces
// each.
TEST(Cell, AssignmentReplacesAnyTypeWithAnyType) {
  const std::vector<Cell> cells = sample_cells();
  for (const Cell& before : cells) {
    // The 24 samples make 576 pairs, which include heap text over heap text, where the old block
    // has to give way to the new one, and a cell over its equal.
    for (const Cell& after : cells) {
      const std::string what = held(before) + " <- " + held(after);
      Cell copied(before);
      const Cell source(after);
      copied = source;
      EXPECT_EQ(held(copied), held(after)) << what;
      EXPECT_EQ(held(source), held(after)) << what;

      // The move empties its source if that is a text, so it takes from a copy: the cells in the
      // list must stay whole for the later pairs.
      Cell moved(before);
      Cell donor(after);
      moved = std::move(donor);
      EXPECT_EQ(held(moved), held(after)) << what;
      EXPECT_EQ(held(donor), after.is_text() ? held(Cell("")) : held(after)) << what;
    }
  }
}

TEST(Cell, SelfAssignmentKeepsTheValue) {
  for (const Cell& original : sample_cells()) {
    Cell cell(original);
    const Cell& same = cell;
    cell = same;
    EXPECT_EQ(held(cell), held(original));
    // Moving a cell onto itself must keep even a text, although a move into another cell leaves
    // the source empty.
    Cell& alias = cell;
    cell = std::move(alias);
    EXPECT_EQ(held(cell), held(original));
  }
}

TEST(Cell, EqualityNeedsTheSameTypeAndValue) {
  const std::vector<Cell> cells = sample_cells();
  for (size_t i = 0; i < cells.size(); ++i) {
    for (size_t j = 0; j < cells.size(); ++j) {
      // Expecting i == j relies on sample_cells having no two equal cells. Running over both
      // orders of each pair also checks that equality is symmetric.
      EXPECT_EQ(cells[i] == cells[j], i == j) << held(cells[i]) << " vs " << held(cells[j]);
    }
  }
  // Same length, one byte apart, in each form.
  EXPECT_NE(Cell(std::string(kInline, 'b')), Cell(std::string(kInline - 1, 'b') + 'c'));
  // Heap texts of one length share both tag and size, so only their bytes can tell these two
  // apart. Here the first byte differs; in the inline pair above it is the last.
  EXPECT_NE(Cell(std::string(kInline + 1, 'c')), Cell('d' + std::string(kInline, 'c')));
  EXPECT_NE(Cell(std::numeric_limits<double>::quiet_NaN()),
            Cell(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(Cell(0.0), Cell(-0.0));
}

TEST(Cell, TextFormOfATextIsItsBytes) {
  for (const std::string& s : sample_texts()) {
    EXPECT_EQ(Cell(s).to_string(), s) << s.size();
  }
}

TEST(Cell, TypeErrorsNameTheHeldAndTheWantedType) {
  // Gives the error's text, or a fixed text no expected message equals when the read returns
  // normally. Another kind of exception passes through and fails the test.
  const auto message = [](auto read) {
    try {
      read();
    } catch (const TypeError& e) {
      return std::string(e.what());
    }
    return std::string("no TypeError");
  };
  struct Case {
    Cell cell;
    const char* held;
  };
  // Text appears twice, inline and on the heap, since the two forms have different tags but must
  // both be named "text".
  const Case cases[] = {
      {Cell(), "none"},      {Cell(true), "bool"},
      {Cell(7), "int"},      {Cell(2.5), "real"},
      {Cell("HK.00700"), "text"}, {Cell(std::string(kInline + 1, 'c')), "text"},
  };
  for (const Case& c : cases) {
    const std::string prefix = std::string("cell holds ") + c.held + ", not ";
    if (!c.cell.is_bool()) {
      EXPECT_EQ(message([&] { c.cell.as_bool(); }), prefix + "bool");
    }
    if (!c.cell.is_int()) {
      EXPECT_EQ(message([&] { c.cell.as_int(); }), prefix + "int");
    }
    // Ints are left out as well as reals, because as_double converts an int instead of throwing.
    if (!c.cell.is_int() && !c.cell.is_real()) {
      EXPECT_EQ(message([&] { c.cell.as_double(); }), prefix + "real");
    }
    if (!c.cell.is_text()) {
      EXPECT_EQ(message([&] { c.cell.as_text(); }), prefix + "text");
    }
  }
}

}  // namespace
}  // namespace futu
