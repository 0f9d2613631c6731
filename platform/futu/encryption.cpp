// SPDX-License-Identifier: Apache-2.0
#include "encryption.h"

#include <cstdlib>

#include "futu_opend/packet_reader.h"

namespace futu::detail {

// Loads the RSA key from the environment setting and derives from it a connection's ciphers and
// the texts for a failed InitConnect. A null key_ means off: for_session() and the two failure
// texts branch on it, while for_init_connect() hands even a null key on. A connection takes
// for_init_connect() first, then for_session() with the AES key from the reply.
Encryption Encryption::from_environment() {
  const char* path = std::getenv(kRsaKeySetting.data());
  if (!path || !*path) return Encryption();
  return Encryption(opend::RsaKey::load(path));
}

opend::ConnectionCiphers Encryption::for_init_connect() const {
  return opend::ConnectionCiphers::for_init_connect(key_);
}

opend::ConnectionCiphers Encryption::for_session(std::string_view conn_aes_key) const {
  // While off, conn_aes_key is not looked at, so its length cannot make this throw.
  if (!on()) return {};
  return opend::ConnectionCiphers::for_session(conn_aes_key);
}

// Dereferences key_, so it may be called only while on; both callers return earlier when off.
std::string Encryption::setting() const {
  return std::string(kRsaKeySetting) + " (" + key_->path() + ")";
}

std::string Encryption::unreadable_reply(const std::string& peer,
                                         const opend::PacketError& why) const {
  // Must come before the general off case below, which would report a failed digest as bytes that
  // are no packet.
  if (!on() && dynamic_cast<const opend::BodyDigestError*>(&why)) {
    return "OpenD at " + peer + " wants encryption: set " + std::string(kRsaKeySetting) +
           " to the key file OpenD uses";
  }
  if (!on()) return "OpenD at " + peer + " answered InitConnect with bytes that are no packet: " + why.what();
  if (dynamic_cast<const opend::UnsealedPacketError*>(&why)) {
    return "OpenD at " + peer + " answered InitConnect unencrypted: it has no RSA key; give it "
           "the key file of " + setting() + ", or unset " + std::string(kRsaKeySetting);
  }
  return "OpenD at " + peer + " answered InitConnect in a form the key file of " + setting() +
         " cannot read: OpenD uses another key (" + why.what() + ")";
}

std::string Encryption::closed_during_init(const std::string& peer) const {
  if (!on()) return "OpenD at " + peer + " closed the connection during InitConnect";
  return "OpenD at " + peer + " closed the connection during the encrypted InitConnect: it "
         "has no RSA key, or another one than the key file of " + setting();
}

}  // namespace futu::detail
