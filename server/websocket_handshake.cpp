// The HTTP upgrade of a web-port connection: waits for the whole request
// header, reads the few headers the transport needs and answers 101 or 400.
// No subprotocol or extension is ever agreed. The header block is bounded
// before it is split, so a client cannot make it grow without limit.
#include "server/websocket_codec.h"

#include "foundation/text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

// The refusal closes the connection and declares an empty body, so a client reads nothing past the
// status and headers; the caller also drops every byte after the request once it is sent.
const char kWsBadRequestReply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

namespace {

// The fixed text that RFC 6455 appends to the client's key before hashing; it must match the
// standard byte for byte, or browsers reject the accept value.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char kBlankLine[] = "\r\n\r\n";

// Printable ASCII only, cut to the log length.
std::string sanitised(const std::string& value) {
  std::string out = value.substr(0, kWsMaxHeaderTextChars);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = '?';
  }
  return out;
}

bool isAddressText(const std::string& value) {
  // Only the length and the characters (hex digits, "." and ":") are checked, not whether the text
  // parses as an address.
  if (value.empty() || value.size() > kWsMaxRealIpChars) return false;
  return value.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
}

int refuse(std::string& reply) {
  reply = kWsBadRequestReply;
  return kWsHandshakeRefused;
}

}  // namespace

std::string trimBlanks(const std::string& text) {
  // A text of only blanks gives the empty text; "  a b\t" gives "a b", with inner blanks kept.
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string wsAcceptValue(const std::string& key) {
  std::string input = key + kAcceptGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // A failed digest gives the empty text, and wsHandshake refuses the request on it.
  if (EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1) return std::string();
  return base64Encode(digest, digestLength);
}

std::string base64Encode(const void* data, size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  // The output size is exact: each started group of 3 bytes gives 4 characters, so a 20-byte SHA-1
  // digest gives 28.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    // Missing bytes of a short last group count as zero, and their characters become "=": a last
    // group of 2 bytes gives three letters and one "=".
    const uint32_t group = uint32_t{bytes[i]} << 16 | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += left > 1 ? alphabet[group >> 6 & 63] : '=';
    out += left > 2 ? alphabet[group & 63] : '=';
  }
  return out;
}

std::string base64Decode(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;  // bits waiting in `bits`
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    if (value < 0) break;
    // Masking to 24 bits keeps the accumulator from overflowing; only the low `held` bits are
    // still unread. For "TQ": after 'T' 6 bits are held, after 'Q' 12, so one byte (19<<6|16)>>4 =
    // 77 comes out and 4 bits stay.
    bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xFF);
    }
  }
  return out;
}

int wsHandshake(WebSocketState& state, std::string& reply) {
  reply.clear();
  std::vector<uint8_t>& received = state.received;
  auto end = std::search(received.begin(), received.end(), kBlankLine, kBlankLine + 4);
  if (end == received.end()) {
    // Without a blank line the request is refused only once more than the cap is buffered; until
    // then the caller waits.
    return received.size() > kWsMaxRequestHeaderBytes ? refuse(reply) : kWsHandshakeIncomplete;
  }
  // A whole oversized header arriving in one read is still refused, even with its blank line
  // present.
  if (static_cast<size_t>(end - received.begin()) > kWsMaxRequestHeaderBytes) return refuse(reply);
  std::string block(received.begin(), end);
  // The header and its blank line go, but the bytes after them stay as the first frames, and
  // consumed restarts at their front.
  received.erase(received.begin(), end + 4);
  state.consumed = 0;

  std::string upgrade;
  std::string key;
  bool hasVersion = false;
  // A request that is not a GET skips header parsing, so `upgrade` stays empty and the check below
  // refuses it.
  if (block.compare(0, 4, "GET ") == 0) {
    // The request line is skipped. The last header has no CRLF after it, because the block ends
    // before the blank line, so lineEnd is npos and the loop ends after it.
    size_t lineStart = block.find("\r\n");
    while (lineStart != std::string::npos) {
      lineStart += 2;
      size_t lineEnd = block.find("\r\n", lineStart);
      std::string line =
          block.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
      lineStart = lineEnd;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Names are matched case-insensitively; a repeated header overwrites the earlier one.
      std::string name = toLower(trimBlanks(line.substr(0, colon)));
      std::string value = trimBlanks(line.substr(colon + 1));
      if (name == "upgrade") {
        upgrade = toLower(value);
      } else if (name == "sec-websocket-key") {
        key = value;
      } else if (name == "sec-websocket-version") {
        // Only a non-empty version is required; its number is not checked.
        hasVersion = !value.empty();
      } else if (name == "x-real-ip") {
        // An X-Real-IP value that fails the check leaves realIp as it was.
        if (isAddressText(value)) state.realIp = value;
      } else if (name == "origin") {
        state.origin = sanitised(value);
      } else if (name == "user-agent") {
        state.userAgent = sanitised(value);
      }
    }
  }
  // A substring match, so "WebSocket" or "websocket, h2c" both pass once lowercased.
  if (upgrade.find("websocket") == std::string::npos || key.empty() || !hasVersion) return refuse(reply);
  std::string accept = wsAcceptValue(key);
  if (accept.empty()) return refuse(reply);
  reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  reply += accept;
  reply += "\r\n\r\n";
  state.handshakeDone = true;
  return kWsHandshakeAccepted;
}

std::string wsForwardedAddress(const WebSocketState& state, bool peerIsLoopback) {
  return peerIsLoopback ? state.realIp : std::string();
}
