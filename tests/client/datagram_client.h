// DatagramClient: the app's UDP side of a session, driven by a test. It
// numbers what it sends (sequence one more each time), puts the highest
// sequence it received from the server into the acknowledgement field when
// acknowledgements are on, and waits for datagrams with a deadline (poll).
//
// Anything that does not read as a datagram (for example the answer to a
// text query) is kept as raw bytes: nextBytes takes those and datagrams alike.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tests/client/wire.h"

namespace testclient {

class DatagramClient {
 public:
  DatagramClient() = default;
  DatagramClient(const DatagramClient&) = delete;
  DatagramClient& operator=(const DatagramClient&) = delete;
  ~DatagramClient();

  // A UDP socket connected to ip:port (loopback only in tests), bound first
  // to sourceIp when that is not empty (127.0.0.2, ...: one address each).
  bool open(uint16_t port, const std::string& ip = "127.0.0.1", const std::string& sourceIp = "");
  void close();
  uint16_t localPort() const;

  // The session number written into every datagram (the greeting's number).
  void setSession(uint32_t number) { number_ = number; }
  // With acknowledgements on, every datagram carries the ack field.
  void setAcks(bool on) { acks_ = on; }

  // Sends the next datagram of the session: sequence = lastSent() + 1.
  bool send(uint32_t command, const Bytes& payload = {});
  // Sends the datagram exactly as given (sequence, flags, ack untouched).
  bool sendDatagram(const Datagram& d);
  bool sendBytes(const Bytes& bytes);
  bool sendQuery(const std::string& key, const std::optional<std::string>& value = std::nullopt);

  // The next datagram (raw bytes that do not parse are skipped), the first
  // of a command, or the next raw bytes of any kind; each waits up to timeoutMs.
  std::optional<Datagram> next(int timeoutMs);
  std::optional<Datagram> waitFor(uint32_t command, int timeoutMs);
  std::optional<Bytes> nextBytes(int timeoutMs);

  int32_t lastSent() const { return sequenceOut_; }
  // Highest sequence received from the server (what the ack field carries).
  int32_t highestReceived() const { return highestIn_; }

 private:
  bool pump(int64_t deadlineMs);

  int socket_ = -1;
  uint32_t number_ = 0;
  bool acks_ = false;
  int32_t sequenceOut_ = 0;
  int32_t highestIn_ = 0;
  std::deque<Bytes> pending_;
};

}  // namespace testclient
