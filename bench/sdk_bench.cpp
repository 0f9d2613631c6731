// What a push costs the receiving thread: from the raw payload, through the
// handler base's parse, to the content the gateway reads. The memcpy of the
// same bytes is the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "futu/handlers.h"
#include "futu_wire/codec.h"

namespace {

std::string quote_push() {
  futu::Table t({"code", "name", "data_date", "data_time", "last_price", "open_price",
                 "high_price", "low_price", "prev_close_price", "volume", "turnover",
                 "turnover_rate", "amplitude", "suspension", "listing_date", "price_spread",
                 "sec_status"});
  t.add_row({"HK.00700", "TENCENT", "2024-06-27", "10:15:03", 368.2, 366.0, 369.4, 365.8,
             366.6, int64_t{8123400}, 2.98e9, 0.086, 0.98, false, "2004-06-16", 0.2, "NORMAL"});
  return futu_wire::encode_table_push(t);
}

std::string order_book_push() {
  futu::OrderBookContent book;
  book.code = "HK.00700";
  book.svr_recv_time_bid = "2024-06-27 10:15:03.412";
  book.svr_recv_time_ask = "2024-06-27 10:15:03.398";
  for (int i = 0; i < 10; ++i) {
    futu::BookLevel bid, ask;
    bid.price = 368.0 - 0.2 * i;
    bid.volume = 1000 * (i + 1);
    bid.order_count = i + 3;
    ask.price = 368.2 + 0.2 * i;
    ask.volume = 800 * (i + 1);
    ask.order_count = i + 2;
    book.Bid.push_back(std::move(bid));
    book.Ask.push_back(std::move(ask));
  }
  return futu_wire::encode_order_book_push(book);
}

// Handlers as a gateway writes them: the base parses, the override reads.
class QuoteHandler : public futu::StockQuoteHandlerBase {
 public:
  std::pair<futu::RetCode, futu::Table> on_recv_rsp(std::string_view rsp_str) override {
    auto parsed = futu::StockQuoteHandlerBase::on_recv_rsp(rsp_str);
    benchmark::DoNotOptimize(parsed.second.iat(0, "last_price"));
    return parsed;
  }
};

class BookHandler : public futu::OrderBookHandlerBase {
 public:
  std::pair<futu::RetCode, futu::OrderBookContent> on_recv_rsp(std::string_view rsp_str) override {
    auto parsed = futu::OrderBookHandlerBase::on_recv_rsp(rsp_str);
    benchmark::DoNotOptimize(parsed.second.Bid.data());
    return parsed;
  }
};

void BM_QuotePushDispatch(benchmark::State& state) {
  std::string payload = quote_push();
  QuoteHandler handler;
  futu::PushHandler& base = handler;
  for (auto _ : state) base.deliver(payload);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_QuotePushDispatch);

void BM_OrderBookPushDispatch(benchmark::State& state) {
  std::string payload = order_book_push();
  BookHandler handler;
  futu::PushHandler& base = handler;
  for (auto _ : state) base.deliver(payload);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_OrderBookPushDispatch);

void BM_QuotePushMemcpy(benchmark::State& state) {
  std::string payload = quote_push();
  std::vector<char> copy(payload.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_QuotePushMemcpy);

}  // namespace
