// SPDX-License-Identifier: Apache-2.0
// What a broker's packets may cost the SDK: a header that declares a body
// past the packet limit is refused before anything is set aside for it, a
// body that is still arriving costs what has arrived, a body that does not
// match its SHA1 ends the connection, and a reply that would make far more
// cells than it has bytes is refused before its table is made. Every
// allocation of this process is watched, so the test has one of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "Qot_GetKL.pb.h"
#include "futu/context.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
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

using namespace std::chrono_literals;

// Far below the lengths these tests declare and the tables they would
// make, far above what a reader needs for a packet of the limit's size.
constexpr size_t kAllowed = 4u << 20;

// A quote push's header declaring `length` body bytes (none of which
// follow).
std::string header_declaring(uint32_t length) {
  std::string packet = opend::encode_packet(opend::kQotUpdateBasicQot, 1, "");
  for (int i = 0; i < 4; ++i) packet[12 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return packet;
}

std::string peer(const scripted::ScriptedBroker& broker) {
  return "127.0.0.1:" + std::to_string(broker.port());
}

class PacketLimitTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PacketLimitTest, TheReaderRefusesTheHeaderWithoutSettingTheBodyAside) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  opend::Fd writer(fds[0]);
  opend::Fd reader_end(fds[1]);
  const std::string bytes = header_declaring(GetParam()) + std::string(100, 'x');
  ASSERT_EQ(::send(writer.get(), bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));

  largest_allocation = 0;
  opend::PacketReader reader;
  ASSERT_EQ(reader.read_from(reader_end.get()), opend::PacketReader::ReadStatus::OK);
  EXPECT_THROW(reader.next(), opend::PacketError);
  EXPECT_LT(largest_allocation.load(), kAllowed);
}

TEST_P(PacketLimitTest, TheSdkGivesTheConnectionUpWithoutSettingTheBodyAside) {
  scripted::ScriptedBroker broker;
  futu::OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));

  largest_allocation = 0;
  ASSERT_EQ(broker.send_bytes(scripted::QUOTE, header_declaring(GetParam())), 1u);
  // The header comes before any reply on the stream, so the request fails
  // with the lost connection, not with a reply.
  futu::MessageReply reply = ctx.subscribe({"HK.00700"}, {futu::SubType::QUOTE});
  EXPECT_EQ(reply.ret, futu::RET_ERROR);
  EXPECT_EQ(reply.message.rfind("connection to " + peer(broker) + " lost: packet of protocol " +
                                    std::to_string(opend::kQotUpdateBasicQot) + " declares ",
                                0),
            0u)
      << reply.message;
  EXPECT_LT(largest_allocation.load(), kAllowed);
}

INSTANTIATE_TEST_SUITE_P(DeclaredLengths, PacketLimitTest,
                         ::testing::Values(opend::kMaxBody + 1, 0xfffffff0u, 0xffffffffu));

// A body of the limit's size announced and ten bytes of it sent: the SDK
// waits for the rest, holding only what came.
TEST(PacketMemoryTest, ABodyStillArrivingCostsWhatArrived) {
  futu::set_request_timeout(300ms);
  scripted::ScriptedBroker broker;
  futu::OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));

  largest_allocation = 0;
  ASSERT_EQ(broker.send_bytes(scripted::QUOTE,
                              header_declaring(opend::kMaxBody) + std::string(10, 'x')),
            1u);
  futu::MessageReply reply = ctx.subscribe({"HK.00700"}, {futu::SubType::QUOTE});
  EXPECT_EQ(reply.ret, futu::RET_ERROR);
  EXPECT_EQ(reply.message, "request timed out after 300 ms");
  EXPECT_LT(largest_allocation.load(), opend::kMaxBody / 4);
  futu::set_request_timeout(10s);
}

TEST(PacketMemoryTest, ABodyThatDoesNotMatchItsSha1EndsTheConnection) {
  scripted::ScriptedBroker broker;
  futu::OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));
  std::string packet = scripted::packet_of(scripted::Push::failed(futu::PushKind::QUOTE, -1, "x"), 7);
  packet.back() ^= 1;

  ASSERT_EQ(broker.send_bytes(scripted::QUOTE, packet), 1u);
  futu::MessageReply reply = ctx.subscribe({"HK.00700"}, {futu::SubType::QUOTE});
  EXPECT_EQ(reply.ret, futu::RET_ERROR);
  EXPECT_EQ(reply.message, "connection to " + peer(broker) +
                               " lost: SHA1 of the body of packet 7 (protocol " +
                               std::to_string(opend::kQotUpdateBasicQot) +
                               ") does not match its header; reconnecting");
}

// The smallest bar the definitions allow takes six bytes and would be a row
// of eight cells of 32 bytes: a page of them, under the packet limit,
// would ask for some forty times its size.
TEST(PacketMemoryTest, AReplyOfFarMoreCellsThanBytesIsRefusedBeforeItsTableIsMade) {
  Qot_GetKL::Response response;
  response.set_rettype(opend::kSucceed);
  auto& s2c = *response.mutable_s2c();
  s2c.mutable_security()->set_market(1);
  s2c.mutable_security()->set_code("00700");
  const size_t before = response.ByteSizeLong();
  Qot_Common::KLine smallest;
  smallest.set_time("");
  smallest.set_isblank(false);
  *s2c.add_kllist() = smallest;
  // Room kept for the s2c's length growing by a byte or two.
  const size_t bars = (opend::kMaxBody - before - 16) / (response.ByteSizeLong() - before);
  for (size_t i = 1; i < bars; ++i) *s2c.add_kllist() = smallest;
  scripted::ScriptedBroker broker;
  broker.reply("get_cur_kline", scripted::Reply::raw(response.SerializeAsString()));
  futu::OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));
  response.Clear();

  largest_allocation = 0;
  futu::TableReply reply = ctx.get_cur_kline("HK.00700", 1, futu::SubType::K_1M);
  EXPECT_EQ(reply.ret, futu::RET_ERROR);
  EXPECT_EQ(reply.error.rfind("Qot_GetKL reply refused: " + std::to_string(bars * 8) + " cells", 0),
            0u)
      << reply.error;
  EXPECT_LT(largest_allocation.load(), kAllowed);
}

}  // namespace
