// SPDX-License-Identifier: Apache-2.0
//
// What any client of OpenD does with the packets it receives, whatever it
// then makes of them: checks each body against the SHA1 its header carries
// and parses it into a message it keeps for the next. The floors that
// stand for a correct client do this much and no more. Not thread-safe:
// one reader each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace bench {

// A bar as a client of its own would keep it: plain numbers and the time's
// text.
struct PlainBar {
  char time[24];
  double open;
  double high;
  double low;
  double close;
  int64_t volume;
};

// History pages (Qot_RequestHistoryKL): each checked, parsed into one kept
// message, and its bars copied into `bars`.
class HistoryClient {
 public:
  HistoryClient();
  ~HistoryClient();

  // A new result, room for `rows` bars set aside.
  void begin(size_t rows);
  // One page's packet, header included. Throws std::runtime_error for a
  // packet that is not a page.
  void page(std::string_view packet);

  std::vector<PlainBar> bars;

 private:
  struct Message;
  std::unique_ptr<Message> message_;
};

// Quote and order-book pushes (Qot_UpdateBasicQot, Qot_UpdateOrderBook),
// each checked and parsed into a kept message of its kind.
class PushClient {
 public:
  PushClient();
  ~PushClient();

  // One push's packet, header included (its first 8 bytes may hold a
  // stamp: only the SHA1 and the body are read). Throws std::runtime_error
  // for a packet that is not a push of that kind.
  void quote(std::string_view packet);
  void order_book(std::string_view packet);

 private:
  struct Messages;
  std::unique_ptr<Messages> messages_;
};

}  // namespace bench
