// The SDK's frame decoder: bytes off a socket, cut into frames by the
// FrameReader the SDK's receiving thread uses, each whole frame decoded by
// its kind: REPLY and PUSH as the SDK reads them, HELLO and REQUEST as a
// broker does. The first two input bytes say where the rest is cut into
// the pieces that arrive one after another, so that headers and payloads
// are split at every place.
//
// A refusal is a DecodeError, after which the SDK drops the connection; any
// other exception, a crash, a leak or undefined behaviour is a finding, and
// so is a declared length past the limit that gets allocated (the run's
// malloc limit catches that).
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "futu_wire/codec.h"
#include "futu_wire/frame.h"
#include "futu_wire/transport.h"
#include "round_trip.h"

namespace {

// One socket pair for the whole run; each input leaves it empty.
struct Stream {
  futu_wire::Fd writer;
  futu_wire::Fd reader;

  Stream() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
      fuzz::fail("socketpair");
    }
    writer = futu_wire::Fd(fds[0]);
    reader = futu_wire::Fd(fds[1]);
  }

  void drain() const {
    char bytes[4096];
    while (::recv(reader.get(), bytes, sizeof bytes, 0) > 0) {
    }
  }
};

void decode(const futu_wire::Frame& frame) {
  using futu_wire::FrameKind;
  switch (frame.header.kind) {
    case FrameKind::HELLO:
      fuzz::check_hello(futu_wire::decode_hello(frame.payload));
      return;
    case FrameKind::REQUEST:
      fuzz::check_request(futu_wire::decode_request(frame.payload));
      return;
    case FrameKind::REPLY:
      fuzz::check_reply(futu_wire::decode_reply(frame.payload));
      return;
    case FrameKind::PUSH:
      break;
  }
  auto kind = futu_wire::push_kind_from_topic(frame.header.topic);
  if (!kind) return;  // the SDK skips topics it does not know
  if (*kind == futu::PushKind::ORDER_BOOK) {
    auto [ret, book] = futu_wire::decode_order_book_push(frame.payload);
    if (ret == futu::RET_OK) fuzz::check_order_book_push(book);
  } else {
    auto [ret, table] = futu_wire::decode_table_push(frame.payload);
    if (ret == futu::RET_OK) fuzz::check_table_push(table);
  }
}

// Sends `bytes` and hands every frame completed so far to decode(). False
// once the stream has been refused.
bool deliver(const Stream& stream, futu_wire::FrameReader& frames, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(stream.writer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0 && errno != EAGAIN) fuzz::fail("send on the socket pair");
    if (sent > 0) bytes.remove_prefix(static_cast<size_t>(sent));
    while (frames.read_from(stream.reader.get()) == futu_wire::FrameReader::ReadStatus::OK) {
    }
  }
  try {
    while (auto frame = frames.next()) decode(*frame);
  } catch (const futu_wire::DecodeError&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Stream stream;
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Up to three arrivals: cut after data[0] bytes, then after data[1] more.
  const size_t cuts[] = {data[0], data[1], bytes.size()};
  futu_wire::FrameReader frames;
  for (size_t cut : cuts) {
    std::string_view piece = bytes.substr(0, cut);
    bytes.remove_prefix(piece.size());
    if (!deliver(stream, frames, piece)) break;
  }
  stream.drain();
  return 0;
}
