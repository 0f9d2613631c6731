// A frame whose header declares a length past the frame limit is refused
// before anything is allocated for it: by the frame reader itself, and by
// the SDK's receiving thread, which then gives the connection up. Every
// allocation of this process is watched, so the test has one of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "futu/context.h"
#include "futu_wire/bytes.h"
#include "futu_wire/frame.h"
#include "futu_wire/transport.h"
#include "scripted_broker.h"

namespace {

std::atomic<size_t> largest_allocation{0};

void* allocate(size_t size) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Far below any length these tests declare, far above what the reader
// needs for its own buffer.
constexpr size_t kAllowed = 4u << 20;

std::string header(uint32_t declared_length) {
  std::string bytes;
  futu_wire::Writer w(bytes);
  w.u32(declared_length);
  w.u8(static_cast<uint8_t>(futu_wire::FrameKind::PUSH));
  w.u8(1);
  w.u32(1);
  return bytes;
}

class FrameLimitTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FrameLimitTest, TheReaderRefusesTheHeaderWithoutAllocatingTheFrame) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  futu_wire::Fd writer(fds[0]);
  futu_wire::Fd reader_end(fds[1]);
  const std::string bytes = header(GetParam()) + std::string(100, 'x');
  ASSERT_EQ(::send(writer.get(), bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));

  largest_allocation = 0;
  futu_wire::FrameReader reader;
  ASSERT_EQ(reader.read_from(reader_end.get()), futu_wire::FrameReader::ReadStatus::OK);
  EXPECT_THROW(reader.next(), futu_wire::DecodeError);
  EXPECT_LT(largest_allocation.load(), kAllowed);
}

TEST_P(FrameLimitTest, TheSdkGivesTheConnectionUpWithoutAllocatingTheFrame) {
  scripted::ScriptedBroker broker;
  futu::OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));

  largest_allocation = 0;
  ASSERT_EQ(broker.send_bytes(scripted::QUOTE, header(GetParam())), 1u);
  // The header comes before any reply on the stream, so the request fails
  // with the lost connection, not with a reply.
  futu::MessageReply reply = ctx.subscribe({"HK.00700"}, {futu::SubType::QUOTE});
  EXPECT_EQ(reply.ret, futu::RET_ERROR);
  EXPECT_NE(reply.message.find("lost: frame of "), std::string::npos) << reply.message;
  EXPECT_LT(largest_allocation.load(), kAllowed);
}

INSTANTIATE_TEST_SUITE_P(DeclaredLengths, FrameLimitTest,
                         ::testing::Values(futu_wire::kMaxPayload + 1, 0xfffffff0u,
                                           0xffffffffu));

}  // namespace
