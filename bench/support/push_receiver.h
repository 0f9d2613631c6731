// SPDX-License-Identifier: Apache-2.0
// What the SDK's receiving thread does with the bytes of push packets, in
// process on the calling thread, so that a benchmark can time a push from
// its packet bytes to the record in the container: the bytes appended to a
// packet reader (opend::PacketReader: header checked, SHA1 of the body
// checked), the packet's protocol matched to the handler of its kind, a
// quote push split per security with the SDK's own split, and each body
// handed to the handler's deliver() with the handler's pointer copied under
// a lock, as the SDK hands a push over. One thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "futu/handlers.h"
#include "futu_opend/packet_reader.h"

namespace bench {

class PushReceiver {
 public:
  // Replaces the handler of the same kind.
  void set_handler(std::shared_ptr<futu::PushHandler> handler);

  // Takes bytes off the stream and hands every push completed so far to
  // its handler; other packets, and pushes without a handler, are dropped.
  // Throws opend::PacketError for bytes that are no packet.
  void receive(std::string_view bytes);

 private:
  void hand_over(futu::PushKind kind, std::string_view body);

  opend::PacketReader reader_;
  std::mutex mu_;
  std::array<std::shared_ptr<futu::PushHandler>, 4> handlers_;
  std::string split_scratch_;
};

}  // namespace bench
