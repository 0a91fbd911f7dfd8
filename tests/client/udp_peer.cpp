#include "tests/client/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace testclient {

namespace {

// The loopback address of the family on the port, as sockaddr storage.
socklen_t loopbackAddress(UdpPeer::Loopback loopback, uint16_t port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (loopback == UdpPeer::Loopback::kIpv6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
  }
  auto* four = reinterpret_cast<sockaddr_in*>(&out);
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof(sockaddr_in);
}

}  // namespace

UdpPeer::UdpPeer(Loopback loopback) : loopback_(loopback) {
  sockaddr_storage local{};
  socklen_t length = loopbackAddress(loopback_, 0, local);
  fd_ = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&local), length);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::sendTo(uint16_t port, const Bytes& bytes) {
  sockaddr_storage to{};
  const socklen_t length = loopbackAddress(loopback_, port, to);
  const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  return n == static_cast<ssize_t>(bytes.size());
}

bool UdpPeer::sendQuery(uint16_t port, const std::string& key, const std::string& value) {
  return sendTo(port, encodeQuery(key, value));
}

namespace {

const std::string kHeartbeat("\xff\xff\xff\xffheartbeat\n", 14);

bool isHeartbeat(const std::string& datagram) { return datagram.compare(0, kHeartbeat.size(), kHeartbeat) == 0; }

}  // namespace

std::string UdpPeer::challenge(uint16_t port, int64_t value, int timeoutMs) {
  // The listing also sends its regular heartbeat (challenge 0 until one is
  // answered) once the name is resolved, which may overtake the answer.
  const std::string answered = ",\"challenge\":" + std::to_string(static_cast<uint32_t>(value)) + "}";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    sendQuery(port, "challenge", "{\"challenge\":" + std::to_string(value) + "}");
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (auto now = std::chrono::steady_clock::now(); now < next; now = std::chrono::steady_clock::now()) {
      const std::string datagram =
          receiveAny(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
      if (isHeartbeat(datagram) && datagram.size() >= answered.size() &&
          datagram.compare(datagram.size() - answered.size(), answered.size(), answered) == 0)
        return datagram;
    }
  }
  return std::string();
}

std::string UdpPeer::receiveAny(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return std::string();
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string UdpPeer::receive(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::string datagram = receiveAny(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (!dropHeartbeats_ || !isHeartbeat(datagram)) return datagram;
  }
}

std::vector<std::string> UdpPeer::receiveAll(int quietMs) {
  std::vector<std::string> out;
  for (std::string datagram = receive(quietMs); !datagram.empty(); datagram = receive(quietMs))
    out.push_back(std::move(datagram));
  return out;
}

}  // namespace testclient
