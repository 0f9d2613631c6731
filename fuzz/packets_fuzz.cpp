// SPDX-License-Identifier: Apache-2.0
// The packet reader every side of OpenD's protocol uses (opend::PacketReader):
// any bytes off a socket, arriving in pieces cut anywhere. The first three
// input bytes steer (packets_input.h): where the stream is cut, whether the
// pieces come through a socket or are appended, and whether the unread
// bytes move to a second reader after each piece, as the SDK's receiving
// thread does while a handler holds the last packet.
//
// Built twice: fuzz_packets reads plain packets, fuzz_sealed_packets (with
// FUZZ_SEALED_PACKETS) those of an encrypted connection, each body sealed
// in the broker's modified AES-128-ECB with kFuzzAesKey and opened by the
// reader in place.
//
// Held to, beyond no crash, leak or undefined behaviour, and no memory set
// aside for a declared length before its bytes arrive (the run's malloc
// limit): every packet handed out is exactly what came, at the place it
// came (for a sealed one, what its bytes open to by the broker's documented
// steps, followed here by hand with OpenSSL's AES), and its header encodes
// back to the bytes that came; a packet handed out before a move keeps its
// bytes; a refusal (PacketError) happens exactly at a header or body that
// the protocol forbids, judged here from the protocol's own layout; and
// what is left unread is exactly the unfinished tail.
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "futu_opend/body_cipher.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/transport.h"
#include "packets_input.h"

namespace {

// One socket pair for the whole run; each input leaves it empty.
struct Stream {
  opend::Fd writer;
  opend::Fd reader;

  Stream() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
      fuzz::fail("socketpair");
    }
    writer = opend::Fd(fds[0]);
    reader = opend::Fd(fds[1]);
  }

  void drain() const {
    char bytes[4096];
    while (::recv(reader.get(), bytes, sizeof bytes, 0) > 0) {
    }
  }
};

uint32_t u32_at(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

#ifdef FUZZ_SEALED_PACKETS
constexpr bool kSealed = true;
#else
constexpr bool kSealed = false;
#endif

// What a sealed body opens to by the documented steps: the last block, in
// the clear, is zero but for its last byte, the body's length modulo 16;
// the blocks before it are each AES-128 on its own, their zero padding cut
// off. None for a body no peer sends.
std::optional<std::string> opened_by_hand(std::string_view sealed) {
  constexpr size_t kBlock = 16;
  if (sealed.empty() || sealed.size() % kBlock != 0) return std::nullopt;
  const std::string_view trailer = sealed.substr(sealed.size() - kBlock);
  if (trailer.substr(0, kBlock - 1) != std::string(kBlock - 1, '\0')) return std::nullopt;
  const size_t mod_len = static_cast<uint8_t>(trailer[kBlock - 1]);
  const size_t blocks = sealed.size() - kBlock;
  if (mod_len >= kBlock || (blocks == 0 && mod_len != 0)) return std::nullopt;
  static EVP_CIPHER_CTX* const ctx = [] {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c || EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr,
                                 reinterpret_cast<const unsigned char*>(fuzz::kFuzzAesKey),
                                 nullptr) != 1) {
      fuzz::fail("AES set-up");
    }
    EVP_CIPHER_CTX_set_padding(c, 0);
    return c;
  }();
  std::string plain(blocks, '\0');
  for (size_t at = 0; at < blocks; at += kBlock) {
    int n = 0;
    if (EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data() + at), &n,
                          reinterpret_cast<const unsigned char*>(sealed.data() + at),
                          kBlock) != 1) {
      fuzz::fail("AES block");
    }
  }
  if (mod_len != 0) plain.resize(blocks - kBlock + mod_len);
  return plain;
}

// The plain body of the wire body `body`; none for one no peer sends.
std::optional<std::string> plain_body(std::string_view body) {
  if (!kSealed) return std::string(body);
  return opened_by_hand(body);
}

// Whether the protocol forbids the packet that starts `rest`, judged from
// the layout alone; no value while too little of it is there to tell.
std::optional<bool> forbidden(std::string_view rest) {
  if (rest.size() < opend::kHeaderSize) return std::nullopt;
  if (rest[0] != 'F' || rest[1] != 'T' || rest[6] != 0 || rest[7] != 0) return true;
  const uint32_t length = u32_at(rest, 12);
  if (length > opend::kMaxBody) return true;
  if (rest.size() - opend::kHeaderSize < length) return std::nullopt;
  const std::optional<std::string> body = plain_body(rest.substr(opend::kHeaderSize, length));
  if (!body) return true;
  const opend::Sha1 digest = opend::sha1(*body);
  return std::memcmp(digest.data(), rest.data() + 16, digest.size()) != 0;
}

