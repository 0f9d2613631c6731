// SPDX-License-Identifier: Apache-2.0
// Cuts the bytes received on one connection into whole packets, checking
// each header before its body and each body against its SHA1.
//
// Memory follows what arrived, never what a header declares: the buffer
// grows by what each read brings, so a peer that announces a megabyte and
// sends ten bytes costs ten bytes. One thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "futu_opend/packet.h"

namespace opend {

struct Packet {
  PacketHeader header;
  std::string_view body;  // into the reader's buffer
};

class PacketReader {
 public:
  enum class ReadStatus { OK, WOULD_BLOCK, CLOSED, FAILED };

  // Reads what the non-blocking socket `fd` has ready. FAILED leaves errno
  // set. Invalidates the bodies of packets handed out before.
  ReadStatus read_from(int fd);
  // Adds bytes received some other way (tests, fuzzing). Invalidates the
  // bodies of packets handed out before.
  void append(std::string_view bytes);

  // The next whole packet, or no value while it has not all arrived. The
  // body stays valid until the next read_from or append. Throws
  // PacketError for a header no peer may send or a body whose SHA1 does
  // not match; the stream cannot be read past either.
  std::optional<Packet> next();

  // Bytes received and not yet handed out as packets.
  size_t buffered() const { return end_ - begin_; }
  // Those bytes themselves, valid until the next read_from or append.
  std::string_view unread() const {
    return std::string_view(buf_.data() + begin_, end_ - begin_);
  }

  // Appends the bytes not yet handed out to `other` and forgets them here,
  // leaving the bodies handed out before valid: a reader whose last packet
  // is still in use goes on in another. Invalidates the bodies `other`
  // handed out.
  void move_unread_to(PacketReader& other);

 private:
  // Makes room for at least `bytes` more after the unread data.
  void reserve_tail(size_t bytes);

  std::vector<char> buf_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last received byte
};

}  // namespace opend
