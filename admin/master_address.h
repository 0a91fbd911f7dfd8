// Where the master servers are: the "masterServer" setting cut into entries,
// one entry cut into a host and a port, the system resolver's answer for a
// host, and the one address of those answers that the listing talks to.
//
// The one rule: the address kept for a master is always in the form in which
// the dual-stack game socket reports a sender (an IPv6 socket address of 28
// bytes, IPv4 as ::ffff:a.b.c.d with flow label and scope 0), so "is this
// datagram from a master" is a plain byte comparison of two endpoints.
//
// Entry forms (blanks and tabs are dropped wherever they stand):
//   host              port 27010
//   host:port         one colon
//   [ipv6]:port       brackets; "[ipv6]" or "[ipv6]:" alone take port 27010
//   ipv6              two or more colons without brackets: one host, port 27010
#pragma once

#include "foundation/endpoint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The port of an entry that names none.
constexpr uint16_t kDefaultMasterPort = 27010;

// The entries of the setting in the order written: every blank (0x20) and
// tab (0x09) removed, cut at each ",", empty entries skipped, duplicates
// kept.
std::vector<std::string> splitMasterSetting(const std::string& text);

struct MasterAddress {
  std::string host;   // a name or an address text, without brackets
  uint16_t port = 0;  // 1 .. 65535
};

// The host and port of one entry, or none when the entry yields no host
// ("[" without "]", an empty host) or its port is not a decimal number in
// 1 .. 65535 (an empty port after ":" included).
std::optional<MasterAddress> splitMasterEntry(const std::string& entry);

// The address to use of a resolver's answers, in the order given: the first
// IPv4 answer in its IPv4-mapped IPv6 form, else the first IPv6 answer
// unchanged; none when neither is there.
std::optional<net::Endpoint> pickMasterEndpoint(const std::vector<net::Endpoint>& answers);

// The system resolver (getaddrinfo, any family, datagram sockets): every
// address found for the host on that port, in the resolver's order; empty
// when the name is not found. It blocks: never call it on the main thread.
std::vector<net::Endpoint> resolveMasterHost(const std::string& host, uint16_t port);
