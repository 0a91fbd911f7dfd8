// The test client's TCP connection: non-blocking socket read with deadlines
// (socket_io), frames cut by FrameReader. Nothing here blocks longer than its deadline.
#include "tests/client/stream_client.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "tests/client/cipher.h"
#include "tests/client/socket_io.h"

namespace testclient {
namespace {

// Applies to every send made through sendRaw, including the automatic acknowledgements.
constexpr int kSendTimeoutMs = 5000;
// Size of the stack buffer that pump reads into; a larger burst is simply read over several
// rounds.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

// Monotonic, so deadlines are not moved by changes to the wall clock.
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

StreamClient::StreamClient(StreamClient&& other) noexcept { *this = std::move(other); }

// The socket is taken with exchange so that the moved-from client holds -1 and its destructor
// cannot close the descriptor now owned here.
StreamClient& StreamClient::operator=(StreamClient&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
    peerClosed_ = other.peerClosed_;
    garbled_ = other.garbled_;
    autoAck_ = other.autoAck_;
    reader_ = std::move(other.reader_);
    pending_ = std::move(other.pending_);
    greeting_ = other.greeting_;
    received_ = other.received_;
    sent_ = other.sent_;
    key_ = std::move(other.key_);
  }
  return *this;
}

StreamClient::~StreamClient() { close(); }

// Assigning a fresh client resets counts, queued frames, greeting, payload key and autoAck, so
// setAutoAck and setPayloadKey must be called after connecting.
bool StreamClient::connect(uint16_t port, const std::string& ip, int timeoutMs, const std::string& sourceIp) {
  close();
  *this = StreamClient{};
  socket_ = connectTcp(ip, port, timeoutMs, sourceIp);
  return socket_ >= 0;
}

// The greeting and the start reply share one deadline; connect gets the full timeoutMs, and
// sendStart is bounded only by the 5 s send limit.
bool StreamClient::open(uint16_t port, std::optional<uint32_t> flags, int timeoutMs, const std::string& sourceIp) {
  int64_t deadline = steadyMs() + timeoutMs;
  if (!connect(port, "127.0.0.1", timeoutMs, sourceIp)) return false;
  if (!waitGreeting(remainingMs(deadline))) return false;
  if (!sendStart(flags)) return false;
  return waitFor(kCmdStart, remainingMs(deadline)).has_value();
}

void StreamClient::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool StreamClient::sendRaw(const Bytes& bytes) { return sendAll(socket_, bytes, kSendTimeoutMs); }

// sent_ grows only after all bytes went out and only for commands isCounted accepts; start, resume
// and ack are not counted.
bool StreamClient::sendFrame(int32_t command, uint8_t type, const Bytes& payload) {
  if (!sendRaw(encodeFrame(command, type, payload))) return false;
  if (isCounted(command)) ++sent_;
  return true;
}

bool StreamClient::sendJson(int32_t command, const Json& value) {
  return sendFrame(command, kTypeJson, toBytes(value.dump()));
}

bool StreamClient::sendEnciphered(int32_t command, const Json& value, const std::string& key) {
  Bytes payload = encipherPayload(value.dump(), key);
  // An empty result means enciphering failed, such as with a key of the wrong length, and nothing
  // is sent.
  if (payload.empty()) return false;
  return sendFrame(command, kTypeEnciphered, payload);
}

bool StreamClient::sendStart(std::optional<uint32_t> flags) {
  return sendFrame(kCmdStart, kTypeBinary, startPayload(flags));
}

bool StreamClient::sendResume(uint32_t number, std::optional<uint32_t> flags, std::optional<uint32_t> received) {
  return sendFrame(kCmdResume, kTypeBinary, resumePayload(number, flags, received));
}

bool StreamClient::sendAck(std::optional<uint32_t> received) {
  return sendFrame(kCmdAck, kTypeBinary, ackPayload(received));
}

bool StreamClient::sendDatagram(const Datagram& d) { return sendFrame(kCmdDatagram, kTypeBinary, encodeDatagram(d)); }

// Frames cut across reads stay inside reader_ until complete; pending_ gets whole frames only.
bool StreamClient::pump(int64_t deadlineMs) {
  size_t before = pending_.size();
  uint8_t chunk[kReadChunk];
  while (socket_ >= 0 && !peerClosed_ && !garbled_) {
    const ssize_t n = receiveSome(socket_, chunk, sizeof chunk, deadlineMs);
    if (n < 0) break;
    if (n == 0) {
      peerClosed_ = true;
      break;
    }
    reader_.feed(chunk, static_cast<size_t>(n));
    bool counted = false;
    for (;;) {
      Message m;
      FrameReader::Result r = reader_.next(m);
      // After an oversized length the reader is not trusted again: garbled_ ends this loop and
      // every later pump.
      if (r == FrameReader::Result::TooLarge) garbled_ = true;
      if (r != FrameReader::Result::Frame) break;
      // Parsed as it arrives so sessionNumber() works even when no one takes the greeting frame.
      if (m.command == kCmdGreeting) parseGreeting(m, greeting_);
      if (isCounted(m.command)) {
        ++received_;
        counted = true;
      }
      if (m.type == kTypeEnciphered && !key_.empty()) {
        std::string text;
        // Only with a key set; when deciphering fails the frame is kept as it came.
        if (decipherPayload(m.payload, key_, text)) {
          m.isJson = Json::parse(text, m.json);
        }
      }
      pending_.push_back(std::move(m));
    }
    // One acknowledgement per read, carrying the running total rather than this read's count.
    if (counted && autoAck_) sendAck(received_);
    if (pending_.size() > before) return true;
  }
  return pending_.size() > before;
}

// Removes only the first match; the remaining frames keep their order. With any set, command is
// ignored.
std::optional<Message> StreamClient::takeFirst(int32_t command, bool any) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (any || it->command == command) {
      Message m = std::move(*it);
      pending_.erase(it);
      return m;
    }
  }
  return std::nullopt;
}

