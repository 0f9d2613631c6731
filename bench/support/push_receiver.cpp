// SPDX-License-Identifier: Apache-2.0
#include "push_receiver.h"

#include <optional>

#include "connection.h"
#include "quote_split.h"

namespace bench {
namespace {

size_t slot(futu::PushKind kind) { return static_cast<size_t>(kind); }

}  // namespace

void PushReceiver::set_handler(std::shared_ptr<futu::PushHandler> handler) {
  std::lock_guard lock(mu_);
  // The handler must not be null, since its kind() picks the slot. std::move is only a cast here,
  // so the pointer is still intact when kind() is read and is emptied inside the assignment.
  handlers_[slot(handler->kind())] = std::move(handler);
}

void PushReceiver::receive(std::string_view bytes) {
  reader_.append(bytes);
  // One append may complete several packets or none, so the reader is drained before returning.
  while (const auto packet = reader_.next()) {
    const auto kind = futu::detail::push_kind_of(packet->header.proto_id);
    if (!kind) continue;
    if (*kind != futu::PushKind::QUOTE) {
      hand_over(*kind, packet->body);
      continue;
    }
    futu::detail::for_each_quote(packet->body, split_scratch_,
                                 [&](std::string_view quote) { hand_over(*kind, quote); });
  }
}

void PushReceiver::hand_over(futu::PushKind kind, std::string_view body) {
  std::shared_ptr<futu::PushHandler> handler;
  {
    // The lock covers only the copy. The copied pointer keeps the handler alive through deliver()
    // even if set_handler replaces it meanwhile.
    std::lock_guard lock(mu_);
    handler = handlers_[slot(kind)];
  }
  if (handler) handler->deliver(body);
}

}  // namespace bench
