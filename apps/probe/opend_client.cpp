// SPDX-License-Identifier: Apache-2.0
#include "opend_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"

namespace probe {
namespace {

using Clock = std::chrono::steady_clock;

// The first address of `host` that accepts a connection within `limit`;
// throws with the reason for the last one tried.
opend::Fd connect_to(const std::string& host, int port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted; the stream type keeps getaddrinfo from listing the
  // same address once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int err = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (err != 0) throw std::runtime_error(std::string("cannot resolve the host: ") + gai_strerror(err));
  // Frees the list on every way out, the return inside the loop and the throw after it alike.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string why = "no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    opend::Fd fd(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (!fd.valid() || !opend::prepare_socket(fd.get())) {
      why = opend::errno_text(errno);
      continue;
    }
    // On a non-blocking socket EINPROGRESS means the attempt has started, not that it failed; the
    // poll below waits for its outcome.
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = opend::errno_text(errno);
      continue;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    // The limit applies to each address in turn, so a host with three silent addresses can take
    // three times as long before this throws.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      why = "no answer within " + std::to_string(limit.count()) + " ms";
      continue;
    }
    // A writable socket only shows that the attempt has ended. SO_ERROR tells whether it
    // succeeded, and it delivers the code in so_error rather than in errno.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      why = opend::errno_text(so_error);
      continue;
    }
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  throw std::runtime_error(why);
}

}  // namespace

OpendClient::OpendClient(const std::string& host, int port, const std::string& client_id,
                         std::chrono::milliseconds limit,
                         std::shared_ptr<const opend::RsaKey> rsa_key)
    : peer_(host + ":" + std::to_string(port)), limit_(limit), rsa_key_(std::move(rsa_key)) {
  // connect_to throws only the bare reason; passing it through fail() adds the host and port that
  // every error of this class names.
  try {
    sock_ = connect_to(host, port, limit);
  } catch (const std::runtime_error& e) {
    fail(std::string("cannot connect: ") + e.what());
  }
  init_ = init_connect(client_id);
}

InitConnect::S2C OpendClient::init_connect(const std::string& client_id) {
  // The ciphers must be in place before ask() packs the request, since exchange() builds the
  // packet with whatever ciphers_ holds.
  use(opend::ConnectionCiphers::for_init_connect(rsa_key_));
  InitConnect::Request request;
  InitConnect::C2S* c2s = request.mutable_c2s();
  c2s->set_clientver(100);
  c2s->set_clientid(client_id);
  c2s->set_recvnotify(false);
  c2s->set_packetencalgo(rsa_key_ ? 0 : -1);  // the broker's default AES, or none
  c2s->set_pushprotofmt(0);                   // protobuf
  c2s->set_programminglanguage("C++");
  auto reply = ask<InitConnect::Response>(opend::kInitConnect, request);
  // ask() returns a refusal as an ordinary reply, so it has to be caught here before s2c is read.
  if (reply.rettype() != opend::kSucceed || !reply.has_s2c()) {
    fail("refused InitConnect: " + reply.retmsg());
  }
  // With a key, InitConnect has its own ciphers and later packets use those made from the session
  // key in the reply. The switch must happen before the next exchange. invalid_argument is not a
  // runtime_error, so it is turned into one for callers that catch only that.
  if (rsa_key_) {
    try {
      use(opend::ConnectionCiphers::for_session(reply.s2c().connaeskey()));
    } catch (const std::invalid_argument& e) {
      fail(std::string("sent an InitConnect reply whose connAESKey cannot serve: ") + e.what());
    }
  }
  // From here on unreadable() and exchange() stop blaming the RSA key for bad bytes or a closed
  // connection.
  initialized_ = true;
  return reply.s2c();
}

// The reader is handed a plain pointer to the receiving cipher, so the two change together;
// replacing ciphers_ alone would leave reader_ with the old pointer.
void OpendClient::use(opend::ConnectionCiphers next) {
  ciphers_ = std::move(next);
  reader_.set_cipher(ciphers_.receiving.get());
}

// Picks the likeliest cause from the state: after InitConnect the bytes are simply bad, before it
// without a key OpenD probably encrypts, and before it with a key the two keys probably differ.
std::string OpendClient::unreadable(const opend::PacketError& why) const {
  const std::string text = why.what();
  if (initialized_) return "sent bytes that are no packet: " + text;
  if (!rsa_key_) {
    return "answered InitConnect in a form only an encrypting client reads: give "
           "--rsa-key-file the key file OpenD uses (" + text + ")";
  }
  return "answered InitConnect in a form the key file " + rsa_key_->path() +
         " cannot read: OpenD has no RSA key, or another one (" + text + ")";
}

void OpendClient::fail(const std::string& what) const {
  throw std::runtime_error("OpenD at " + peer_ + " " + what);
}

std::string OpendClient::exchange(uint32_t proto_id, std::string_view body) {
  const uint32_t serial = ++serial_;
  // One deadline covers sending and all the waiting, so a stream of pushes cannot extend it.
  const auto deadline = Clock::now() + limit_;
  if (!opend::send_all(sock_.get(), ciphers_.packet(proto_id, serial, body), deadline)) {
    fail("took no request: " + opend::errno_text(errno));
  }
  for (;;) {
    try {
      // Whole packets already buffered are taken before waiting: a reply that came in with an
      // earlier read would not make the socket readable again.
      while (std::optional<opend::Packet> packet = reader_.next()) {
        // The serial and the protocol must both match; other packets, such as pushes, are dropped.
        if (packet->header.serial == serial && packet->header.proto_id == proto_id) {
          return std::string(packet->body);
        }
      }
    } catch (const opend::PacketError& e) {
      fail(unreadable(e));
    }
    if (!opend::wait_readable_until(sock_.get(), never_, deadline)) {
      fail("did not answer protocol " + std::to_string(proto_id) + " within " +
           std::to_string(limit_.count()) + " ms");
    }
    switch (reader_.read_from(sock_.get())) {
      case opend::PacketReader::ReadStatus::OK:
      // Leaves only the switch; the loop then looks for a complete packet and otherwise waits
      // again until the same deadline.
      case opend::PacketReader::ReadStatus::WOULD_BLOCK: break;
      case opend::PacketReader::ReadStatus::CLOSED:
        // fail() does not return, so this case does not run into the next one.
        fail(initialized_ || !rsa_key_
                 ? std::string("closed the connection")
                 : "closed the connection during the encrypted InitConnect: it has no RSA key, "
                   "or another one than the key file " + rsa_key_->path());
      case opend::PacketReader::ReadStatus::FAILED:
        fail("connection failed: " + opend::errno_text(errno));
    }
  }
}

}  // namespace probe
