// The WebSocket upgrade handshake and the client frame decoder, without
// sockets: requests and frames are built as bytes and fed to the state.
#include "server/websocket_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The handshake tests pair this key with the accept value they expect.
const std::string kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string request(const std::string& extra, const std::string& requestLine = "GET /game HTTP/1.1") {
  // The request line, a Host header, the extra headers and the blank line that ends the header
  // block. extra must end each of its own lines with CRLF.
  return requestLine + "\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string goodHeaders() {
  return "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
         "\r\nSec-WebSocket-Version: 13\r\n";
}

void feed(WebSocketState& state, const std::string& bytes) {
  // Bytes are appended to received, as a socket read would add them. Nothing is parsed until
  // wsHandshake or wsReadFrame runs.
  state.received.insert(state.received.end(), bytes.begin(), bytes.end());
}

void feed(WebSocketState& state, const std::vector<uint8_t>& bytes) {
  state.received.insert(state.received.end(), bytes.begin(), bytes.end());
}

// A masked client frame with the given first byte and the shortest length
// form unless lengthForm forces 16 (126) or 64 (127) bits.
std::vector<uint8_t> clientFrame(uint8_t first, const std::vector<uint8_t>& payload, int lengthForm = 0,
                                 bool masked = true) {
  // First byte as given, then the length byte with the mask bit. A payload of 300 bytes, for
  // example, gives 0xFE, 0x01, 0x2C.
  std::vector<uint8_t> f{first};
  uint8_t maskBit = masked ? 0x80 : 0;
  uint64_t n = payload.size();
  // 0 to 125 fit in the length byte, up to 65535 take 16 bits and larger sizes take 64 bits. A
  // forced lengthForm gives a longer form than needed.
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
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (masked) f.insert(f.end(), key, key + 4);
  // Each payload byte is XORed with the key byte at position i mod 4, as a client must mask.
  // Unmasked frames are built only to be refused.
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(masked ? payload[i] ^ key[i % 4] : payload[i]);
  return f;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Skips the handshake so that frame tests feed frames straight into received.
WebSocketState openState() {
  WebSocketState state;
  state.handshakeDone = true;
  return state;
}

}  // namespace

