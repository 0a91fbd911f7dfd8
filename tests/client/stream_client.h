// StreamClient: one game connection over TCP, as the app opens it, driven by
// a test. Every read waits at most the time the test gives (poll), so a
// silent or broken server fails a test instead of hanging it.
//
// Received frames are kept in arrival order; waitFor takes the first frame of
// a command and leaves the others for later calls. Counted frames are counted
// when they arrive (`received()`), counted frames sent in `sent()`; with
// autoAck on, every read that brought counted frames answers with command 6.
// The server closing the connection is seen as `closed()`; frames that came
// before the close can still be taken.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tests/client/wire.h"

namespace testclient {

class StreamClient {
 public:
  StreamClient() = default;
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;
  StreamClient(StreamClient&& other) noexcept;
  StreamClient& operator=(StreamClient&& other) noexcept;
  ~StreamClient();

  // Connects to ip:port (loopback only in tests); false after timeoutMs.
  // A non-empty sourceIp binds the client's end to that address first
  // (127.0.0.2, 127.0.0.3, ...: one machine posing as several addresses).
  bool connect(uint16_t port, const std::string& ip = "127.0.0.1", int timeoutMs = 3000,
               const std::string& sourceIp = "");
  // connect, wait for the greeting, send command 0 with the flags and wait
  // for its empty reply: the usual opening of a fresh connection.
  bool open(uint16_t port, std::optional<uint32_t> flags = 0, int timeoutMs = 3000, const std::string& sourceIp = "");
  void close();
  bool connected() const { return socket_ >= 0; }
  // True once the server closed the connection (or it broke).
  bool closed() const { return peerClosed_; }

  // Sending; false when the connection is gone or the bytes did not go out
  // within 5 s.
  bool sendRaw(const Bytes& bytes);
  bool sendFrame(int32_t command, uint8_t type, const Bytes& payload);
  bool sendJson(int32_t command, const Json& value);
  bool sendEnciphered(int32_t command, const Json& value, const std::string& key);
  bool sendStart(std::optional<uint32_t> flags);
  bool sendResume(uint32_t number, std::optional<uint32_t> flags, std::optional<uint32_t> received);
  bool sendAck(std::optional<uint32_t> received);
  bool sendAck() { return sendAck(received_); }
  bool sendDatagram(const Datagram& d);  // command 11 carrying the datagram

  // Receiving. next: the oldest frame not yet taken. waitFor: the first frame
  // of that command. Both wait up to timeoutMs for it to arrive.
  std::optional<Message> next(int timeoutMs);
  std::optional<Message> waitFor(int32_t command, int timeoutMs);
  std::optional<Greeting> waitGreeting(int timeoutMs);
  // Sends the request as JSON and waits for the first frame of that command:
  // its JSON as compact text, or "<not sent>", "<no reply>", "<not json>".
  std::string ask(int32_t command, const Json& request, int timeoutMs = 5000);
  // Sends command 10 and waits for its reply.
  std::optional<ResumeReply> resume(uint32_t number, std::optional<uint32_t> flags, std::optional<uint32_t> received,
                                    int timeoutMs = 3000);
  // True when the server closes the connection within timeoutMs.
  bool waitClosed(int timeoutMs);
  // Reads for quietMs and returns every frame not yet taken.
  std::deque<Message> drain(int quietMs);

  // The greeting's session number (0 before the greeting).
  uint32_t sessionNumber() const { return greeting_.number; }
  uint32_t received() const { return received_; }
  uint32_t sent() const { return sent_; }
  void setAutoAck(bool on) { autoAck_ = on; }
  // A connection that resumed the session of `old` goes on counting from
  // where that one stopped: the frames the server resent since are added.
  void continueCounts(const StreamClient& old) {
    received_ += old.received_;
    sent_ = old.sent_;
  }
  // Key for type-4 frames from the server (the server sends none today).
  void setPayloadKey(const std::string& key) { key_ = key; }
  // Frames whose declared length was beyond any sane size.
  bool garbled() const { return garbled_; }

 private:
  // Reads what arrives until deadlineMs (steady clock) or until at least one
  // new frame came; false when nothing new arrived.
  bool pump(int64_t deadlineMs);
  std::optional<Message> takeFirst(int32_t command, bool any);

  int socket_ = -1;
  bool peerClosed_ = false;
  bool garbled_ = false;
  bool autoAck_ = false;
  FrameReader reader_;
  std::deque<Message> pending_;
  Greeting greeting_;
  uint32_t received_ = 0;
  uint32_t sent_ = 0;
  std::string key_;
};

// Milliseconds on the steady clock, for deadlines.
int64_t steadyMs();

}  // namespace testclient
