/*
 * Gives a text its own heap block, allocated before anything in the object changes.
 */
#include "futu/text.h"

namespace futu {

void Text::make_heap(std::string_view s) {
  auto bytes = std::make_unique_for_overwrite<char[]>(s.size());
  std::copy_n(s.data(), s.size(), bytes.get());
  std::construct_at(&heap_, Heap{std::move(bytes), s.size()});
  inline_size_ = kOnHeap;
}

}  // namespace futu
