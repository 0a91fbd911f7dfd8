// Master entries, their hosts and ports, and their resolution; see the header
// for the entry forms. Only resolveMasterHost blocks.
#include "admin/master_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

// A decimal port of 1 to 5 digits within 1 .. 65535.
std::optional<uint16_t> portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // std::stol cannot overflow here: at most five digits have passed. The range check still rejects
  // "0" and "65536", and "00080" reads as 80.
  const long port = std::stol(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace

std::vector<std::string> splitMasterSetting(const std::string& text) {
  std::vector<std::string> entries;
  std::string entry;
  // The appended "," closes the last entry like any other, so " a, ,b:1" yields "a" and "b:1",
  // with the blank-only middle entry dropped as empty.
  for (const char c : text + ",") {
    if (c == ' ' || c == '\t') continue;
    if (c != ',') {
      entry += c;
      continue;
    }
    if (!entry.empty()) entries.push_back(entry);
    entry.clear();
  }
  return entries;
}

std::optional<MasterAddress> splitMasterEntry(const std::string& entry) {
  std::string host = entry;
  std::string portText = std::to_string(kDefaultMasterPort);
  if (entry.empty()) return std::nullopt;
  // "[::1]:27011" gives host "::1" and port 27011. "[::1]" or "[::1]x" keeps the default, because
  // the bracketed text is the host whatever follows it.
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = entry.substr(1, close - 1);
    // Only "]:" and at least one character name a port; anything else after
    // the bracket leaves the default.
    if (entry.size() > close + 2 && entry[close + 1] == ':') portText = entry.substr(close + 2);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    // Exactly one colon means host:port. "h:" leaves an empty port text, which portNumber rejects.
    // Two or more colons keep the whole entry as the host.
    const size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    portText = entry.substr(colon + 1);
  }
  // "[]" and ":80" end here with an empty host.
  if (host.empty()) return std::nullopt;
  const std::optional<uint16_t> port = portNumber(portText);
  if (!port) return std::nullopt;
  return MasterAddress{host, *port};
}

std::optional<net::Endpoint> pickMasterEndpoint(const std::vector<net::Endpoint>& answers) {
  for (const net::Endpoint& answer : answers) {
    // An IPv4 answer anywhere in the list wins over an earlier IPv6 one. The length check makes
    // sure a whole sockaddr_in is there before it is mapped.
    if (answer.addr.ss_family == AF_INET && answer.len >= static_cast<int>(sizeof(sockaddr_in))) return answer.mapped();
  }
  for (const net::Endpoint& answer : answers) {
    // Only a full 28-byte IPv6 address is kept, so the byte comparison with a sender's address can
    // match.
    if (answer.addr.ss_family == AF_INET6 && answer.len == static_cast<int>(sizeof(sockaddr_in6))) return answer;
  }
  return std::nullopt;
}

std::vector<net::Endpoint> resolveMasterHost(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;  // the port is always a number here
  addrinfo* found = nullptr;
  std::vector<net::Endpoint> answers;
  // Any getaddrinfo error gives the same empty answer as an unknown name.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return answers;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Answers longer than sockaddr_storage would overflow the copy, so they are skipped.
    if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    net::Endpoint endpoint;
    std::memcpy(&endpoint.addr, a->ai_addr, a->ai_addrlen);
    endpoint.len = static_cast<int>(a->ai_addrlen);
    answers.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return answers;
}
