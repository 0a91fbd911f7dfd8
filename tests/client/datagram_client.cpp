// The test client's UDP socket: connected, non-blocking, read with poll and
// deadlines. Every received datagram that parses updates the acknowledgement
// state before a test looks at it.
#include "tests/client/datagram_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/endpoint.h"
#include "tests/client/stream_client.h"

namespace testclient {
namespace {

// Larger than any datagram the server sends (it reads at most 2048 bytes).
constexpr size_t kMaxDatagram = 65536;

}  // namespace

// Closing in the destructor releases the socket on every exit from a test.
DatagramClient::~DatagramClient() { close(); }

bool DatagramClient::open(uint16_t port, const std::string& ip, const std::string& sourceIp) {
  // Reopening drops the previous socket and any pending bytes, so nothing from an old session is
  // read later.
  close();
  net::Endpoint to;
  if (!net::parseEndpoint(ip, port, to)) return false;
  // The socket family follows the parsed address, so IPv4 and IPv6 both work. It is non-blocking
  // because every read goes through poll with a deadline.
  int s = ::socket(to.addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // Binding before connecting fixes the source address the server sees. Port 0 lets the kernel
  // pick the port.
  if (!sourceIp.empty()) {
    net::Endpoint from;
    if (!net::parseEndpoint(sourceIp, 0, from) || ::bind(s, from.data(), static_cast<socklen_t>(from.len)) != 0) {
      ::close(s);
      return false;
    }
  }
  // A connected UDP socket uses plain send and recv, and the kernel passes on only datagrams from
  // that peer.
  if (::connect(s, to.data(), static_cast<socklen_t>(to.len)) != 0) {
    ::close(s);
    return false;
  }
  socket_ = s;
  return true;
}

void DatagramClient::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  // Queued bytes belong to the old socket and are dropped with it.
  pending_.clear();
}

// Gives 0 when closed or when the local address cannot be read.
uint16_t DatagramClient::localPort() const {
  net::Endpoint local;
  if (socket_ < 0 || !net::localEndpoint(socket_, local)) return 0;
  return local.port();
}

bool DatagramClient::send(uint32_t command, const Bytes& payload) {
  Datagram d;
  d.number = number_;
  // The sequence is one past the last send that went out whole. sequenceOut_ advances only after
  // success, so a failed send reuses its number.
  d.sequence = sequenceOut_ + 1;
  d.command = command;
  // Without acks the optional ack stays empty, so the encoder leaves the field out.
  if (acks_) d.ack = highestIn_;
  d.payload = payload;
  if (!sendDatagram(d)) return false;
  sequenceOut_ = d.sequence;
  return true;
}

bool DatagramClient::sendDatagram(const Datagram& d) { return sendBytes(encodeDatagram(d)); }

bool DatagramClient::sendBytes(const Bytes& bytes) {
  if (socket_ < 0) return false;
  // A partial send counts as failure.
  ssize_t n = ::send(socket_, bytes.data(), bytes.size(), 0);
  return n == static_cast<ssize_t>(bytes.size());
}

bool DatagramClient::sendQuery(const std::string& key, const std::optional<std::string>& value) {
  // Queries skip the session numbering, so lastSent() does not change.
  return sendBytes(encodeQuery(key, value));
}

bool DatagramClient::pump(int64_t deadlineMs) {
  // One 64 KiB buffer per thread, reused by every call, so it is not placed on the stack each
  // time.
  static thread_local uint8_t buffer[kMaxDatagram];
  while (socket_ >= 0) {
    // The remaining time is recomputed on each pass. A deadline already past polls once with no
    // wait.
    int64_t left = deadlineMs - steadyMs();
    pollfd p{socket_, POLLIN, 0};
    int ready = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // Both a timeout (0) and a poll error end the pump with false.
    if (ready <= 0) return false;
    ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0) {
      // ECONNREFUSED after an ICMP "port unreachable": nothing listens yet.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) continue;
      return false;
    }
    // Copies exactly the n bytes received.
    Bytes bytes(buffer, buffer + n);
    Datagram d;
    // The highest sequence is raised on arrival, not when the test reads the datagram. So the ack
    // already covers datagrams still queued. Queries never count. For example, 5 then 1 leaves 5.
    if (decodeDatagram(bytes, d) && d.number != kQueryNumber && d.sequence > highestIn_) highestIn_ = d.sequence;
    // Every received packet is queued, whether it parsed or not, so nextBytes can still return it.
    pending_.push_back(std::move(bytes));
    // Returns after one packet, so callers loop until they find what they want.
    return true;
  }
  return false;
}

std::optional<Bytes> DatagramClient::nextBytes(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  // Pumps only when nothing is queued. One pump call adds at most one packet, so this waits for at
  // most one.
  if (pending_.empty()) pump(deadline);
  if (pending_.empty()) return std::nullopt;
  Bytes b = std::move(pending_.front());
  pending_.pop_front();
  return b;
}

std::optional<Datagram> DatagramClient::next(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    while (!pending_.empty()) {
      Datagram d;
      // Packets that do not parse, and query answers, are dropped as they pass through here.
      bool ok = decodeDatagram(pending_.front(), d) && d.number != kQueryNumber;
      pending_.pop_front();
      if (ok) return d;
    }
    // pump gives false once the deadline passes, which ends the wait.
    if (!pump(deadline)) return std::nullopt;
  }
}

std::optional<Datagram> DatagramClient::waitFor(uint32_t command, int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    // Scans in arrival order. Datagrams of other commands stay queued, in order, for later next()
    // calls.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      Datagram d;
      if (decodeDatagram(*it, d) && d.number != kQueryNumber && d.command == command) {
        // Erasing here is sound because the function returns before the iterator is used again.
        pending_.erase(it);
        return d;
      }
    }
    if (!pump(deadline)) return std::nullopt;
  }
}

}  // namespace testclient
