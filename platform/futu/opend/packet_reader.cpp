// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/packet_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "futu_opend/digest.h"

namespace opend {
namespace {

// What one read asks the kernel for; also the most a partly received
// packet can make the buffer grow by before its bytes are there.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

PacketReader::ReadStatus PacketReader::read_from(int fd) {
  reserve_tail(kReadChunk);
  for (;;) {
    ssize_t n = ::recv(fd, buf_.data() + end_, buf_.size() - end_, 0);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return ReadStatus::OK;
    }
    if (n == 0) return ReadStatus::CLOSED;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::WOULD_BLOCK;
    return ReadStatus::FAILED;
  }
}

void PacketReader::append(std::string_view bytes) {
  // Nothing to add: a reader that has received nothing has no buffer, and
  // memcpy must not be given its null pointer even for no bytes.
  if (bytes.empty()) return;
  reserve_tail(bytes.size());
  std::memcpy(buf_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

std::optional<Packet> PacketReader::next() {
  const std::string_view bytes = unread();
  auto header = decode_header(bytes);
  if (!header) return std::nullopt;
  const size_t total = kHeaderSize + header->body_length;
  if (bytes.size() < total) return std::nullopt;
  std::string_view body = bytes.substr(kHeaderSize, header->body_length);
  if (cipher_) body = open_body(*header, buf_.data() + begin_ + kHeaderSize);
  check_body(*header, body);
  begin_ += total;
  return Packet{*header, body};
}

std::string_view PacketReader::open_body(const PacketHeader& header, char* body) {
  const std::string_view sealed(body, header.body_length);
  try {
    return std::string_view(body, cipher_->open(body, header.body_length));
  } catch (const PacketError& e) {
    const std::string packet = "packet " + std::to_string(header.serial) + " (protocol " +
                               std::to_string(header.proto_id) + ")";
    // A refused body is left as it came: it may be a plain one.
    if (sha1(sealed) == header.body_sha1) {
      throw UnsealedPacketError(header, packet + " came unencrypted on an encrypted connection");
    }
    throw PacketError(packet + " cannot be decrypted: " + e.what());
  }
}

void PacketReader::move_unread_to(PacketReader& other) {
  if (begin_ == end_) return;
  other.append(unread());
  begin_ = end_;
}

void PacketReader::reserve_tail(size_t bytes) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (buf_.size() - end_ >= bytes) return;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < bytes) buf_.resize(std::max(buf_.size() * 2, end_ + bytes));
}

}  // namespace opend
