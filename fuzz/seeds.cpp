// make_fuzz_seeds DIRECTORY: writes the seed corpus of every fuzz target,
// one subdirectory per target, from real frames and pushes made with the
// wire codec, so that the fuzzers start from what the broker really sends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "futu/enums.h"
#include "futu/handlers.h"
#include "futu/table.h"
#include "futu_wire/codec.h"
#include "broker_input.h"
#include "futu_wire/frame.h"
#include "gateway_input.h"

namespace {

using futu::Cell;
using futu::PushKind;
using futu::Table;
using futu_wire::FrameKind;

Table table(std::vector<std::string> columns, std::vector<std::vector<Cell>> rows) {
  Table t(std::move(columns));
  for (auto& row : rows) t.add_row(std::move(row));
  return t;
}

std::vector<Cell> quote_row(std::string_view code, Cell last_price) {
  return {std::string(code), "2024-06-03", "10:15:30", last_price, 318.0, 322.4, 317.2, 319.0,
          int64_t{12345600}, 3.9e9, 0.13, 1.6, false, 0.2, "NORMAL"};
}

Table quote(std::string_view code, Cell last_price) {
  return table({"code", "data_date", "data_time", "last_price", "open_price", "high_price",
                "low_price", "prev_close_price", "volume", "turnover", "turnover_rate",
                "amplitude", "suspension", "price_spread", "sec_status"},
               {quote_row(code, last_price)});
}

Table order_push(std::string_view orderid, Cell dealt_qty, futu::OrderStatus status) {
  return table({"order_id", "code", "dealt_qty", "dealt_avg_price", "updated_time",
                "order_status"},
               {{std::string(orderid), "HK.00700", dealt_qty, 320.2, "2024-06-03 10:15:30",
                 std::string(futu::name(status))}});
}

Table deal_push(std::string_view orderid, std::string_view dealid, Cell qty) {
  return table({"order_id", "deal_id", "code", "qty", "price", "create_time"},
               {{std::string(orderid), std::string(dealid), "HK.00700", qty, 320.2,
                 "2024-06-03 10:15:31.250"}});
}

futu::OrderBookContent book(std::string_view code, int levels) {
  futu::OrderBookContent b{std::string(code), "2024-06-03 10:15:30.100",
                           "2024-06-03 10:15:30.200", {}, {}};
  for (int i = 0; i < levels; ++i) {
    b.Bid.push_back({320.0 - i * 0.2, int64_t{1000 + i}, int64_t{i + 1}});
    b.Ask.push_back({320.2 + i * 0.2, int64_t{2000 + i}, int64_t{i + 2}});
  }
  return b;
}

std::string push_frame(PushKind kind, uint32_t seq, const std::string& payload) {
  return futu_wire::encode_frame(FrameKind::PUSH, futu_wire::push_topic(kind), seq, payload);
}

using Seeds = std::vector<std::pair<std::string, std::string>>;

Seeds table_pushes() {
  Seeds seeds = {
      {"quote", futu_wire::encode_table_push(quote("HK.00700", 320.5))},
      {"order", futu_wire::encode_table_push(order_push("F1", int64_t{300},
                                                        futu::OrderStatus::FILLED_PART))},
      {"deal", futu_wire::encode_table_push(deal_push("F1", "D1", int64_t{100}))},
      {"failed", futu_wire::encode_failed_push(futu::RET_ERROR, "push failed")},
      {"empty", futu_wire::encode_table_push(Table({"code"}))},
  };
  Table two_rows = quote("HK.00700", 320.5);
  two_rows.add_row(quote_row("US.AAPL", 190.25));
  // Tail rows keep their labels, which travel explicitly.
  seeds.emplace_back("labelled", futu_wire::encode_table_push(two_rows.tail(1)));
  seeds.emplace_back("two_rows", futu_wire::encode_table_push(two_rows));
  return seeds;
}

Seeds order_book_pushes() {
  return {
      {"none", futu_wire::encode_order_book_push(book("HK.00700", 0))},
      {"one", futu_wire::encode_order_book_push(book("HK.00700", 1))},
      {"ten", futu_wire::encode_order_book_push(book("US.AAPL", 10))},
      {"failed", futu_wire::encode_failed_push(futu::RET_ERROR, "book failed")},
  };
}

Seeds frame_streams() {
  futu_wire::Reply page;
  page.table = quote("HK.00700", 1.0);
  page.page_req_key = "next";
  futu_wire::Reply refusal;
  refusal.ret = futu::RET_ERROR;
  refusal.text = "unlock failed";
  futu_wire::Request subscribe{"subscribe",
                               {{"code_list", std::vector<Cell>{"HK.00700", "US.AAPL"}},
                                {"subtype_list", std::vector<Cell>{"K_1M", "QUOTE", "ORDER_BOOK"}},
                                {"subscribe_push", Cell(true)}}};
  std::string session =
      futu_wire::encode_frame(FrameKind::HELLO, 0, 0, futu_wire::encode_hello("quote")) +
      futu_wire::encode_frame(FrameKind::REQUEST, 0, 1, futu_wire::encode_request(subscribe)) +
      futu_wire::encode_frame(FrameKind::REPLY, 0, 1, futu_wire::encode_reply(page)) +
      futu_wire::encode_frame(FrameKind::REPLY, 0, 2, futu_wire::encode_reply(refusal)) +
      push_frame(PushKind::QUOTE, 1, futu_wire::encode_table_push(quote("HK.00700", 320.5))) +
      push_frame(PushKind::ORDER_BOOK, 2, futu_wire::encode_order_book_push(book("HK.00700", 3)));
  // The first two bytes say where the stream is cut into arrivals.
  return {
      {"late_cuts", std::string("\xff\xff", 2) + session},
      {"in_header", std::string("\x04\x03", 2) + session},
      {"in_payload", std::string("\x0c\x1f", 2) + session},
  };
}

Seeds datetimes() {
  return {{"datetime", "2024-06-03 10:15:30"},       {"date", "2024-06-03"},
          {"micros", "2024-06-03 10:15:30.123456"}, {"leap", "2024-02-29 23:59:59.5"},
          {"last", "9999-12-31 23:59:59.999999"},   {"first", "0001-01-01"}};
}

Seeds gateway_pushes() {
  Seeds seeds;
  auto add = [&seeds](std::string name, PushKind kind, const std::string& push) {
    seeds.emplace_back(name, fuzz::gateway_input(kind, push));
    if (kind == PushKind::ORDER || kind == PushKind::DEAL) {
      seeds.emplace_back(name + "_live", fuzz::gateway_input(kind, push, true));
    }
  };
  for (std::string_view code : fuzz::kFuzzCodes) {
    add("quote_" + std::string(code), PushKind::QUOTE,
        futu_wire::encode_table_push(quote(code, 320.5)));
    add("book_" + std::string(code), PushKind::ORDER_BOOK,
        futu_wire::encode_order_book_push(book(code, 5)));
  }
  add("quote_unknown", PushKind::QUOTE, futu_wire::encode_table_push(quote("HK.99999", 1.0)));
  for (int s = 0; s <= static_cast<int>(futu::OrderStatus::DELETED); ++s) {
    auto status = static_cast<futu::OrderStatus>(s);
    add("order_" + std::string(futu::name(status)), PushKind::ORDER,
        futu_wire::encode_table_push(order_push(fuzz::kRegisteredOrders[s % 3], int64_t{200},
                                                status)));
  }
  add("order_real_qty", PushKind::ORDER,
      futu_wire::encode_table_push(order_push("F2", 2.5, futu::OrderStatus::FILLED_ALL)));
  add("order_early", PushKind::ORDER,
      futu_wire::encode_table_push(order_push(fuzz::kUnregisteredOrder, int64_t{100},
                                              futu::OrderStatus::FILLED_PART)));
  add("deal", PushKind::DEAL, futu_wire::encode_table_push(deal_push("F1", "D1", int64_t{100})));
  add("deal_early", PushKind::DEAL,
      futu_wire::encode_table_push(deal_push(fuzz::kUnregisteredOrder, "D9", int64_t{100})));
  add("failed", PushKind::QUOTE, futu_wire::encode_failed_push(futu::RET_ERROR, "no"));
  return seeds;
}

Seeds broker_requests() {
  using futu_wire::Request;
  using List = std::vector<Cell>;
  enum Context { QUOTE, SEC, FUTURE, CRYPTO };
  const Request subscribe{"subscribe",
                          {{"code_list", List{"HK.00700", "US.AAPL"}},
                           {"subtype_list", List{"K_1M", "QUOTE", "ORDER_BOOK"}},
                           {"subscribe_push", Cell(true)}}};
  const Request kline{
      "get_cur_kline", {{"code", "HK.00700"}, {"num", 5}, {"ktype", "K_1M"}, {"autype", "QFQ"}}};
  const Request capital{"get_capital_distribution", {{"code", "HK.00700"}}};
  const Request history{"request_history_kline",
                        {{"code", "HK.00700"},
                         {"start", "2024-05-01"},
                         {"end", "2024-06-03"},
                         {"ktype", "K_DAY"},
                         {"autype", "QFQ"},
                         {"fields", List{"ALL"}},
                         {"max_count", 10},
                         {"extended_time", false}}};
  Request next_page = history;
  next_page.args.push_back({"page_req_key", "10-00000000"});
  const Request unlock{"unlock_trade", {{"password", std::string(fuzz::kBrokerPassword)}}};
  auto place = [](std::string code, Cell qty, std::string type, std::string env) {
    return Request{"place_order",
                   {{"price", 380.0},
                    {"qty", std::move(qty)},
                    {"code", std::move(code)},
                    {"trd_side", "BUY"},
                    {"order_type", std::move(type)},
                    {"trd_env", std::move(env)}}};
  };
  const Request cancel{"modify_order",
                       {{"op", "CANCEL"},
                        {"order_id", "1"},
                        {"qty", 0},
                        {"price", 0},
                        {"trd_env", "SIMULATE"}}};
  const Request accinfo{"accinfo_query", {{"trd_env", "SIMULATE"}}};
  const Request positions{"position_list_query", {{"trd_env", "REAL"}}};

  const std::vector<std::tuple<std::string, Context, Request, bool>> requests = {
      {"subscribe", QUOTE, subscribe, true},
      {"kline", QUOTE, kline, false},
      {"capital", QUOTE, capital, false},
      {"history", QUOTE, history, false},
      {"next_page", QUOTE, next_page, false},
      {"unlock", SEC, unlock, false},
      {"place_limit", SEC, place("HK.00700", 300, "NORMAL", "SIMULATE"), true},
      {"place_market_real", SEC, place("US.AAPL", 2.5, "MARKET", "REAL"), true},
      {"place_future", FUTURE, place("HK.HSI2406", 1, "NORMAL", "SIMULATE"), true},
      {"place_crypto", CRYPTO, place("CC.BTCUSD", 0.00002, "MARKET", "REAL"), true},
      {"cancel", SEC, cancel, false},
      {"accinfo", SEC, accinfo, false},
      {"positions", SEC, positions, false},
      {"wrong_context", QUOTE, accinfo, false},
  };
  Seeds seeds;
  for (const auto& [name, context, request, step] : requests) {
    seeds.emplace_back(name, fuzz::broker_input(context, futu_wire::encode_request(request), step));
  }
  return seeds;
}

bool write_seeds(const std::filesystem::path& dir, const Seeds& seeds) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / ("seed_" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  const std::map<std::string, Seeds> targets = {
      {"fuzz_frames", frame_streams()},
      {"fuzz_table_push", table_pushes()},
      {"fuzz_order_book_push", order_book_pushes()},
      {"fuzz_datetime", datetimes()},
      {"fuzz_gateway_pushes", gateway_pushes()},
      {"fuzz_broker_requests", broker_requests()},
  };
  for (const auto& [target, seeds] : targets) {
    if (!write_seeds(root / target, seeds)) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (root / target).c_str());
      return 1;
    }
  }
  return 0;
}
