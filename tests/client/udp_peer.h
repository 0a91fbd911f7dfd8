// UdpPeer: an unconnected UDP socket on loopback, for a test that plays
// another party of the game's UDP port, such as a master server (whose
// address the properties name before the server starts) or a stranger.
// It lives on 127.0.0.1 or on ::1 and sends to the server's port on the same
// loopback address. Reads wait at most the time the test gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/client/wire.h"

namespace testclient {

class UdpPeer {
 public:
  enum class Loopback { kIpv4, kIpv6 };
  // Bound to 127.0.0.1 (or ::1) on a port the kernel picks.
  explicit UdpPeer(Loopback loopback = Loopback::kIpv4);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  // One datagram to 127.0.0.1:port (or [::1]:port).
  bool sendTo(uint16_t port, const Bytes& bytes);
  // A text query: four 0xFF bytes, the key, a newline, the value.
  bool sendQuery(uint16_t port, const std::string& key, const std::string& value);
  // Plays a master server that waits to be listed: sends the listing's
  // "challenge" {"challenge":value} every 200 ms until a "heartbeat" that
  // answers it (carrying the value as an unsigned 32-bit number) comes back
  // (the server trusts the master only once its name is resolved), and
  // returns that heartbeat, or "" when none came within the time. Other
  // datagrams that arrive meanwhile, regular heartbeats included, are
  // dropped.
  std::string challenge(uint16_t port, int64_t value, int timeoutMs);
  // From now on receive() passes over the listing's "heartbeat" datagrams,
  // which a listed master gets every 10 s between the replies a test reads.
  void dropHeartbeats() { dropHeartbeats_ = true; }
  // The next datagram within the time, or "".
  std::string receive(int timeoutMs);
  // Every datagram that arrives until none came for quietMs.
  std::vector<std::string> receiveAll(int quietMs);

 private:
  // The next datagram within the time, whatever it is, or "".
  std::string receiveAny(int timeoutMs);

  Loopback loopback_;
  bool dropHeartbeats_ = false;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testclient