std::optional<Message> StreamClient::next(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    if (auto m = takeFirst(0, true)) return m;
    // pump returns false on time-out or close; the final take still returns a frame queued just
    // before that.
    if (!pump(deadline)) return takeFirst(0, true);
  }
}

std::optional<Message> StreamClient::waitFor(int32_t command, int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    if (auto m = takeFirst(command, false)) return m;
    // pump returns true for any new frame, not only this command, so the loop keeps reading until
    // a match or the deadline.
    if (!pump(deadline)) return takeFirst(command, false);
  }
}

std::optional<Greeting> StreamClient::waitGreeting(int timeoutMs) {
  auto m = waitFor(kCmdGreeting, timeoutMs);
  Greeting g;
  if (!m || !parseGreeting(*m, g)) return std::nullopt;
  return g;
}

std::string StreamClient::ask(int32_t command, const Json& request, int timeoutMs) {
  if (!sendJson(command, request)) return "<not sent>";
  const auto reply = waitFor(command, timeoutMs);
  if (!reply) return "<no reply>";
  return reply->isJson ? reply->json.dump() : "<not json>";
}

std::optional<ResumeReply> StreamClient::resume(uint32_t number, std::optional<uint32_t> flags,
                                                std::optional<uint32_t> received, int timeoutMs) {
  if (!sendResume(number, flags, received)) return std::nullopt;
  auto m = waitFor(kCmdResume, timeoutMs);
  ResumeReply reply;
  if (!m || !parseResumeReply(*m, reply)) return std::nullopt;
  return reply;
}

bool StreamClient::waitClosed(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  while (!peerClosed_ && !garbled_ && socket_ >= 0 && steadyMs() < deadline) pump(deadline);
  return peerClosed_;
}

std::deque<Message> StreamClient::drain(int quietMs) {
  int64_t deadline = steadyMs() + quietMs;
  // The deadline is fixed, so this reads for at most quietMs in all, even when frames keep
  // arriving.
  while (pump(deadline)) {
  }
  return std::exchange(pending_, {});
}

}  // namespace testclient
