#include "futu/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "futu/cell.h"
#include "futu/errors.h"
#include "futu_wire/codec.h"

namespace futu {
namespace {

using namespace std::string_literals;

constexpr size_t kInline = Text::kInlineCapacity;

// Texts on both sides of the inline capacity, with NULs and with the bytes a
// length marker might be confused with.
std::vector<std::string> sample_texts() {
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
      std::string(kInline + 1, '\xff'),
      std::string(255, 'x'),
      std::string(4096, 'y'),
  };
}

// Whether the text's bytes lie inside the object: no heap block.
bool held_inline(const Text& t) {
  const auto first = reinterpret_cast<std::uintptr_t>(&t);
  const auto bytes = reinterpret_cast<std::uintptr_t>(t.view().data());
  return bytes >= first && bytes < first + sizeof t;
}

TEST(Text, HoldsEveryByteAndStaysInlineUpToItsCapacity) {
  static_assert(kInline >= 23);
  for (const std::string& s : sample_texts()) {
    const Text t(s);
    EXPECT_EQ(t.view(), s) << s.size();
    EXPECT_EQ(held_inline(t), s.size() <= kInline) << s.size();
  }
  EXPECT_EQ(Text().view(), "");
}

TEST(Text, CopiesAreEqualAndOwnTheirBytes) {
  for (const std::string& s : sample_texts()) {
    const Text original(s);
    const Text copy(original);
    EXPECT_EQ(copy, original) << s.size();
    EXPECT_EQ(copy.view(), s) << s.size();
    EXPECT_NE(copy.view().data(), original.view().data()) << s.size();
  }
}

TEST(Text, MovesCarryTheBytesAndLeaveTheSourceEmpty) {
  for (const std::string& s : sample_texts()) {
    Text source(s);
    const Text moved(std::move(source));
    EXPECT_EQ(moved.view(), s) << s.size();
    EXPECT_EQ(source.view(), "") << s.size();
  }
}

// Every text over every other, so that each form replaces each form.
TEST(Text, AssignmentReplacesAnyFormWithAnyForm) {
  for (const std::string& before : sample_texts()) {
    for (const std::string& after : sample_texts()) {
      Text copied(before);
      const Text source(after);
      copied = source;
      EXPECT_EQ(copied.view(), after) << before.size() << " <- " << after.size();
      EXPECT_EQ(source.view(), after);

      Text moved(before);
      Text donor(after);
      moved = std::move(donor);
      EXPECT_EQ(moved.view(), after) << before.size() << " <- " << after.size();
      EXPECT_EQ(donor.view(), "");
    }
  }
}

TEST(Text, SelfAssignmentKeepsTheText) {
  for (const std::string& s : sample_texts()) {
    Text t(s);
    const Text& same = t;
    t = same;
    EXPECT_EQ(t.view(), s) << s.size();
    Text& alias = t;
    t = std::move(alias);
    EXPECT_EQ(t.view(), s) << s.size();
  }
}

TEST(Text, EqualityComparesTheBytesWhateverTheForm) {
  const std::vector<std::string> texts = sample_texts();
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      EXPECT_EQ(Text(a) == Text(b), a == b) << a.size() << " vs " << b.size();
    }
  }
  // Same length, one byte apart, in each form.
  EXPECT_NE(Text(std::string(kInline, 'b')), Text(std::string(kInline - 1, 'b') + 'c'));
  EXPECT_NE(Text(std::string(kInline + 1, 'c')), Text('d' + std::string(kInline, 'c')));
}

// What the cell and the wire make of each text: its bytes, its text form,
// equality with itself however built, and the same bytes after a round
// trip through the encoding.
TEST(CellText, ReadsPrintsComparesAndTravelsUnchanged) {
  for (const std::string& s : sample_texts()) {
    const Cell cell(s);
    ASSERT_TRUE(cell.is_text());
    EXPECT_EQ(cell.as_text(), s) << s.size();
    EXPECT_EQ(cell.to_string(), s) << s.size();
    EXPECT_EQ(cell, Cell(std::string_view(s)));
    EXPECT_NE(cell, Cell(s + "!"));
    const Cell copy = cell;
    EXPECT_EQ(copy, cell);

    std::string bytes;
    futu_wire::Writer w(bytes);
    futu_wire::write_cell(w, cell);
    futu_wire::Reader r(bytes);
    EXPECT_EQ(futu_wire::read_cell(r), cell) << s.size();
  }
}

TEST(CellText, TypeErrorsNameTheText) {
  const auto message = [](const Cell& cell) {
    try {
      cell.as_int();
    } catch (const TypeError& e) {
      return std::string(e.what());
    }
    return std::string("no TypeError");
  };
  EXPECT_EQ(message(Cell("HK.00700")), "cell holds text, not int");
  EXPECT_EQ(message(Cell(std::string(kInline + 1, 'c'))), "cell holds text, not int");
  EXPECT_THROW(Cell(2.5).as_text(), TypeError);
}

TEST(CellText, NoneAndTextsDiffer) {
  EXPECT_NE(Cell(""), Cell());
  EXPECT_NE(Cell("1"), Cell(1));
  EXPECT_NE(Cell("True"), Cell(true));
}

}  // namespace
}  // namespace futu
