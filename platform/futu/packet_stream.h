// SPDX-License-Identifier: Apache-2.0
// Reading and framing for a connection's receiving thread: the bytes read
// from the socket cut into whole packets.
//
// A push handler holds the packet it was handed (a view into the buffer)
// while it may make a request of its own, which reads the same stream on.
// So there are two readers: reading goes on in the one whose last packet is
// not held, with the unread bytes moved over.
//
// Receiving thread only.
#pragma once

#include <array>
#include <optional>

#include "futu_opend/packet_reader.h"
#include "invariant.h"

namespace futu::detail {

class PacketStream {
 public:
  // Reads what the non-blocking socket `fd` has ready, never into the
  // buffer of a held packet. FAILED leaves errno set.
  opend::PacketReader::ReadStatus read_from(int fd);
  // The next whole packet received, or none. With `hold`, the packet is the
  // one a handler holds until release(); only one is held at a time.
  // Throws opend::PacketError: the stream cannot be read past it.
  // Inline: the receiving thread asks once a packet.
  std::optional<opend::Packet> next(bool hold) {
    check_invariant(!hold || held_ == -1, "a second packet held by a handler");
    std::optional<opend::Packet> packet = readers_[active_].next();
    if (packet && hold) held_ = active_;
    return packet;
  }
  void release() { held_ = -1; }
  // Bodies are opened with `cipher` from the next packet on (none: in the
  // clear); it must outlive its use.
  void set_cipher(opend::BodyCipher* cipher) {
    for (auto& reader : readers_) reader.set_cipher(cipher);
  }
  // Forgets every byte buffered, for a new socket. Nothing may be held.
  void clear();

 private:
  std::array<opend::PacketReader, 2> readers_;
  int active_ = 0;
  int held_ = -1;  // the reader whose last packet a handler holds
};

}  // namespace futu::detail
