// The client's byte layouts against hand-written bytes of the protocol.
#include "tests/client/wire.h"

#include <gtest/gtest.h>

namespace testclient {
namespace {

// Turns a list of ints into bytes, each cut to its low 8 bits by the cast. The tests can then
// write expected wire bytes as plain numbers and character literals.
Bytes hex(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(Frame, EncodesHeaderLittleEndian) {
  struct Case {
    int32_t command;
    uint8_t type;
    Bytes payload;
    Bytes expected;
  };
  // Each expected frame is the 9-byte header followed by the payload unchanged. In the first case,
  // command 1 gives 1,0,0,0, type 1 gives 1, and length 8 gives 8,0,0,0, then come the 8 payload
  // bytes. Command -1 shows the i32 in two's complement (FF FF FF FF), and 0x01020304 shows the
  // byte order, lowest byte first.
  const Case cases[] = {
      {1, kTypeBinary, hex({2, 1, 0, 0, 3, 0, 0, 0}), hex({1, 0, 0, 0, 1, 8, 0, 0, 0, 2, 1, 0, 0, 3, 0, 0, 0})},
      {0, kTypeBinary, {}, hex({0, 0, 0, 0, 1, 0, 0, 0, 0})},
      {-1, kTypeJson, toBytes("{}"), hex({0xFF, 0xFF, 0xFF, 0xFF, 3, 2, 0, 0, 0, '{', '}'})},
      {0x01020304, kTypeEnciphered, hex({9}), hex({4, 3, 2, 1, 4, 1, 0, 0, 0, 9})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeFrame(c.command, c.type, c.payload), c.expected) << c.command;
  }
}

TEST(Frame, JsonFrameCarriesCompactText) {
  Json v;
  v["name"] = "ana";
  v["n"] = 3;
  // The expected text has no spaces and keeps "name" before "n", the order in which they were set.
  // So the encoder writes members compactly and in insertion order.
  Bytes frame = encodeJsonFrame(100, v);
  ASSERT_GE(frame.size(), kFrameHeaderBytes);
  EXPECT_EQ(getI32(frame.data()), 100);
  EXPECT_EQ(frame[4], kTypeJson);
  EXPECT_EQ(std::string(frame.begin() + 9, frame.end()), "{\"name\":\"ana\",\"n\":3}");
  // The length field at offset 5 must equal exactly the bytes that follow the 9-byte header.
  EXPECT_EQ(getU32(frame.data() + 5), frame.size() - 9);
}

// Feeding one byte at a time and draining after each feed checks two things. The reader keeps
// partial headers and payloads across feeds, and it hands out a frame only once all of its bytes
// are in.
TEST(FrameReader, CutsFramesFedByteByByte) {
  Bytes stream = encodeFrame(1, kTypeBinary, hex({2, 1, 0, 0, 3, 0, 0, 0}));
  Json ok;
  ok["status"] = "ok";
  Bytes second = encodeJsonFrame(100, ok);
  stream.insert(stream.end(), second.begin(), second.end());
  FrameReader reader;
  std::vector<Message> got;
  for (uint8_t b : stream) {
    reader.feed(&b, 1);
    Message m;
    while (reader.next(m) == FrameReader::Result::Frame) got.push_back(m);
  }
  ASSERT_EQ(got.size(), 2u);
  Greeting g;
  ASSERT_TRUE(parseGreeting(got[0], g));
  // The greeting payload 2,1,0,0 read little-endian is 2 + 1*256 = 258, and the next four bytes
  // 3,0,0,0 give version 3.
  EXPECT_EQ(g.number, 258u);
  EXPECT_EQ(g.version, 3u);
  EXPECT_EQ(got[1].command, 100);
  ASSERT_TRUE(got[1].isJson);
  EXPECT_EQ(got[1].json.get("status").asString(""), "ok");
  // Once both frames are taken nothing is left, so buffered() counts only bytes not yet handed
  // out.
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(FrameReader, ManyFramesInOneFeedAndAPartialTail) {
  Bytes stream;
  for (int c : {12, 5000, -1}) {
    Bytes f = encodeFrame(c, kTypeBinary, hex({1, 2, 3}));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // These are fewer than the 9 header bytes, so next() stops with NeedMore and the 4 bytes stay
  // buffered for a later feed.
  stream.insert(stream.end(), {7, 0, 0, 0});  // the start of a fourth header
  FrameReader reader;
  reader.feed(stream.data(), stream.size());
  std::vector<int32_t> commands;
  Message m;
  while (reader.next(m) == FrameReader::Result::Frame) commands.push_back(m.command);
  EXPECT_EQ(commands, (std::vector<int32_t>{12, 5000, -1}));
  EXPECT_EQ(reader.buffered(), 4u);
}

// With a limit of 16, a 16-byte payload passes and a 17-byte one is refused. The refusal comes
// from the length field alone, since only the 9 header bytes of the second frame are ever fed.
TEST(FrameReader, RefusesALengthAboveItsLimit) {
  FrameReader reader(16);
  Bytes ok = encodeFrame(5, kTypeBinary, Bytes(16, 0));
  Bytes big = encodeFrame(5, kTypeBinary, Bytes(17, 0));
  reader.feed(ok.data(), ok.size());
  reader.feed(big.data(), kFrameHeaderBytes);  // header alone is enough to refuse
  Message m;
  EXPECT_EQ(reader.next(m), FrameReader::Result::Frame);
  EXPECT_EQ(reader.next(m), FrameReader::Result::TooLarge);
}

// An empty payload and a payload of only whitespace both read as an empty object. Text that fails
// to parse still yields a Frame, but with isJson false, so one bad JSON payload does not stop the
// stream.
TEST(FrameReader, EmptyAndBlankPayloadsReadAsEmptyObject) {
  for (const char* text : {"", " \r\n\t"}) {
    Bytes f = encodeFrame(12, kTypeJson, toBytes(text));
    FrameReader reader;
    reader.feed(f.data(), f.size());
    Message m;
    ASSERT_EQ(reader.next(m), FrameReader::Result::Frame);
    EXPECT_TRUE(m.isJson);
    EXPECT_EQ(m.json.type, Json::Object);
    EXPECT_EQ(m.json.size(), 0u);
  }
  Bytes bad = encodeFrame(12, kTypeJson, toBytes("{nope"));
  FrameReader reader;
  reader.feed(bad.data(), bad.size());
  Message m;
  ASSERT_EQ(reader.next(m), FrameReader::Result::Frame);
  EXPECT_FALSE(m.isJson);
}

TEST(Counting, OnlyTransportCommandsAreNotCounted) {
  for (int32_t c : {0, 1, 6, 10, 11}) EXPECT_FALSE(isCounted(c)) << c;
  // Every command outside the five transport ones is counted, including negatives, INT32_MIN and
  // the logged-in-elsewhere command 102.
  for (int32_t c : {2, 3, 4, 5, 7, 8, 9, 12, 102, 5000, -1, INT32_MIN}) EXPECT_TRUE(isCounted(c)) << c;
}

// Each optional field is written only when given, and each one adds four little-endian bytes after
// the ones before it. Number 258 gives 2,1,0,0, flags 2 add 2,0,0,0, and count 7 adds 7,0,0,0.
TEST(TransportPayloads, OptionalFieldsAreLeftOff) {
  EXPECT_EQ(startPayload(std::nullopt), Bytes{});
  EXPECT_EQ(startPayload(2), hex({2, 0, 0, 0}));
  EXPECT_EQ(resumePayload(258, std::nullopt, std::nullopt), hex({2, 1, 0, 0}));
  EXPECT_EQ(resumePayload(258, 2, std::nullopt), hex({2, 1, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(resumePayload(258, 2, 7), hex({2, 1, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(ackPayload(std::nullopt), Bytes{});
  EXPECT_EQ(ackPayload(0x01020304), hex({4, 3, 2, 1}));
}

TEST(TransportPayloads, ReadsRepliesAndRefusesShortOnes) {
  // A resume reply is a status byte then a u32 count, five bytes in all. Status 0 reads as
  // refused, status 2 as accepted with count 9, and a four-byte reply is too short to parse.
  Message refused{kCmdResume, kTypeBinary, hex({0, 0, 0, 0, 0}), false, Json()};
  ResumeReply r;
  ASSERT_TRUE(parseResumeReply(refused, r));
  EXPECT_FALSE(r.accepted());
  EXPECT_EQ(r.received, 0u);
  Message accepted{kCmdResume, kTypeBinary, hex({2, 9, 0, 0, 0}), false, Json()};
  ASSERT_TRUE(parseResumeReply(accepted, r));
  EXPECT_TRUE(r.accepted());
  EXPECT_EQ(r.received, 9u);
  Message shortReply{kCmdResume, kTypeBinary, hex({2, 9, 0, 0}), false, Json()};
  EXPECT_FALSE(parseResumeReply(shortReply, r));

  Message ack{kCmdAck, kTypeBinary, hex({5, 0, 0, 0}), false, Json()};
  EXPECT_EQ(parseAckReply(ack), 5u);
  // An empty acknowledgement payload gives no count at all, rather than a count of 0.
  Message emptyAck{kCmdAck, kTypeBinary, {}, false, Json()};
  EXPECT_EQ(parseAckReply(emptyAck), std::nullopt);

  Greeting g;
  // A greeting needs two u32 fields, eight bytes; four bytes are refused.
  Message shortGreeting{kCmdGreeting, kTypeBinary, hex({1, 0, 0, 0}), false, Json()};
  EXPECT_FALSE(parseGreeting(shortGreeting, g));
}

TEST(DatagramLayout, EncodesWithAndWithoutAck) {
  Datagram d;
  d.number = 258;
  d.sequence = 5;
  d.command = 4;
  d.payload = hex({0xAA, 0xBB});
  // Without an ack the datagram is the 17-byte header with flags 0x00 and length 2, then the two
  // payload bytes, 19 bytes in all.
  EXPECT_EQ(encodeDatagram(d), hex({2, 1, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0x00, 2, 0, 0, 0, 0xAA, 0xBB}));
  // Setting ack makes the encoder set 0x80 in the flags and insert four ack bytes (-1 as FF FF FF
  // FF) before the payload, which grows the datagram from 19 to 23 bytes.
  d.ack = -1;
  EXPECT_EQ(encodeDatagram(d),
            hex({2, 1, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0x80, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB}));
}

TEST(DatagramLayout, DecodesWhatTheServerSendsAndRefusesMalformed) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  // Flags 0x81 include 0x80, so an ack field follows the header: 17 bytes plus the ack value 3
  // make 21 bytes, with a declared payload length of 0.
  const Bytes good = hex({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x81, 0, 0, 0, 0, 3, 0, 0, 0});
  Bytes trailing = good;
  trailing.push_back(0x55);
  // The refusals are a 16-byte header, a 0x80 flag with no ack bytes after the header, a length of
  // -1, and a declared length of 2 with only one byte present.
  const Case cases[] = {
      {"ack and empty payload", good, true},
      {"bytes after the payload", trailing, true},
      {"sixteen bytes", hex({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x01, 0, 0, 0}), false},
      {"ack flag without its field", hex({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x80, 0, 0, 0, 0}), false},
      {"negative length", hex({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"payload cut short", hex({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x01, 2, 0, 0, 0, 9}), false},
  };
  for (const Case& c : cases) {
    Datagram d;
    EXPECT_EQ(decodeDatagram(c.bytes, d), c.ok) << c.name;
  }
  Datagram d;
  // The extra trailing byte is dropped: the payload holds only the declared 0 bytes.
  ASSERT_TRUE(decodeDatagram(trailing, d));
  EXPECT_EQ(d.number, 7u);
  EXPECT_EQ(d.sequence, 1);
  EXPECT_EQ(d.command, 2u);
  EXPECT_EQ(d.flags, 0x81);
  EXPECT_EQ(d.ack, 3);
  EXPECT_TRUE(d.payload.empty());
}

TEST(DatagramLayout, RoundTrip) {
  Datagram d;
  d.number = 0xDEADBEEF;
  d.sequence = INT32_MAX;
  d.command = 5320;
  // Only 0x01 is set here; because ack is present, the encoder adds 0x80, so the decoded flags
  // come back as 0x81.
  d.flags = kDatagramFromServer;
  d.ack = 42;
  d.payload = Bytes(300, 0x5A);
  Datagram back;
  ASSERT_TRUE(decodeDatagram(encodeDatagram(d), back));
  EXPECT_EQ(back.number, d.number);
  EXPECT_EQ(back.sequence, d.sequence);
  EXPECT_EQ(back.command, d.command);
  EXPECT_EQ(back.flags, 0x81);
  EXPECT_EQ(back.ack, 42);
  EXPECT_EQ(back.payload, d.payload);
}

// A query is four 0xFF bytes and then the key; a value adds a newline and the value text, and an
// empty key leaves only the prefix.
TEST(Query, KeyAndOptionalValue) {
  EXPECT_EQ(encodeQuery("info", std::nullopt), hex({0xFF, 0xFF, 0xFF, 0xFF, 'i', 'n', 'f', 'o'}));
  EXPECT_EQ(encodeQuery("info", std::string("{}")), hex({0xFF, 0xFF, 0xFF, 0xFF, 'i', 'n', 'f', 'o', '\n', '{', '}'}));
  EXPECT_EQ(encodeQuery("", std::nullopt), hex({0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace testclient