TEST(WebSocketHandshake, SampleKeyGivesTheSampleAcceptValue) {
  EXPECT_EQ(wsAcceptValue(kSampleKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// RFC 4648's test vectors both ways, then what the decoder does with text
// that is not clean base64: it stops at the first character outside the
// alphabet and drops a lone trailing character.
TEST(Base64, RoundTripsAndStopsAtTheFirstForeignCharacter) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  // Each vector is encoded, compared, and decoded back.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain.data(), plain.size()), encoded) << plain;
    EXPECT_EQ(base64Decode(encoded), plain) << encoded;
  }
  // A zero byte and bytes above 0x7F, built with an explicit length so the zero is kept.
  const std::string bytes("\x00\xff\xfe\x80", 4);
  EXPECT_EQ(base64Decode(base64Encode(bytes.data(), bytes.size())), bytes);

  // In "-_+/" the first character is foreign, so nothing is decoded. "++//" shows that both "+"
  // and "/" carry full 6-bit values.
  const std::pair<std::string, std::string> foreign[] = {
      {"Zm9v YmFy", "foo"},  // a blank ends it
      {"Zm8=Zm9v", "fo"},    // so does padding, with whatever follows
      {"Zm9vY", "foo"},      // a lone last character gives nothing
      {"eDp5", "x:y"},       // "+" and "/" belong, "-" and "_" do not:
      {"-_+/", ""},         {"++//", std::string("\xfb\xef\xff", 3)},
  };
  for (const auto& [text, plain] : foreign) EXPECT_EQ(base64Decode(text), plain) << text;
}

TEST(WebSocketHandshake, AcceptsAnUpgradeAndKeepsTheBytesAfterIt) {
  WebSocketState state;
  feed(state, request(goodHeaders()) + "xyz");
  std::string reply;
  // The reply holds the accept value computed from the request's key.
  ASSERT_EQ(wsHandshake(state, reply), kWsHandshakeAccepted);
  EXPECT_EQ(reply,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_TRUE(state.handshakeDone);
  // Bytes after the blank line are left in received for the frame decoder.
  EXPECT_EQ(state.received, bytes("xyz"));
}

TEST(WebSocketHandshake, WaitsForTheBlankLineAcrossReads) {
  WebSocketState state;
  std::string whole = request(goodHeaders());
  std::string reply;
  // Every prefix short of the final byte must report Incomplete and leave reply empty.
  for (size_t i = 0; i + 1 < whole.size(); ++i) {
    feed(state, whole.substr(i, 1));
    ASSERT_EQ(wsHandshake(state, reply), kWsHandshakeIncomplete) << "after byte " << i;
    EXPECT_TRUE(reply.empty());
  }
  feed(state, whole.substr(whole.size() - 1));
  EXPECT_EQ(wsHandshake(state, reply), kWsHandshakeAccepted);
}

TEST(WebSocketHandshake, RefusalsTable) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string noKey = "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  const std::string emptyKey = "Upgrade: websocket\r\nSec-WebSocket-Key:  \r\nSec-WebSocket-Version: 13\r\n";
  const std::string noVersion = "Upgrade: websocket\r\nSec-WebSocket-Key: " + kSampleKey + "\r\n";
  const std::string noUpgrade = "Sec-WebSocket-Key: " + kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n";
  const std::string otherUpgrade = "Upgrade: h2c\r\n" + noUpgrade;
  const Case cases[] = {
      {"missing key", request(noKey)},
      {"blank key", request(emptyKey)},
      {"missing version", request(noVersion)},
      {"missing upgrade", request(noUpgrade)},
      {"upgrade to something else", request(otherUpgrade)},
      {"POST", request(goodHeaders(), "POST /game HTTP/1.1")},
      {"lower-case get", request(goodHeaders(), "get /game HTTP/1.1")},
      {"headers folded into the request line", "GET\r\n" + goodHeaders() + "\r\n"},
      {"no blank line within the header cap", std::string(kWsMaxRequestHeaderBytes + 1, 'a')},
      {"long header before its blank line",
       request("X-Pad: " + std::string(kWsMaxRequestHeaderBytes, 'p') + "\r\n" + goodHeaders())},
  };
  for (const Case& c : cases) {
    WebSocketState state;
    feed(state, c.text);
    std::string reply;
    EXPECT_EQ(wsHandshake(state, reply), kWsHandshakeRefused) << c.name;
    // Every refusal gets the same empty 400 reply with Connection: close.
    EXPECT_EQ(reply, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << c.name;
    EXPECT_FALSE(state.handshakeDone) << c.name;
  }
}

TEST(WebSocketHandshake, HeaderNamesAndUpgradeValueIgnoreCase) {
  WebSocketState state;
  // Header names match in any case, blanks may stand before the colon, "websocket" is found inside
  // a comma list in any case, tabs around the key are trimmed, and a line without a colon is
  // skipped.
  feed(state, request("uPgRaDe :  keep-alive, WebSocket \r\nSEC-WEBSOCKET-KEY:\t" + kSampleKey +
                      "\t\r\nsec-websocket-version: 13\r\nno colon here\r\n"));
  std::string reply;
  ASSERT_EQ(wsHandshake(state, reply), kWsHandshakeAccepted);
  EXPECT_NE(reply.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
}

TEST(WebSocketHandshake, RealIpKeptOnlyWhenWellFormedAndFromLoopback) {
  struct Case {
    std::string header;
    bool loopback;
    std::string expected;
  };
  // 45 ones are accepted while 46 are not, so the check is by characters and length rather than a
  // full address parse. A non-loopback connection never gets the header's value.
  const Case cases[] = {
      {"X-Real-IP: 203.0.113.7\r\n", true, "203.0.113.7"},
      {"X-Real-IP: 203.0.113.7\r\n", false, ""},
      {"x-real-ip: 2001:db8::1\r\n", true, "2001:db8::1"},
      {"X-Real-IP: proxy.example\r\n", true, ""},
      {"X-Real-IP: " + std::string(46, '1') + "\r\n", true, ""},
      {"X-Real-IP: " + std::string(45, '1') + "\r\n", true, std::string(45, '1')},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    WebSocketState state;
    feed(state, request(goodHeaders() + c.header));
    std::string reply;
    ASSERT_EQ(wsHandshake(state, reply), kWsHandshakeAccepted) << c.header;
    EXPECT_EQ(wsForwardedAddress(state, c.loopback), c.expected) << c.header << " loopback " << c.loopback;
  }
}

TEST(WebSocketHandshake, OriginAndUserAgentAreCutAndPrintable) {
  WebSocketState state;
  // Origin has a control byte and a two-byte UTF-8 sequence; User-Agent is longer than the text
  // cap.
  feed(state, request(goodHeaders() + "Origin: http://a\x01\xc3\xa9\r\nUser-Agent: " + std::string(300, 'u') + "\r\n"));
  std::string reply;
  ASSERT_EQ(wsHandshake(state, reply), kWsHandshakeAccepted);
  // Each byte outside printable ASCII becomes one "?": the control byte and both UTF-8 bytes give
  // three.
  EXPECT_EQ(state.origin, "http://a???");
  EXPECT_EQ(state.userAgent, std::string(kWsMaxHeaderTextChars, 'u'));
}

TEST(WebSocketHandshake, TrimBlanks) {
  // Spaces and tabs are cut at both ends only; the inner blank stays.
  EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(trimBlanks(" \t "), "");
  EXPECT_EQ(trimBlanks(""), "");
}

TEST(WebSocketFrames, LengthFormsAndMasks) {
  struct Case {
    size_t size;
    int lengthForm;
  };
  // Sizes on each side of the 125/126 and 65535/65536 boundaries. 200 in the 64-bit form and 10 in
  // the 16-bit form are longer-than-needed encodings that still decode.
  const Case cases[] = {{0, 0}, {5, 0}, {125, 0}, {126, 0}, {65535, 0}, {65536, 0}, {200, 127}, {10, 126}};
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(c.size);
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    WebSocketState state = openState();
    feed(state, clientFrame(0x82, payload, c.lengthForm));
    WebSocketMessage message;
    ASSERT_EQ(wsReadFrame(state, message), kWsFrameMessage) << c.size;
    EXPECT_EQ(message.opcode, kWsOpBinary);
    EXPECT_EQ(message.payload, payload) << c.size;
    // After the message the decoder has consumed the frame, so received is empty and it reports
    // Incomplete.
    EXPECT_EQ(wsReadFrame(state, message), kWsFrameIncomplete);
    EXPECT_TRUE(state.received.empty());
  }
}

TEST(WebSocketFrames, FramesArrivingByteByByte) {
  std::vector<uint8_t> stream = clientFrame(0x82, std::vector<uint8_t>(300, 9));
  std::vector<uint8_t> second = clientFrame(0x89, bytes("hello"));
  stream.insert(stream.end(), second.begin(), second.end());
  WebSocketState state = openState();
  std::vector<WebSocketMessage> got;
  for (uint8_t b : stream) {
    state.received.push_back(b);
    WebSocketMessage message;
    int result;
    while ((result = wsReadFrame(state, message)) == kWsFrameMessage) got.push_back(message);
    ASSERT_EQ(result, kWsFrameIncomplete);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, std::vector<uint8_t>(300, 9));
  EXPECT_EQ(got[1].opcode, kWsOpPing);
  EXPECT_EQ(got[1].payload, bytes("hello"));
}

TEST(WebSocketFrames, FragmentsJoinAroundAControlFrame) {
  WebSocketState state = openState();
  // Opcode 2 without FIN starts a fragmented binary message. 0x00 continues it and 0x80 ends it.
  feed(state, clientFrame(0x02, bytes(std::string("\x00"
                                                  "ab",
                                                  3))));
  feed(state, clientFrame(0x89, bytes("ping!")));
  feed(state, clientFrame(0x00, bytes("cd")));
  feed(state, clientFrame(0x80, bytes("ef")));
  WebSocketMessage message;
  // The ping in the middle comes out first, as its own message, while the fragments wait.
  ASSERT_EQ(wsReadFrame(state, message), kWsFrameMessage);
  EXPECT_EQ(message.opcode, kWsOpPing);
  EXPECT_EQ(message.payload, bytes("ping!"));
  ASSERT_EQ(wsReadFrame(state, message), kWsFrameMessage);
  EXPECT_EQ(message.opcode, kWsOpBinary);
  EXPECT_EQ(message.payload, bytes(std::string("\x00"
                                               "abcdef",
                                               7)));
  // Fragment state is reset after the final frame, so a following continuation would be refused.
  EXPECT_EQ(state.fragmentOpcode, 0);
  EXPECT_TRUE(state.fragments.empty());
}

TEST(WebSocketFrames, CloseAndTextAndPongAreHandedOn) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0x88, kWsOpClose}, {0x81, kWsOpText}, {0x8A, kWsOpPong}};
  for (auto [first, opcode] : cases) {
    WebSocketState state = openState();
    // The payload is a close code followed by text. It is handed on without being interpreted,
    // whatever the opcode.
    feed(state, clientFrame(first, bytes("\x03\xe8"
                                         "bye")));
    WebSocketMessage message;
    ASSERT_EQ(wsReadFrame(state, message), kWsFrameMessage);
    EXPECT_EQ(message.opcode, opcode);
    EXPECT_EQ(message.payload, bytes("\x03\xe8"
                                     "bye"));
  }
}

