// net::Endpoint: socket addresses as the kernel reports them. The one rule:
// a mapped IPv4 address (::ffff:a.b.c.d, first 10 bytes zero, then two 0xFF)
// is shown and classified as the IPv4 address it carries, but compared by its
// bytes, so equality stays exact.
#include "foundation/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

namespace {

// Null unless the family is IPv4 and len covers a whole sockaddr_in, so an endpoint with a short
// length is never read past its meaningful bytes; each accessor below then gives its answer for
// any other family.
const sockaddr_in* asV4(const Endpoint& e) {
  if (e.addr.ss_family != AF_INET || e.len < static_cast<int>(sizeof(sockaddr_in))) return nullptr;
  return reinterpret_cast<const sockaddr_in*>(&e.addr);
}

// The IPv6 counterpart: null unless the family is AF_INET6 and len covers all 28 bytes of a
// sockaddr_in6.
const sockaddr_in6* asV6(const Endpoint& e) {
  if (e.addr.ss_family != AF_INET6 || e.len < static_cast<int>(sizeof(sockaddr_in6))) return nullptr;
  return reinterpret_cast<const sockaddr_in6*>(&e.addr);
}

// Sets len to the size of the given struct (16 or 28 bytes); the bytes of addr past it stay zero
// from the fresh Endpoint.
template <typename SockAddr>
Endpoint fromAddress(const SockAddr& address) {
  Endpoint e;
  std::memcpy(&e.addr, &address, sizeof address);
  e.len = sizeof address;
  return e;
}

}  // namespace

std::string Endpoint::ipText() const {
  // Sized for the longest IPv6 text; when inet_ntop fails, control falls through to "?".
  char buf[INET6_ADDRSTRLEN] = "";
  if (const sockaddr_in* v4 = asV4(*this)) {
    if (inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return buf;
  } else if (const sockaddr_in6* v6 = asV6(*this)) {
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], buf, sizeof buf)) return buf;
    } else if (inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf)) {
      return buf;
    }
  }
  return "?";
}

uint16_t Endpoint::port() const {
  if (const sockaddr_in* v4 = asV4(*this)) return ntohs(v4->sin_port);
  if (const sockaddr_in6* v6 = asV6(*this)) return ntohs(v6->sin6_port);
  return 0;
}

std::string Endpoint::text() const { return ipText() + ":" + std::to_string(port()); }

std::span<const unsigned char> Endpoint::senderBytes() const {
  // The span points into this endpoint's own addr, never a copy.
  if (const sockaddr_in* v4 = asV4(*this)) return {reinterpret_cast<const unsigned char*>(&v4->sin_addr), 4};
  if (const sockaddr_in6* v6 = asV6(*this)) {
    const unsigned char* a = v6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return {a + 12, 4};
    // The first 8 bytes are the /64 network prefix; the interface half is left out.
    return {a, 8};
  }
  return {};
}

std::string Endpoint::senderText() const {
  const std::span<const unsigned char> sender = senderBytes();
  char buf[INET6_ADDRSTRLEN] = "";
  if (sender.size() == 4 && inet_ntop(AF_INET, sender.data(), buf, sizeof buf)) return buf;
  if (sender.size() != 8) return "?";
  // Rebuilds an address from the 8 prefix bytes with the rest zero, so 2001:db8:1:2:aa::1 prints
  // as "2001:db8:1:2::/64".
  in6_addr network{};
  std::memcpy(network.s6_addr, sender.data(), sender.size());
  if (inet_ntop(AF_INET6, &network, buf, sizeof buf)) return std::string(buf) + "/64";
  return "?";
}

bool Endpoint::isLoopback() const {
  // Converted to host order, the top byte is the first octet; any 127.x.x.x is loopback.
  if (const sockaddr_in* v4 = asV4(*this)) return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  if (const sockaddr_in6* v6 = asV6(*this)) {
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

Endpoint Endpoint::mapped() const {
  const sockaddr_in* v4 = asV4(*this);
  if (!v4) return *this;
  // Value-initialised, so bytes 0 to 9 of the address are already zero; only 10 and 11 need 0xFF.
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  // The port is copied still in network order, needing no conversion.
  six.sin6_port = v4->sin_port;
  six.sin6_addr.s6_addr[10] = 0xFF;
  six.sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&six.sin6_addr.s6_addr[12], &v4->sin_addr, 4);
  return fromAddress(six);
}

bool Endpoint::operator==(const Endpoint& other) const {
  if (len != other.len) return false;
  // Two endpoints that were never filled (length 0) compare equal.
  if (len <= 0) return true;
  // Clamped to the storage size, so a length larger than addr cannot make memcmp read beyond it.
  size_t n = static_cast<size_t>(len) < sizeof addr ? static_cast<size_t>(len) : sizeof addr;
  return std::memcmp(&addr, &other.addr, n) == 0;
}

bool parseEndpoint(const std::string& ip, uint16_t port, Endpoint& out) {
  sockaddr_in v4{};
  // IPv4 text is tried first; out is assigned only after one of the two forms parses.
  if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    out = fromAddress(v4);
    return true;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    out = fromAddress(v6);
    return true;
  }
  return false;
}

bool localEndpoint(Socket s, Endpoint& out) {
  Endpoint e;
  // The length goes in as the capacity of addr and comes back as the bytes the kernel wrote; out
  // is left as it was on failure.
  socklen_t len = sizeof e.addr;
  if (::getsockname(s, e.data(), &len) != 0) return false;
  e.len = static_cast<int>(len);
  out = e;
  return true;
}

Socket acceptSocket(Socket listener, Endpoint& peer) {
  Endpoint e;
  socklen_t len = sizeof e.addr;
  Socket s = ::accept(listener, e.data(), &len);
  if (s == kNoSocket) return kNoSocket;
  e.len = static_cast<int>(len);
  peer = e;
  return s;
}

ssize_t receiveFrom(Socket s, void* buffer, size_t size, Endpoint& from) {
  Endpoint e;
  socklen_t len = sizeof e.addr;
  ssize_t n = ::recvfrom(s, buffer, size, 0, e.data(), &len);
  // from is written only when a datagram was received; on an error it keeps its old value.
  if (n >= 0) {
    e.len = static_cast<int>(len);
    from = e;
  }
  return n;
}

ssize_t sendTo(Socket s, const void* data, size_t size, const Endpoint& to) {
  return ::sendto(s, data, size, MSG_NOSIGNAL, to.data(), static_cast<socklen_t>(to.len));
}

}  // namespace net
