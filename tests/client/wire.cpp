// Encoding and decoding of frames, transport payloads and datagrams for the
// test client. Every reader checks lengths before it reads a field.
#include "tests/client/wire.h"

#include <cstring>

namespace testclient {

void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putI32(Bytes& out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }

uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }

bool isCounted(int32_t command) {
  switch (command) {
    case kCmdStart:
    case kCmdGreeting:
    case kCmdAck:
    case kCmdResume:
    case kCmdDatagram:
      return false;
    default:
      return true;
  }
}

Bytes encodeFrame(int32_t command, uint8_t type, const Bytes& payload) {
  Bytes out;
  out.reserve(kFrameHeaderBytes + payload.size());
  putI32(out, command);
  out.push_back(type);
  putU32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes encodeJsonFrame(int32_t command, const Json& value) {
  return encodeFrame(command, kTypeJson, toBytes(value.dump()));
}

void readJsonPayload(Message& m) {
  std::string text = m.text();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    m.json = Json(Json::Object);
    m.isJson = true;
    return;
  }
  m.isJson = Json::parse(text, m.json);
}

void FrameReader::feed(const uint8_t* data, size_t size) {
  // Drop what was consumed before growing, so the buffer stays small.
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > (1u << 16)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Result FrameReader::next(Message& out) {
  size_t left = buffer_.size() - offset_;
  if (left < kFrameHeaderBytes) return Result::NeedMore;
  const uint8_t* p = buffer_.data() + offset_;
  uint32_t length = getU32(p + 5);
  if (length > maxPayload_) return Result::TooLarge;
  if (left < kFrameHeaderBytes + length) return Result::NeedMore;
  out = Message{};
  out.command = getI32(p);
  out.type = p[4];
  out.payload.assign(p + kFrameHeaderBytes, p + kFrameHeaderBytes + length);
  readJsonPayload(out);
  offset_ += kFrameHeaderBytes + length;
  return Result::Frame;
}

bool parseGreeting(const Message& m, Greeting& out) {
  if (m.command != kCmdGreeting || m.payload.size() < 8) return false;
  out.number = getU32(m.payload.data());
  out.version = getU32(m.payload.data() + 4);
  return true;
}

Bytes startPayload(std::optional<uint32_t> flags) {
  Bytes out;
  if (flags) putU32(out, *flags);
  return out;
}

Bytes resumePayload(uint32_t number, std::optional<uint32_t> flags, std::optional<uint32_t> received) {
  Bytes out;
  putU32(out, number);
  if (flags) {
    putU32(out, *flags);
    if (received) putU32(out, *received);
  }
  return out;
}

Bytes ackPayload(std::optional<uint32_t> received) {
  Bytes out;
  if (received) putU32(out, *received);
  return out;
}

bool parseResumeReply(const Message& m, ResumeReply& out) {
  if (m.command != kCmdResume || m.payload.size() < 5) return false;
  out.status = m.payload[0];
  out.received = getU32(m.payload.data() + 1);
  return true;
}

std::optional<uint32_t> parseAckReply(const Message& m) {
  if (m.command != kCmdAck || m.payload.size() < 4) return std::nullopt;
  return getU32(m.payload.data());
}

Bytes encodeDatagram(const Datagram& d) {
  Bytes out;
  out.reserve(kDatagramHeaderBytes + kDatagramAckBytes + d.payload.size());
  putU32(out, d.number);
  putI32(out, d.sequence);
  putU32(out, d.command);
  uint8_t flags = d.ack ? uint8_t(d.flags | kDatagramHasAck) : uint8_t(d.flags & ~kDatagramHasAck);
  out.push_back(flags);
  putI32(out, static_cast<int32_t>(d.payload.size()));
  if (d.ack) putI32(out, *d.ack);
  out.insert(out.end(), d.payload.begin(), d.payload.end());
  return out;
}

bool decodeDatagram(const uint8_t* data, size_t size, Datagram& out) {
  if (size < kDatagramHeaderBytes) return false;
  uint8_t flags = data[12];
  size_t header = kDatagramHeaderBytes + ((flags & kDatagramHasAck) ? kDatagramAckBytes : 0);
  if (size < header) return false;
  int32_t length = getI32(data + 13);
  if (length < 0 || static_cast<size_t>(length) > size - header) return false;
  out = Datagram{};
  out.number = getU32(data);
  out.sequence = getI32(data + 4);
  out.command = getU32(data + 8);
  out.flags = flags;
  if (flags & kDatagramHasAck) out.ack = getI32(data + kDatagramHeaderBytes);
  out.payload.assign(data + header, data + header + length);
  return true;
}

Bytes encodeQuery(const std::string& key, const std::optional<std::string>& value) {
  Bytes out;
  out.reserve(4 + key.size() + (value ? 1 + value->size() : 0));
  putU32(out, kQueryNumber);
  out.insert(out.end(), key.begin(), key.end());
  if (value) {
    out.push_back('\n');
    out.insert(out.end(), value->begin(), value->end());
  }
  return out;
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace testclient