TEST(WebSocketFrames, MessageCapHoldsForSingleFramesAndFragments) {
  const std::vector<uint8_t> atCap(kWsMaxMessageBytes, 1);
  {
    WebSocketState state = openState();
    feed(state, clientFrame(0x82, atCap));
    WebSocketMessage message;
    ASSERT_EQ(wsReadFrame(state, message), kWsFrameMessage);
    // Exactly kWsMaxMessageBytes is allowed. One byte more is refused, whether in one frame or by
    // a final fragment that joins onto a full first one.
    EXPECT_EQ(message.payload.size(), kWsMaxMessageBytes);
  }
  {
    WebSocketState state = openState();
    feed(state, clientFrame(0x82, std::vector<uint8_t>(kWsMaxMessageBytes + 1, 1)));
    WebSocketMessage message;
    EXPECT_EQ(wsReadFrame(state, message), kWsFrameBad);
  }
  {
    WebSocketState state = openState();
    feed(state, clientFrame(0x02, atCap));
    feed(state, clientFrame(0x80, bytes("x")));
    WebSocketMessage message;
    EXPECT_EQ(wsReadFrame(state, message), kWsFrameBad);
  }
}

TEST(WebSocketFrames, BadFramesTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frames;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Only the header of a frame claiming 2^63 bytes: refused before any payload.
  std::vector<uint8_t> huge{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // Unmasked frames, reserved bits (0x40 and 0x10), control frames over 125 bytes or without FIN,
  // reserved opcodes, a continuation with no start, and a new data frame during a fragmented
  // message all end the connection.
  const Case cases[] = {
      {"unmasked", clientFrame(0x82, bytes("abc"), 0, false)},
      {"reserved bit 1", clientFrame(0xC2, bytes("abc"))},
      {"reserved bit 3", clientFrame(0x92, bytes("abc"))},
      {"64-bit length over the cap", huge},
      {"ping of 126 bytes", clientFrame(0x89, std::vector<uint8_t>(126, 0))},
      {"fragmented ping", clientFrame(0x09, bytes("a"))},
      {"opcode 3", clientFrame(0x83, bytes("a"))},
      {"opcode 7", clientFrame(0x87, bytes("a"))},
      {"opcode 11", clientFrame(0x8B, bytes("a"))},
      {"opcode 15", clientFrame(0x8F, bytes("a"))},
      {"continuation without a start", clientFrame(0x80, bytes("a"))},
      {"new message inside a fragmented one", join(clientFrame(0x01, bytes("a")), clientFrame(0x82, bytes("b")))},
  };
  for (const Case& c : cases) {
    WebSocketState state = openState();
    feed(state, c.frames);
    WebSocketMessage message;
    EXPECT_EQ(wsReadFrame(state, message), kWsFrameBad) << c.name;
  }
}

TEST(WebSocketFrames, EncodedHeaderSizes) {
  // Server frames are unmasked: 2 header bytes up to 125, 4 up to 65535 and 10 beyond. 0x82 is FIN
  // plus binary.
  const std::pair<uint64_t, size_t> cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (auto [length, headerSize] : cases) {
    std::vector<uint8_t> out;
    wsFrameHeader(out, kWsOpBinary, length);
    EXPECT_EQ(out.size(), headerSize) << length;
    EXPECT_EQ(out[0], 0x82);
  }
}

TEST(WebSocketFrames, ServerMessageCarriesTheChannelByte) {
  std::vector<uint8_t> out;
  const uint8_t data[] = {7, 8};
  wsBinaryMessage(out, kWsChannelDatagram, data, sizeof(data));
  // The length 3 counts the channel byte plus two data bytes. The channel byte precedes the data
  // inside the payload.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x82, 3, 1, 7, 8}));
}
