// SPDX-License-Identifier: Apache-2.0
// Cuts the bytes received on one connection into whole packets, checking
// each header before its body and each body against its SHA1. On an
// encrypted connection each body is opened (decrypted in place) before its
// SHA1 is checked.
//
// Memory follows what arrived, never what a header declares: the buffer
// grows by what each read brings, so a peer that announces a megabyte and
// sends ten bytes costs ten bytes. One thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "futu_opend/body_cipher.h"
#include "futu_opend/packet.h"

namespace opend {

// A packet that came plain (its body matches its header's SHA1 as it is)
// where an encrypted one was due: a client or an OpenD that does not
// encrypt. `header` is that packet's.
class UnsealedPacketError : public PacketError {
 public:
  UnsealedPacketError(const PacketHeader& header, const std::string& text)
      : PacketError(text), header(header) {}
  PacketHeader header;
};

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
  // PacketError for a header no peer may send, a body the cipher cannot
  // open (UnsealedPacketError for a plain packet on an encrypted
  // connection) or a body whose SHA1 does not match; the stream cannot be
  // read past any of them.
  std::optional<Packet> next();

  // Opens the bodies of the packets from the next one on with `cipher`
  // (none: they travel plain). `cipher` is not owned and stays alive while
  // it is set.
  void set_cipher(BodyCipher* cipher) { cipher_ = cipher; }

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

  // The body of `header` at `body` opened with cipher_; throws PacketError.
  std::string_view open_body(const PacketHeader& header, char* body);

  BodyCipher* cipher_ = nullptr;
  std::vector<char> buf_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last received byte
};

}  // namespace opend
