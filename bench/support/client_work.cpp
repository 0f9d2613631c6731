// SPDX-License-Identifier: Apache-2.0
#include "client_work.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"

namespace bench {

namespace {

// The body of `packet` once its SHA1 matched the header's.
std::string_view checked_body(std::string_view packet) {
  // This has to come first: on a shorter packet substr would throw std::out_of_range instead. A
  // packet of exactly kHeaderSize passes and has an empty body.
  if (packet.size() < opend::kHeaderSize) throw std::runtime_error("a packet without its header");
  constexpr size_t kSha1At = 16;
  const std::string_view body = packet.substr(opend::kHeaderSize);
  const opend::Sha1 sha1 = opend::sha1(body);
  if (std::memcmp(packet.data() + kSha1At, sha1.data(), sha1.size()) != 0) {
    throw std::runtime_error("a body that does not match its SHA1");
  }
  // The view points into the caller's packet and owns nothing, so the packet must outlive its use.
  return body;
}

template <class Message>
void parse_into(Message& message, std::string_view packet) {
  const std::string_view body = checked_body(packet);
  // Parsing clears the message first, so fields of the previous packet don't linger, while memory
  // protobuf already holds for the message can be used again.
  if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    throw std::runtime_error("a body that is not the message");
  }
}

}  // namespace

struct HistoryClient::Message {
  Qot_RequestHistoryKL::Response response;
};

HistoryClient::HistoryClient() : message_(std::make_unique<Message>()) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Message to delete
// it.
HistoryClient::~HistoryClient() = default;

void HistoryClient::begin(size_t rows) {
  // A fresh vector gives up the old storage, so each result pays for its own allocation; clear()
  // would keep the capacity.
  bars = std::vector<PlainBar>();
  bars.reserve(rows);
}

// Bars are appended, so successive pages build up one result until begin() or the caller empties
// it. A packet that fails its check or its parse throws before any bar is added.
void HistoryClient::page(std::string_view packet) {
  Qot_RequestHistoryKL::Response& response = message_->response;
  parse_into(response, packet);
  for (const Qot_Common::KLine& kline : response.s2c().kllist()) {
    PlainBar& bar = bars.emplace_back();
    const std::string& time = kline.time();
    // One byte is kept for the terminator: text longer than 23 characters is cut, while
    // "2024-06-03 09:30:00" takes 19.
    const size_t length = std::min(time.size(), sizeof bar.time - 1);
    std::memcpy(bar.time, time.data(), length);
    bar.time[length] = '\0';
    bar.open = kline.openprice();
    bar.high = kline.highprice();
    bar.low = kline.lowprice();
    bar.close = kline.closeprice();
    bar.volume = kline.volume();
  }
}

struct PushClient::Messages {
  Qot_UpdateBasicQot::Response quote;
  Qot_UpdateOrderBook::Response order_book;
};

PushClient::PushClient() : messages_(std::make_unique<Messages>()) {}
PushClient::~PushClient() = default;

void PushClient::quote(std::string_view packet) { parse_into(messages_->quote, packet); }

void PushClient::order_book(std::string_view packet) {
  parse_into(messages_->order_book, packet);
}

}  // namespace bench
