// SPDX-License-Identifier: Apache-2.0
// One cell of an SDK table: none, a truth value, an integer, a real or a
// text (any bytes, NULs included), as the broker sent it.
//
// A table holds a cell for every row of every column, so a cell is kept to
// 32 bytes: 24 bytes of value and one byte that says what they hold. Most of
// the broker's texts are codes, names, status names and date-times of at
// most 24 bytes; those live in the cell itself, the same byte giving their
// length, so that decoding a push allocates nothing for them. A longer text
// has one heap block of its own. Which form a text takes depends on its
// length alone, and nothing outside this class can tell the two apart.
//
// A value: any thread, as long as no thread changes a cell that another is
// reading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace futu {

class Cell {
 public:
  // The longest text held without a heap block.
  static constexpr size_t kInlineTextCapacity = 24;

  // None.
  Cell() noexcept : bytes_{}, tag_(kNone) {}
  Cell(std::nullptr_t) noexcept : Cell() {}
  Cell(bool b) noexcept : Cell(kBool, b) {}
  Cell(int i) noexcept : Cell(int64_t{i}) {}
  Cell(int64_t i) noexcept : Cell(kInt, i) {}
  Cell(double d) noexcept : Cell(kReal, d) {}
  // A text: a copy of `s`. Each throws std::bad_alloc when a long text finds
  // no memory.
  Cell(const char* s) : Cell(std::string_view(s)) {}
  Cell(const std::string& s) : Cell(std::string_view(s)) {}
  Cell(std::string_view s) : bytes_{} {
    if (s.size() <= kInlineTextCapacity) {
      std::copy_n(s.data(), s.size(), bytes_.data);
      tag_ = static_cast<uint8_t>(s.size());
    } else {
      make_heap(s);
    }
  }

  Cell(const Cell& other) {
    if (other.on_heap()) {
      make_heap(other.text_view());
    } else {
      copy_bytes(other);
    }
  }

  // Takes the other cell's value; `other` keeps a number or truth value, and
  // is left the empty text if it held a text.
  Cell(Cell&& other) noexcept { take(other); }

  // Strong guarantee: on std::bad_alloc the cell is unchanged.
  Cell& operator=(const Cell& other) {
    if (this != &other) *this = Cell(other);
    return *this;
  }

  Cell& operator=(Cell&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  ~Cell() { release(); }

  bool is_none() const noexcept { return tag_ == kNone; }
  bool is_bool() const noexcept { return tag_ == kBool; }
  bool is_int() const noexcept { return tag_ == kInt; }
  bool is_real() const noexcept { return tag_ == kReal; }
  bool is_text() const noexcept { return tag_ <= kHeapText; }
  // Whether destroying the cell frees anything: only a text too long to be
  // held in the cell owns memory of its own.
  bool owns_memory() const noexcept { return tag_ == kHeapText; }

  // Typed reads; each throws futu::TypeError when the cell holds another
  // type. as_double also accepts an integer. The view of a text is valid
  // while the cell lives unchanged.
  bool as_bool() const;
  int64_t as_int() const;
  double as_double() const;
  std::string_view as_text() const;

  // Bare text for a text, decimal for numbers, "True"/"False", "None".
  std::string to_string() const;

  // Calls `f` with the value, of the type a cell is built from: nullptr for
  // none, a bool, an int64_t, a double, or a std::string_view of a text
  // (valid while the cell lives unchanged). Returns what `f` returns, which
  // must be the same type for each.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (tag_) {
      case kNone: return std::forward<F>(f)(nullptr);
      case kBool: return std::forward<F>(f)(load<bool>());
      case kInt: return std::forward<F>(f)(load<int64_t>());
      case kReal: return std::forward<F>(f)(load<double>());
      default: return std::forward<F>(f)(text_view());
    }
  }

  // Same type and same value; texts are equal when their bytes are.
  friend bool operator==(const Cell& a, const Cell& b) noexcept;

 private:
  // Always written whole (zeros where the value ends), so that every form
  // but a long text is copied as the same fixed block.
  struct Bytes {
    char data[kInlineTextCapacity];
  };
  struct Heap {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };

  // tag_: a text held in bytes_ has its length there (0 to
  // kInlineTextCapacity); the other values follow.
  enum Tag : uint8_t {
    kHeapText = kInlineTextCapacity + 1,
    kNone,
    kBool,
    kInt,
    kReal,
  };

  // Numbers and truth values sit in bytes_ as their object representation.
  template <class T>
  Cell(Tag tag, T value) noexcept : bytes_{}, tag_(tag) {
    std::memcpy(bytes_.data, &value, sizeof value);
  }

  bool on_heap() const noexcept { return tag_ == kHeapText; }

  template <class T>
  T load() const noexcept {
    T value;
    std::memcpy(&value, bytes_.data, sizeof value);
    return value;
  }

  // For a text only.
  std::string_view text_view() const noexcept {
    return on_heap() ? std::string_view(heap_.bytes.get(), heap_.size)
                     : std::string_view(bytes_.data, tag_);
  }

  // The three below fill a cell that holds no heap block: one being
  // constructed, or one just released.
  // For `s` longer than kInlineTextCapacity.
  void make_heap(std::string_view s);
  // For `other` not on the heap: a copy of fixed size is cheaper than one of
  // the value's length.
  void copy_bytes(const Cell& other) noexcept {
    bytes_ = other.bytes_;
    tag_ = other.tag_;
  }
  void take(Cell& other) noexcept {
    if (other.on_heap()) {
      std::construct_at(&heap_, std::move(other.heap_));
      tag_ = kHeapText;
      other.release();
      other.bytes_ = {};
      other.tag_ = 0;
    } else {
      copy_bytes(other);
      if (other.is_text()) other.tag_ = 0;
    }
  }

  // Frees the heap block, if any; the cell must then be filled again.
  void release() noexcept {
    if (on_heap()) std::destroy_at(&heap_);
  }

  // bytes_ is the active member unless tag_ is kHeapText.
  union {
    Bytes bytes_;
    Heap heap_;
  };
  uint8_t tag_;
};

// A table holds a cell for every row of every column: the tag shares the
// cell with the value instead of adding a word to it.
static_assert(sizeof(Cell) <= 32);

}  // namespace futu