// Reads one input's stream and checks every packet against it.
class Reading {
 public:
  Reading(const Stream& stream, std::string_view input, uint8_t flags)
      : stream_(stream), input_(input), flags_(flags) {
    static opend::AesEcbCipher cipher(fuzz::kFuzzAesKey);
    for (auto& reader : readers_) reader.set_cipher(kSealed ? &cipher : nullptr);
  }

  // Delivers the input's next `bytes` bytes; false once the stream has
  // been refused.
  bool deliver(size_t bytes) {
    const std::string_view piece = input_.substr(arrived_, bytes);
    arrived_ += piece.size();
    if (flags_ & fuzz::kThroughSocket) {
      send_through_socket(piece);
    } else {
      active().append(piece);
    }
    if (!take_packets()) return false;
    // As the SDK does: only the reader whose packet is held is left.
    if ((flags_ & fuzz::kMoveUnread) && held_ && held_reader_ == at_) {
      active().move_unread_to(readers_[1 - at_]);
      at_ = 1 - at_;
      check_held();
    }
    return true;
  }

  // Checks, once everything arrived, that the reader holds the tail.
  void finish() const {
    if (active().buffered() != arrived_ - handed_out_) fail("the reader lost or invented bytes");
  }

 private:
  opend::PacketReader& active() { return readers_[at_]; }
  const opend::PacketReader& active() const { return readers_[at_]; }
  static void fail(std::string_view what) { fuzz::fail(what); }

  void send_through_socket(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t sent = ::send(stream_.writer.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno != EAGAIN) fail("send on the socket pair");
      if (sent > 0) piece.remove_prefix(static_cast<size_t>(sent));
      while (active().read_from(stream_.reader.get()) == opend::PacketReader::ReadStatus::OK) {
      }
    }
  }

  // Takes every packet completed so far; false at a refusal.
  bool take_packets() {
    try {
      while (auto packet = active().next()) check_packet(*packet);
    } catch (const opend::PacketError&) {
      if (forbidden(input_.substr(handed_out_, arrived_ - handed_out_)) != true) {
        fail("a packet the protocol allows was refused");
      }
      return false;
    }
    if (forbidden(input_.substr(handed_out_, arrived_ - handed_out_)).value_or(false)) {
      fail("a packet the protocol forbids was not refused");
    }
    return true;
  }

  void check_packet(const opend::Packet& packet) {
    const std::string_view came = input_.substr(handed_out_);
    const size_t total = opend::kHeaderSize + packet.header.body_length;
    const std::optional<std::string> body =
        came.size() < total ? std::nullopt
                            : plain_body(came.substr(opend::kHeaderSize, packet.header.body_length));
    if (!body || packet.body != *body) fail("a packet's body is not what came");
    // The header's reserved bytes are not checked on receipt;
    // everything else must be the header encode_packet writes, but for a
    // sealed body's length, that of the bytes on the wire.
    std::string again = opend::encode_packet(packet.header.proto_id, packet.header.serial,
                                             packet.body)
                            .substr(0, opend::kHeaderSize);
    std::memcpy(again.data() + 12, came.data() + 12, kSealed ? 4 : 0);
    std::memcpy(again.data() + 36, came.data() + 36, 8);
    if (std::string_view(again) != came.substr(0, opend::kHeaderSize)) {
      fail("a packet's header does not encode back to the bytes that came");
    }
    handed_out_ += total;
    held_ = packet;
    held_reader_ = at_;
    held_bytes_ = std::string(packet.body);
  }

  // The last packet handed out keeps its bytes when reading moves on.
  void check_held() const {
    if (held_ && held_->body != held_bytes_) fail("a move changed a packet handed out before");
  }

  const Stream& stream_;
  const std::string_view input_;
  const uint8_t flags_;
  opend::PacketReader readers_[2];
  int at_ = 0;
  size_t arrived_ = 0;
  size_t handed_out_ = 0;
  std::optional<opend::Packet> held_;  // the last packet handed out
  int held_reader_ = 0;
  std::string held_bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Stream stream;
  if (size < fuzz::kPacketsPrefix) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + fuzz::kPacketsPrefix,
                               size - fuzz::kPacketsPrefix);
  Reading reading(stream, input, data[2]);
  // Up to three pieces: data[0] bytes, data[1] more, then the rest.
  if (reading.deliver(data[0]) && reading.deliver(data[1]) && reading.deliver(input.size())) {
    reading.finish();
  }
  stream.drain();
  return 0;
}
