// The test client's WebSocket: non-blocking socket, poll with deadlines,
// server frames cut from the received bytes, binary messages split by their
// channel byte.
#include "tests/client/websocket_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tests/client/socket_io.h"
#include "tests/client/stream_client.h"

namespace testclient {
namespace {

constexpr int kSendTimeoutMs = 5000;
constexpr size_t kReadChunk = 64 * 1024;
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The first item that matches, taken out of the queue.
template <typename T, typename Matches>
std::optional<T> takeFirst(std::deque<T>& queue, Matches matches) {
  auto it = std::find_if(queue.begin(), queue.end(), matches);
  if (it == queue.end()) return std::nullopt;
  T item = std::move(*it);
  queue.erase(it);
  return item;
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Bytes wsClientFrame(uint8_t opcode, const Bytes& payload, bool fin, bool masked, int lengthForm) {
  Bytes f{static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F))};
  const uint8_t maskBit = masked ? 0x80 : 0;
  const uint64_t n = payload.size();
  if (lengthForm == 0 && n <= 125) {
    f.push_back(static_cast<uint8_t>(maskBit | n));
  } else if (lengthForm == 126 || (lengthForm == 0 && n <= 0xFFFF)) {
    f.push_back(maskBit | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(maskBit | 127);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
  }
  uint8_t key[4] = {0x5a, 0xc3, 0x0f, 0x96};
  RAND_bytes(key, sizeof key);
  if (masked) f.insert(f.end(), key, key + 4);
  const size_t start = f.size();
  f.resize(start + payload.size());
  for (size_t i = 0; i < payload.size(); ++i) f[start + i] = masked ? payload[i] ^ key[i % 4] : payload[i];
  return f;
}

Bytes wsChannelMessage(uint8_t channel, const Bytes& data) {
  Bytes message(1 + data.size());
  message[0] = channel;
  std::copy(data.begin(), data.end(), message.begin() + 1);
  return message;
}

std::string wsUpgradeRequest(const std::string& key, const std::string& extraHeaders) {
  return "GET /game HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         key + "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

std::string wsExpectedAccept(const std::string& key) {
  const std::string input = key + kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1) return "";
  return base64(digest, length);
}

WebSocketClient::~WebSocketClient() { close(); }

bool WebSocketClient::connect(uint16_t port, const std::string& ip, int timeoutMs) {
  close();
  peerClosed_ = fault_ = false;
  responseHeader_.clear();
  raw_.clear();
  reader_ = FrameReader{};
  frames_.clear();
  datagrams_.clear();
  controls_.clear();
  other_ = 0;
  greeting_ = Greeting{};
  socket_ = connectTcp(ip, port, timeoutMs);
  return socket_ >= 0;
}

int WebSocketClient::handshake(const std::string& extraHeaders, int timeoutMs) {
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  const std::string key = base64(nonce, sizeof nonce);
  if (!sendRaw(toBytes(wsUpgradeRequest(key, extraHeaders)))) return 0;
  const int64_t deadline = steadyMs() + timeoutMs;
  static const char kBlank[] = "\r\n\r\n";
  auto end = raw_.end();
  while ((end = std::search(raw_.begin(), raw_.end(), kBlank, kBlank + 4)) == raw_.end()) {
    if (socket_ < 0 || peerClosed_ || !readChunk(deadline)) return 0;
  }
  responseHeader_.assign(raw_.begin(), end);
  raw_.erase(raw_.begin(), end + 4);
  if (responseHeader_.rfind("HTTP/1.1 ", 0) != 0 || responseHeader_.size() < 12) return 0;
  const int status = std::atoi(responseHeader_.substr(9, 3).c_str());
  if (status != 101) return status;
  // Header names are case-insensitive; the value must be exact.
  const std::string name = "\r\nsec-websocket-accept:";
  const size_t at = lower(responseHeader_).find(name);
  if (at == std::string::npos) return -1;
  std::string value = responseHeader_.substr(at + name.size());
  value = value.substr(0, value.find("\r\n"));
  value.erase(0, value.find_first_not_of(" \t"));
  return value == wsExpectedAccept(key) ? status : -1;
}

bool WebSocketClient::open(uint16_t port, const std::string& extraHeaders, int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  if (!connect(port, "127.0.0.1", timeoutMs)) return false;
  if (handshake(extraHeaders, remainingMs(deadline)) != 101) return false;
  return waitGreeting(remainingMs(deadline)).has_value();
}

void WebSocketClient::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool WebSocketClient::sendRaw(const Bytes& bytes) { return sendAll(socket_, bytes, kSendTimeoutMs); }

bool WebSocketClient::sendFrame(uint8_t opcode, const Bytes& payload, bool fin) {
  return sendRaw(wsClientFrame(opcode, payload, fin));
}

bool WebSocketClient::sendMessage(uint8_t channel, const Bytes& data) {
  return sendFrame(kWsBinary, wsChannelMessage(channel, data));
}

bool WebSocketClient::sendStreamFrame(int32_t command, uint8_t type, const Bytes& payload) {
  return sendMessage(kWsChannelStream, encodeFrame(command, type, payload));
}

bool WebSocketClient::sendDatagram(const Datagram& d) { return sendMessage(kWsChannelDatagram, encodeDatagram(d)); }

void WebSocketClient::handleMessage(uint8_t opcode, Bytes payload) {
  if (opcode != kWsBinary) {
    controls_.push_back(WsFrame{opcode, std::move(payload)});
    return;
  }
  if (payload.empty()) {
    ++other_;
    return;
  }
  const uint8_t channel = payload[0];
  if (channel == kWsChannelStream) {
    reader_.feed(payload.data() + 1, payload.size() - 1);
    for (;;) {
      Message m;
      const FrameReader::Result r = reader_.next(m);
      if (r == FrameReader::Result::TooLarge) fault_ = true;
      if (r != FrameReader::Result::Frame) break;
      if (m.command == kCmdGreeting) parseGreeting(m, greeting_);
      frames_.push_back(std::move(m));
    }
  } else if (channel == kWsChannelDatagram) {
    Datagram d;
    if (decodeDatagram(payload.data() + 1, payload.size() - 1, d))
      datagrams_.push_back(std::move(d));
    else
      ++other_;
  } else {
    ++other_;
  }
}

bool WebSocketClient::cutFrames() {
  bool gotSomething = false;
  size_t at = 0;
  for (;;) {
    const size_t left = raw_.size() - at;
    if (left < 2) break;
    const uint8_t* f = raw_.data() + at;
    const bool fin = (f[0] & 0x80) != 0;
    const bool masked = (f[1] & 0x80) != 0;
    if ((f[0] & 0x70) != 0 || masked || !fin) fault_ = true;
    uint64_t length = f[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (left < 4) break;
      length = (uint64_t{f[2]} << 8) | f[3];
      header = 4;
    } else if (length == 127) {
      if (left < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | f[i];
      header = 10;
      if (length > (uint64_t{1} << 32)) {  // garbled: stop reading this connection
        fault_ = true;
        peerClosed_ = true;
        break;
      }
    }
    const size_t keyBytes = masked ? 4 : 0;
    if (left < header + keyBytes + length) break;
    Bytes payload(f + header + keyBytes, f + header + keyBytes + length);
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= f[header + (i % 4)];
    at += header + keyBytes + static_cast<size_t>(length);
    handleMessage(f[0] & 0x0F, std::move(payload));
    gotSomething = true;
  }
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(at));
  return gotSomething;
}

bool WebSocketClient::pump(int64_t deadlineMs) {
  if (cutFrames()) return true;  // bytes that came with the handshake's answer
  while (socket_ >= 0 && !peerClosed_ && readChunk(deadlineMs)) {
    if (cutFrames()) return true;
  }
  return false;
}

bool WebSocketClient::readChunk(int64_t deadlineMs) {
  uint8_t chunk[kReadChunk];
  const ssize_t n = receiveSome(socket_, chunk, sizeof chunk, deadlineMs);
  if (n == 0) peerClosed_ = true;
  if (n <= 0) return false;
  raw_.insert(raw_.end(), chunk, chunk + n);
  return true;
}

std::optional<Message> WebSocketClient::waitFor(int32_t command, int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    if (auto m = takeFirst(frames_, [&](const Message& f) { return f.command == command; })) return m;
    if (!pump(deadline)) return std::nullopt;
  }
}

std::optional<Greeting> WebSocketClient::waitGreeting(int timeoutMs) {
  auto m = waitFor(kCmdGreeting, timeoutMs);
  Greeting g;
  if (!m || !parseGreeting(*m, g)) return std::nullopt;
  return g;
}

std::optional<Datagram> WebSocketClient::waitDatagram(uint32_t command, int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    if (auto d = takeFirst(datagrams_, [&](const Datagram& g) { return g.command == command; })) return d;
    if (!pump(deadline)) return std::nullopt;
  }
}

std::optional<WsFrame> WebSocketClient::nextControl(int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  while (controls_.empty()) {
    if (!pump(deadline)) return std::nullopt;
  }
  WsFrame f = std::move(controls_.front());
  controls_.pop_front();
  return f;
}

bool WebSocketClient::waitClosed(int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  while (!peerClosed_ && socket_ >= 0) {
    if (!pump(deadline) && steadyMs() >= deadline) break;
  }
  return peerClosed_;
}

std::string WebSocketClient::readRaw(int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  while (socket_ >= 0 && !peerClosed_ && readChunk(deadline)) {
  }
  std::string text(raw_.begin(), raw_.end());
  raw_.clear();
  return text;
}

void WebSocketClient::drain(int quietMs) {
  while (pump(steadyMs() + quietMs)) {
  }
}

}  // namespace testclient
