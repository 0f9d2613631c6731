// SPDX-License-Identifier: Apache-2.0
// A peer that talks and never listens: a loopback listener whose first
// connection gets packet after packet (KeepAlive replies with serial 0, an
// answer to nothing), without a pause, until that connection is gone or
// ten seconds have passed. For checking that a first step's time limit
// holds against a peer whose bytes never stop coming.
#pragma once

#include <thread>

#include "futu_opend/transport.h"

namespace scripted {

class ChatteringPeer {
 public:
  // Listens on 127.0.0.1, on a free port. Test thread.
  ChatteringPeer();
  // Stops listening and waits for the talking to end: at once when the
  // connection is gone, else within ten seconds. Test thread.
  ~ChatteringPeer();
  ChatteringPeer(const ChatteringPeer&) = delete;
  ChatteringPeer& operator=(const ChatteringPeer&) = delete;

  // The port listened on. Any thread.
  int port() const { return port_; }

 private:
  void talk();

  opend::Fd listener_;
  int port_ = 0;
  std::thread talker_;
};

}  // namespace scripted
