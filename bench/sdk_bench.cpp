// SPDX-License-Identifier: Apache-2.0
// What a push costs the SDK's side of the receiving thread, step by step,
// from the bytes of the broker's push packet: the packet reader alone (the
// header and the SHA1 of the body), then the whole hand-over to a handler
// that parses the broker's message into the content the gateway reads and
// reads one value of it. The memcpy of the same bytes is the floor. And the
// decoding of a history page of 500 bars into the SDK's reply, which the
// thread asking for the page does, taken apart: the SHA1 of the page, the
// floor of a client's own (the SHA1 check, the parse into a kept message
// and a plain copy of each bar), the SDK's bar columns in a reused buffer,
// and its whole table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_work.h"
#include "futu/handlers.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "history_payloads.h"
#include "futu_opend/body_cipher.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/sealed_packet.h"
#include "push_payloads.h"
#include "push_receiver.h"
#include "replies_from_broker.h"

namespace {

// A handler as a gateway writes one: the base parses, the override reads
// what `read` takes from the content.
template <class Base, auto read>
class ReadingHandler : public Base {
 public:
  using Parsed = decltype(std::declval<Base&>().on_recv_rsp(std::string_view()));
  Parsed on_recv_rsp(std::string_view rsp_str) override {
    Parsed parsed = Base::on_recv_rsp(rsp_str);
    benchmark::DoNotOptimize(read(parsed.second));
    return parsed;
  }
};

const futu::Cell& last_price(const futu::Table& quote) { return quote.iat(0, "last_price"); }
const futu::BookLevel* bids(const futu::OrderBookContent& book) { return book.Bid.data(); }
const futu::Cell& dealt_qty(const futu::Table& order) { return order.iat(0, "dealt_qty"); }

using QuoteHandler = ReadingHandler<futu::StockQuoteHandlerBase, last_price>;
using BookHandler = ReadingHandler<futu::OrderBookHandlerBase, bids>;
using OrderHandler = ReadingHandler<futu::TradeOrderHandlerBase, dealt_qty>;

const std::string& quote_packet() {
  static const std::string packet = bench::quote_packet("HK.00700", 368.2);
  return packet;
}

void count_bytes(benchmark::State& state, const std::string& packet) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}

// Feeds `packet` to `reader` and reads it back, once an iteration.
void read_repeatedly(benchmark::State& state, opend::PacketReader& reader,
                     const std::string& packet) {
  for (auto _ : state) {
    reader.append(packet);
    auto read = reader.next();
    benchmark::DoNotOptimize(read);
  }
  count_bytes(state, packet);
}

void BM_QuotePacketRead(benchmark::State& state) {
  const std::string& packet = quote_packet();
  opend::PacketReader reader;
  read_repeatedly(state, reader, packet);
}
BENCHMARK(BM_QuotePacketRead);

// The same on an encrypted connection: the body opened (AES, in place)
// before its SHA1 is checked.
void BM_SealedQuotePacketRead(benchmark::State& state) {
  opend::AesEcbCipher cipher("Qs7dW1xK9pLm3ZaE");
  std::string packet;
  opend::seal_packets(quote_packet(), cipher, packet);
  opend::PacketReader reader;
  reader.set_cipher(&cipher);
  read_repeatedly(state, reader, packet);
}
BENCHMARK(BM_SealedQuotePacketRead);

template <class Handler>
void run_dispatch(benchmark::State& state, const std::string& packet) {
  bench::PushReceiver receiver;
  receiver.set_handler(std::make_shared<Handler>());
  for (auto _ : state) receiver.receive(packet);
  count_bytes(state, packet);
}

void BM_QuotePushDispatch(benchmark::State& state) {
  run_dispatch<QuoteHandler>(state, quote_packet());
}
BENCHMARK(BM_QuotePushDispatch);

void BM_OrderBookPushDispatch(benchmark::State& state) {
  run_dispatch<BookHandler>(state, bench::order_book_packet("HK.00700"));
}
BENCHMARK(BM_OrderBookPushDispatch);

void BM_OrderPushDispatch(benchmark::State& state) {
  run_dispatch<OrderHandler>(state, bench::order_packet(885100, "HK.00700"));
}
BENCHMARK(BM_OrderPushDispatch);

void BM_QuotePushMemcpy(benchmark::State& state) {
  const std::string& packet = quote_packet();
  std::vector<char> copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  count_bytes(state, packet);
}
BENCHMARK(BM_QuotePushMemcpy);

const std::string& history_page() {
  static const std::string body =
      bench::history_page_body(0, bench::kRowsPerHistoryPage, std::string("1"));
  return body;
}

void count_page(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * bench::kRowsPerHistoryPage);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * history_page().size()));
}

void BM_HistoryPageReply(benchmark::State& state) {
  for (auto _ : state) {
    futu::HistoryReply reply = futu::detail::history_reply(history_page());
    benchmark::DoNotOptimize(reply.data.row_count());
  }
  count_page(state);
}
BENCHMARK(BM_HistoryPageReply);

void BM_HistoryPageBars(benchmark::State& state) {
  std::vector<futu::HistoryBar> bars;
  for (auto _ : state) {
    futu::HistoryBarsReply reply = futu::detail::history_bars_reply(history_page(), bars);
    benchmark::DoNotOptimize(bars.data());
  }
  count_page(state);
}
BENCHMARK(BM_HistoryPageBars);

void BM_HistoryPageSha1(benchmark::State& state) {
  for (auto _ : state) {
    opend::Sha1 sha1 = opend::sha1(history_page());
    benchmark::DoNotOptimize(sha1);
  }
  count_page(state);
}
BENCHMARK(BM_HistoryPageSha1);

void BM_HistoryPageClientFloor(benchmark::State& state) {
  const std::string packet =
      opend::encode_packet(opend::kQotRequestHistoryKL, 1, history_page());
  bench::HistoryClient client;
  client.begin(bench::kRowsPerHistoryPage);
  for (auto _ : state) {
    client.bars.clear();
    client.page(packet);
    benchmark::DoNotOptimize(client.bars.data());
  }
  count_page(state);
}
BENCHMARK(BM_HistoryPageClientFloor);

}  // namespace
