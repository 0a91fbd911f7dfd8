// UdpPeer: an unconnected UDP socket on loopback, for a test that plays
// another party of the game's UDP port, such as a master server (whose
// address the properties name before the server starts) or a stranger.
// Reads wait at most the time the test gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/client/wire.h"

namespace testclient {

class UdpPeer {
 public:
  // Bound to 127.0.0.1 on a port the kernel picks.
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  // One datagram to 127.0.0.1:port.
  bool sendTo(uint16_t port, const Bytes& bytes);
  // A text query: four 0xFF bytes, the key, a newline, the value.
  bool sendQuery(uint16_t port, const std::string& key, const std::string& value);
  // The next datagram within the time, or "".
  std::string receive(int timeoutMs);
  // Every datagram that arrives until none came for quietMs.
  std::vector<std::string> receiveAll(int quietMs);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testclient
