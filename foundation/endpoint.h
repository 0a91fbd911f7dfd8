// net::Endpoint: one socket address (IPv4 or IPv6) exactly as the kernel
// gives and takes it, with its length, and the calls that fill or use one.
//
// Listening sockets are dual-stack, so IPv4 peers arrive as IPv4-mapped IPv6
// addresses (::ffff:a.b.c.d). Every operation treats such an address as the
// IPv4 address it carries, except operator==, which compares bytes: an IPv4
// endpoint never equals the mapped form of the same address (use mapped() to
// compare a configured IPv4 address with what a dual-stack socket reports).
#pragma once

#include "foundation/socket.h"

#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>

namespace net {

struct Endpoint {
  sockaddr_storage addr{};  // family, port (network order) and address
  int len = 0;              // meaningful bytes of addr: 16 for IPv4, 28 for IPv6

  // "ip:port": dotted IPv4 for IPv4 and IPv4-mapped addresses, the compressed
  // IPv6 form without brackets otherwise ("::1:1433"); "?:0" for any other
  // family or a length too short for its family.
  std::string text() const;
  // The address part of text() alone ("10.1.2.3", "::1", "?").
  std::string ipText() const;
  // The port in host order; 0 for any other family.
  uint16_t port() const;
  // True for 127.0.0.0/8, ::1 and ::ffff:127.x.x.x.
  bool isLoopback() const;
  // The bytes by which a sender counts for the per-address limits: the 4 of
  // an IPv4 address (or of its IPv4-mapped form), else the /64 prefix of an
  // IPv6 address (8 bytes), so that one network cannot dodge a limit by
  // cycling addresses; the port never counts. Empty for any other family.
  // The bytes are the endpoint's own: valid while it is.
  std::span<const unsigned char> senderBytes() const;
  // senderBytes as text, the key of the limits that count addresses by
  // name: the IPv4 address ("10.1.2.3"), or the IPv6 /64 with the rest of
  // the address zero ("2001:db8:1:2::/64"); "?" for any other family.
  std::string senderText() const;
  // The IPv4-mapped IPv6 form of an IPv4 endpoint (what a dual-stack socket
  // reports for that peer, and what it needs to send to it); any other
  // endpoint is returned as it is.
  Endpoint mapped() const;
  // Equal lengths and equal first len bytes of addr.
  bool operator==(const Endpoint& other) const;

  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&addr); }
  sockaddr* data() { return reinterpret_cast<sockaddr*>(&addr); }
};

// Builds an endpoint from an address text (dotted IPv4 or IPv6, no brackets,
// no host names) and a port. False, with out untouched, for any other text.
bool parseEndpoint(const std::string& ip, uint16_t port, Endpoint& out);

// The address a socket is bound to; false when it cannot be read.
bool localEndpoint(Socket s, Endpoint& out);

// accept() that records the peer's address; kNoSocket on failure (see
// lastSocketError and wouldBlock). The new socket is not yet non-blocking.
Socket acceptSocket(Socket listener, Endpoint& peer);

// recvfrom() into buffer, recording the sender; recvfrom's result.
ssize_t receiveFrom(Socket s, void* buffer, size_t size, Endpoint& from);

// sendto() the endpoint without raising SIGPIPE; sendto's result.
ssize_t sendTo(Socket s, const void* data, size_t size, const Endpoint& to);

}  // namespace net
