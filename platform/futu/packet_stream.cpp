// SPDX-License-Identifier: Apache-2.0
#include "packet_stream.h"

#include "invariant.h"

namespace futu::detail {

// Switches readers when the active one holds a handler's packet, carrying its unread bytes over
// first; with nothing held, held_ is -1 and matches neither index.
opend::PacketReader::ReadStatus PacketStream::read_from(int fd) {
  if (active_ == held_) {
    readers_[active_].move_unread_to(readers_[1 - active_]);
    active_ = 1 - active_;
  }
  return readers_[active_].read_from(fd);
}

void PacketStream::clear() {
  check_invariant(held_ == -1, "a new stream while a handler holds a packet");
  readers_ = {};
  active_ = 0;
}

}  // namespace futu::detail
