// SPDX-License-Identifier: Apache-2.0
// FaultProxy: a loopback TCP proxy between the SDK and a broker, for the
// faults a broker cannot be asked for. Each client connection accepted gets
// a connection of its own to the broker, and OpenD's packets are copied both
// ways whole, until a test injects a fault:
//
//   hold_broker()     packets from the broker are kept back (a broker that
//                     answers slowly); release_broker() lets them through,
//                     late, in order.
//   cut_next_packet()  the next packet from the broker (on one connection,
//                     or on any) reaches its client only in part, its first
//                     half; after that the broker side of that connection
//                     stays silent, both ends open.
//   reset()           every connection is closed with a TCP reset, to the
//                     client and to the broker alike.
//
// The proxy also shows every packet the broker sends to a tap, so that a
// test can know what the broker said without trusting what it checks.
//
//   FaultProxy proxy(broker_port);
//   futu::OpenSecTradeContext ctx({"127.0.0.1", proxy.port()});
//   proxy.hold_broker();
//   ... ctx.accinfo_query() runs into its time limit ...
//
// Every member function is thread-safe; the tap runs on the proxy's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "futu_opend/packet.h"
#include "futu_opend/transport.h"

namespace reliability {

class FaultProxy {
 public:
  // Sees each whole packet from the broker, with the id of its connection
  // (counted from 1 in accepting order), before the packet is forwarded or
  // held. Proxy thread.
  using Tap = std::function<void(uint64_t connection, const opend::PacketHeader& header,
                                 std::string_view body)>;

  // Listens on 127.0.0.1 at a free port and forwards to 127.0.0.1:
  // `broker_port`. Throws std::system_error when it cannot listen.
  explicit FaultProxy(int broker_port, Tap tap = {});
  // Closes every connection and joins the proxy's thread.
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }

  void hold_broker();
  void release_broker();
  // `connection` as the tap numbers them; 0: whichever sends first.
  void cut_next_packet(uint64_t connection = 0);
  void reset();

  // True once a packet has been cut; false after `limit`.
  bool wait_for_cut(std::chrono::milliseconds limit) const;

 private:
  struct Link;

  void run();
  void accept_client();
  // Moves bytes over one link as far as they go; false once it is finished.
  bool pump(Link& link, short client_events, short broker_events);
  // Whole packets out of `link`'s broker-side input, tapped, then queued
  // for the client (or cut, or dropped after a cut).
  void take_broker_packets(Link& link);
  void take_client_packets(Link& link);

  opend::Fd listener_;
  int port_ = 0;
  const int broker_port_;
  const Tap tap_;
  opend::WakePipe wake_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool holding_ = false;
  bool cut_armed_ = false;
  uint64_t cut_connection_ = 0;
  bool cut_done_ = false;
  bool reset_requested_ = false;

  std::vector<std::unique_ptr<Link>> links_;  // proxy thread only
  uint64_t accepted_ = 0;                     // proxy thread only
  std::thread thread_;
};

}  // namespace reliability
