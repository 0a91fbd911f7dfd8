// Frame header encoding, the counted-command rule and the readers of a
// received Message. Pure functions: no sockets, no server state.
#include "server/frame.h"

#include "foundation/json.h"
#include "server/payload_cipher.h"

// The command is read as unsigned, so every negative command exceeds 11 and counts (-1 becomes
// 4294967295); of 0 to 11, only 0, 1, 6, 10 and 11 return false.
bool isCounted(int32_t command) {
  const uint32_t c = static_cast<uint32_t>(command);
  if (c > 11) return true;
  return c == 2 || c == 3 || c == 4 || c == 5 || c == 7 || c == 8 || c == 9;
}

// Assembles four bytes lowest first: bytes 01 02 00 00 give 0x0201, that is 513; p must hold four
// readable bytes.
uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 24));
}

// The command is at offset 0, the type at 4 and the length at 5; the length is taken as sent, and
// no limit is applied here.
FrameHeader readFrameHeader(const uint8_t* p) {
  FrameHeader header;
  header.command = static_cast<int32_t>(getU32(p));
  header.type = p[4];
  header.length = getU32(p + 5);
  return header;
}

// Reserving once lets the header and payload append without repeated growth; with a zero length
// the payload pointer is never read.
void appendFrame(std::vector<uint8_t>& out, int32_t command, uint8_t type, const uint8_t* payload, size_t length) {
  out.reserve(out.size() + kFrameHeaderBytes + length);
  putU32(out, static_cast<uint32_t>(command));
  out.push_back(type);
  putU32(out, static_cast<uint32_t>(length));
  if (length != 0) out.insert(out.end(), payload, payload + length);
}

bool Message::text(std::string& out) const {
  // Only an enciphered payload not yet deciphered goes through decryptPayload; once deciphered,
  // its bytes are taken as they stand.
  if (type == kTypeEnciphered && !deciphered) return decryptPayload(payload, out);
  out.assign(payload.begin(), payload.end());
  return true;
}

bool Message::json(Json& out, std::span<const Json::Keep> keep) const {
  std::string body;
  if (!text(body)) return false;
  // An empty payload, or one of only spaces, tabs, CR and LF, gives an empty object without
  // calling the parser.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    out = Json(Json::Object);
    return true;
  }
  return Json::parseSome(body, keep, out, nullptr);
}
