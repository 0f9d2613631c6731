// SPDX-License-Identifier: Apache-2.0
#include "chattering_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"

namespace scripted {

ChatteringPeer::ChatteringPeer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 1) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("chattering peer: cannot listen: " + opend::errno_text(errno));
  }
  // The bind asked for port 0, so the port the kernel chose is read back.
  port_ = ntohs(addr.sin_port);
  // Started last, so that a throw above leaves no running thread behind.
  talker_ = std::thread([this] { talk(); });
}

ChatteringPeer::~ChatteringPeer() {
  ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept still waiting
  talker_.join();
}

void ChatteringPeer::talk() {
  opend::Fd connection(::accept(listener_.get(), nullptr, nullptr));
  if (!connection.valid()) return;
  // A send that the peer does not take for a second counts as its end.
  timeval patience{1, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  std::string chatter;
  while (chatter.size() < (1u << 20)) chatter += opend::encode_packet(opend::kKeepAlive, 0, "");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // MSG_NOSIGNAL makes a closed peer an error that ends the loop, instead of a SIGPIPE that would
  // by default kill the process.
  while (std::chrono::steady_clock::now() < give_up &&
         ::send(connection.get(), chatter.data(), chatter.size(), MSG_NOSIGNAL) > 0) {
  }
}

}  // namespace scripted
