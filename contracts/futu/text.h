// The text a cell holds: any bytes (NULs included), as the broker sent them.
//
// Most of the broker's texts are codes, names, status names and date-times
// of at most 24 bytes; those live in the object itself, so that decoding a
// push allocates nothing for them. A longer text has one heap block of its
// own. Which form a text takes depends on its length alone, and nothing
// outside this class can tell the two apart.
//
// A value: any thread, as long as no thread changes a text that another is
// reading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace futu {

class Text {
 public:
  // The longest text held without a heap block.
  static constexpr size_t kInlineCapacity = 24;

  // The empty text.
  Text() noexcept : inline_size_(0) {}

  // A copy of `s`. Throws std::bad_alloc when a long text finds no memory.
  explicit Text(std::string_view s) {
    if (s.size() <= kInlineCapacity) {
      set_inline(s);
    } else {
      make_heap(s);
    }
  }

  Text(const Text& other) : Text(other.view()) {}

  // Takes the other text's bytes; `other` is left empty.
  Text(Text&& other) noexcept { take(other); }

  // Strong guarantee: on std::bad_alloc the text is unchanged.
  Text& operator=(const Text& other) {
    if (this != &other) *this = Text(other);
    return *this;
  }

  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  ~Text() { release(); }

  // The bytes, valid while the text lives unchanged.
  std::string_view view() const noexcept {
    return on_heap() ? std::string_view(heap_.bytes.get(), heap_.size)
                     : std::string_view(inline_, inline_size_);
  }

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return a.view() == b.view();
  }

 private:
  struct Heap {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  // inline_size_ for a text in a heap block.
  static constexpr uint8_t kOnHeap = 0xff;
  static_assert(kInlineCapacity < kOnHeap);

  bool on_heap() const noexcept { return inline_size_ == kOnHeap; }

  // The three below fill a text that holds neither form: one being
  // constructed, or one just released.
  void set_inline(std::string_view s) noexcept {
    std::copy_n(s.data(), s.size(), inline_);
    inline_size_ = static_cast<uint8_t>(s.size());
  }
  // For `s` longer than kInlineCapacity.
  void make_heap(std::string_view s);
  // Leaves `other` empty. An inline text is copied whole: a copy of fixed
  // size is cheaper than one of the text's length.
  void take(Text& other) noexcept {
    if (other.on_heap()) {
      std::construct_at(&heap_, std::move(other.heap_));
      other.release();
    } else {
      std::memcpy(inline_, other.inline_, kInlineCapacity);
    }
    inline_size_ = other.inline_size_;
    other.inline_size_ = 0;
  }

  // Frees the heap block, if any, leaving neither form.
  void release() noexcept {
    if (on_heap()) std::destroy_at(&heap_);
  }

  // inline_ is the active member unless inline_size_ is kOnHeap.
  union {
    char inline_[kInlineCapacity];
    Heap heap_;
  };
  uint8_t inline_size_;
};

}  // namespace futu
