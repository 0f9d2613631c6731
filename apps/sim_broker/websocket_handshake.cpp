// SPDX-License-Identifier: Apache-2.0
#include "websocket_handshake.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <openssl/evp.h>

#include "futu_opend/digest.h"

namespace sim_broker {
namespace {

// Reads a client's upgrade request and builds the HTTP answers to it. parse_upgrade waits for the
// blank line that ends the header block, checks the request line, splits the rest into fields and
// tests them one by one, throwing HandshakeError at the first that fails. The key it returns is
// meant for switching_protocols, which appends this GUID, hashes the two and sends the digest in
// base64. The refusals share one builder, so both name the version served. No state is kept
// between calls: the caller passes the whole request again when more bytes have come.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The 16-byte key and the 20-byte SHA1 in base64, by OpenSSL's encoder.
constexpr size_t kKeyBytes = 16;
// Base64 writes four digits for every three bytes begun: 16 bytes make six groups, so 24 digits
// with the padding.
constexpr size_t kKeyDigits = 24;

std::string base64(std::string_view bytes) {
  // Room for the padded result, 28 digits for a 20-byte digest. OpenSSL also writes a NUL after
  // it, which falls on the string's own terminator and is not in the count it returns.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated `list` holds `token`, ignoring case.
bool has_token(std::string_view list, std::string_view token) {
  // Only the list's pieces are lowered, so `token` must be given in lower case. "keep-alive,
  // upgrade" is cut at its comma, and the blank before "upgrade" is trimmed.
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    if (lower(trim(list.substr(0, comma))) == token) return true;
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

// A key is 16 bytes in base64: 22 digits and "==", which OpenSSL's decoder
// reads as 18 bytes, the last two the padding's.
bool is_key(std::string_view key) {
  if (key.size() != kKeyDigits || key.substr(22) != "==") return false;
  unsigned char bytes[kKeyDigits / 4 * 3];
  // The decoder returns -1 for a character outside base64. It counts the padding as decoded bytes,
  // so a good key gives 18 and not 16.
  return EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(key.data()),
                         static_cast<int>(key.size())) == kKeyBytes + 2;
}

// The value points into the request's bytes and is good only while they are; the name is a copy
// because it is lowered.
struct Header {
  std::string name;  // lower case
  std::string_view value;
};

std::vector<Header> header_fields(std::string_view block) {
  std::vector<Header> fields;
  while (!block.empty()) {
    // The last line has no line break left, as the head was cut before the blank line; it then
    // runs to the end of the block.
    const size_t end = std::min(block.find("\r\n"), block.size());
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(std::min(end + 2, block.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      throw HandshakeError("a header line without a name and a colon");
    }
    fields.push_back({lower(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  return fields;
}

// The first field of that name wins when it is repeated. No value means absent, which a field sent
// empty is not.
std::optional<std::string_view> find_field(const std::vector<Header>& fields,
                                           std::string_view name) {
  for (const Header& h : fields) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// For fields where absent and empty are refused alike.
std::string_view field(const std::vector<Header>& fields, std::string_view name) {
  return find_field(fields, name).value_or(std::string_view());
}

std::string refusal(std::string_view status, std::string_view why) {
  // The length counts the newline added after `why`.
  return "HTTP/1.1 " + std::string(status) +
         "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " +
         std::to_string(why.size() + 1) +
         "\r\n"
         "Connection: close\r\n\r\n" +
         std::string(why) + "\n";
}

}  // namespace

std::optional<Upgrade> parse_upgrade(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  // Without an end, all that has come counts, so an endless header is refused once it passes the
  // limit. With one, only the request counts, and frames sent right behind it do not.
  const size_t length = end == std::string_view::npos ? bytes.size() : end + 4;
  if (length > kMaxUpgradeRequest) {
    throw HandshakeError("an upgrade request over " + std::to_string(kMaxUpgradeRequest) +
                         " bytes");
  }
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, end);
  const size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view request_line = head.substr(0, line_end);
  // The size is tested before the last nine characters are taken, as the subtraction would wrap on
  // a shorter line. The target between the two parts is not looked at.
  if (request_line.substr(0, 4) != "GET " || request_line.size() < 9 ||
      request_line.substr(request_line.size() - 9) != " HTTP/1.1") {
    throw HandshakeError("not a GET request of HTTP/1.1");
  }
  const std::vector<Header> fields =
      header_fields(head.substr(std::min(line_end + 2, head.size())));
  // A server must see whom the client thinks it talks to.
  if (field(fields, "host").empty()) throw HandshakeError("no Host header");
  if (!has_token(field(fields, "upgrade"), "websocket")) {
    throw HandshakeError("no Upgrade: websocket");
  }
  if (!has_token(field(fields, "connection"), "upgrade")) {
    throw HandshakeError("no Connection: Upgrade");
  }
  if (field(fields, "sec-websocket-version") != "13") {
    throw HandshakeError("Sec-WebSocket-Version is not 13");
  }
  const std::string_view key = field(fields, "sec-websocket-key");
  if (!is_key(key)) throw HandshakeError("Sec-WebSocket-Key is not 16 bytes in base64");
  // Looked up with find_field, so that an Origin sent empty stays distinct from none.
  const std::optional<std::string_view> origin = find_field(fields, "origin");
  // Key and origin are copied, so the result outlives the bytes it was read from.
  return Upgrade{length, std::string(key),
                 origin ? std::optional<std::string>(*origin) : std::nullopt};
}

std::string accept_key(std::string_view key) {
  // The key goes in as the text the client sent, not as the 16 bytes it stands for.
  const opend::Sha1 digest = opend::sha1(std::string(key) + std::string(kGuid));
  return base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string switching_protocols(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

std::string bad_request(std::string_view why) { return refusal("400 Bad Request", why); }

std::string forbidden(std::string_view why) { return refusal("403 Forbidden", why); }

}  // namespace sim_broker
