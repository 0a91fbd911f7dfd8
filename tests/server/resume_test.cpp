// Start, resume and acknowledgement over a loopback connection, with the
// resume clock given by the test so that the 60-second edge needs no wait;
// the reply shapes and the login guard with a handler registered here.
#include "tests/server/loopback.h"

#include "foundation/clock.h"
#include "foundation/json.h"

#include <string>

using testing_loopback::Client;
using testing_loopback::Frame;
using testing_loopback::frames;
using testing_loopback::LoopbackServer;

namespace {

// Packs each value with putU32, one after another, into the binary payload that a start, resume or
// acknowledgement message carries.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) putU32(out, v);
  return out;
}

// Builds a binary message as if it had arrived on the connection, so resume() and acknowledge()
// can be called directly.
Message message(int32_t command, std::vector<uint8_t> payload) {
  Message m;
  m.command = command;
  m.type = kTypeBinary;
  m.payload = std::move(payload);
  return m;
}

// A held counted frame with its number, as the server would have kept it.
KeptFrame kept(int32_t number) {
  // Frame n carries command 5000 + n and body {"n":n}, so frame 8 comes back as command 5008,
  // which shows which frames were resent.
  KeptFrame k;
  k.number = number;
  const std::string text = "{\"n\":" + std::to_string(number) + "}";
  appendFrame(k.frame, 5000 + number, kTypeJson, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return k;
}

class Resume : public LoopbackServer {
 protected:
  // A connection whose greeting has been read.
  Session* connect(Client& client) {
    Session* session = acceptClient(client);
    // The greeting is read off the socket here so that replies() sees only what follows it.
    if (session != nullptr) client.receive(kFrameHeaderBytes + 8);
    return session;
  }
  // An entry of a session that closed at closedAt, holding frames 5 to 9.
  void leaveEntry(int32_t number, int64_t closedAt) {
    ResumeEntry entry;
    entry.userId = 77;
    entry.closedAt = closedAt;
    entry.receivedCount = 3;
    entry.sentCount = 9;
    entry.language = "TR";
    // Holds frames 5 through 9 with resendBytes the sum of their sizes, while receivedCount is 3
    // and sentCount 9.
    for (int32_t n = 5; n <= 9; ++n) {
      entry.resendQueue.push_back(kept(n));
      entry.resendBytes += entry.resendQueue.back().frame.size();
    }
    server.resumeTable[number] = std::move(entry);
  }
  std::vector<Frame> replies(Client& client, size_t bytes) {
    // Pumps the loop for 100 ms so the server writes its replies, then reads up to bytes from the
    // client within 500 ms and splits them into frames.
    pumpUntil([] { return false; }, 100);
    return frames(client.receive(bytes, 500));
  }
};

TEST_F(Resume, EntryIsTakenWithinSixtySecondsAndRefusedAfter) {
  const int64_t closedAt = 1'000'000;
  const struct {
    int64_t age;
    bool accepted;
  } cases[] = {{0, true}, {60, true}, {61, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    Client client(port);
    Session* session = connect(client);
    ASSERT_NE(session, nullptr);
    leaveEntry(4242, closedAt);
    // The payload is the number 4242, flags 2 and 7, the last counted frame the client says it
    // had; the time is passed in, so no waiting is needed.
    server.resume(*session, message(kResumeCommand, words({4242, 2, 7})), closedAt + c.age);
    const std::vector<Frame> got = replies(client, 1 << 16);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].command, kResumeCommand);
    ASSERT_EQ(got[0].payload.size(), 5u);
    // The five-byte reply is a status byte, 2 on acceptance and 0 on refusal, then the entry's
    // receivedCount (3), or 0 when refused.
    EXPECT_EQ(got[0].payload[0], c.accepted ? 2 : 0);
    EXPECT_EQ(getU32(got[0].payload.data() + 1), c.accepted ? 3u : 0u);
    if (c.accepted) {
      EXPECT_EQ(session->userId, 77);
      EXPECT_EQ(session->number, 4242);
      EXPECT_EQ(session->language, "TR");
      EXPECT_EQ(server.resumeTable.count(4242), 0u);
      // The client had 7: only 8 and 9 come again, in order, still held.
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[1].command, 5008);
      EXPECT_EQ(got[2].command, 5009);
      ASSERT_EQ(session->resendQueue.size(), 2u);
      // Acknowledging 9 releases every held frame up to it, leaving both the queue and its byte
      // count at zero.
      server.acknowledge(*session, message(kAckCommand, words({9})));
      EXPECT_TRUE(session->resendQueue.empty());
      EXPECT_EQ(session->resendBytes, 0u);
    } else {
      EXPECT_EQ(session->userId, 0);
      EXPECT_EQ(got.size(), 1u);
    }
    // Clearing the table and the user lets the next case start on a fresh connection with a new
    // entry.
    server.resumeTable.clear();
    session->userId = 0;
  }
}

TEST_F(Resume, WithoutAcknowledgementsNothingIsResentOrHeld) {
  Client client(port);
  Session* session = connect(client);
  ASSERT_NE(session, nullptr);
  leaveEntry(99, nowSeconds());
  // Flags 0: the resume is still accepted, but frames 8 and 9 are neither resent nor held, and
  // acknowledgements stay off.
  server.resume(*session, message(kResumeCommand, words({99, 0, 7})), nowSeconds());
  const std::vector<Frame> got = replies(client, 1 << 16);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload[0], 2);
  EXPECT_TRUE(session->resendQueue.empty());
  EXPECT_EQ(session->resendBytes, 0u);
  EXPECT_FALSE(session->acksOn);
}

TEST_F(Resume, RefusalsAndTheirSuffixes) {
  const int64_t now = nowSeconds();
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool secondCommand;  // a command 0 came first on the connection
  };
  const Case cases[] = {
      {"short payload", {1, 2}, false},
      {"unknown number", words({31337, 2, 0}), false},
      {"second command on the connection", words({4242, 2, 0}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    Session* session = connect(client);
    ASSERT_NE(session, nullptr);
    leaveEntry(4242, now);
    // A start message first makes the resume the second command on the connection; the start's own
    // reply is removed below.
    if (c.secondCommand) server.resume(*session, message(kStartCommand, {}), now);
    server.resume(*session, message(kResumeCommand, c.payload), now);
    std::vector<Frame> got = replies(client, 1 << 16);
    if (c.secondCommand) got.erase(got.begin());
    ASSERT_EQ(got.size(), 1u);
    // The refusal of a first message on a connection: five zero bytes.
    EXPECT_EQ(got[0].payload, std::vector<uint8_t>(5, 0));
    EXPECT_EQ(session->userId, 0);
  }
}

// A start with flags 2 makes the acknowledgement reply carry receivedCount (12 here); with flags 0
// that reply is empty.
TEST_F(Resume, AcknowledgementReplyFollowsTheConnectionsFlags) {
  for (const uint32_t flags : {0u, 2u}) {
    SCOPED_TRACE(flags);
    Client client(port);
    Session* session = connect(client);
    ASSERT_NE(session, nullptr);
    server.resume(*session, message(kStartCommand, words({flags})), nowSeconds());
    session->receivedCount = 12;
    server.acknowledge(*session, message(kAckCommand, {}));
    const std::vector<Frame> got = replies(client, 1 << 16);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, kStartCommand);
    EXPECT_TRUE(got[0].payload.empty());
    EXPECT_EQ(got[1].command, kAckCommand);
    EXPECT_EQ(got[1].payload, flags == 2 ? words({12}) : std::vector<uint8_t>{});
  }
}

TEST(Replies, Shapes) {
  EXPECT_EQ(replyOk(Json()).dump(), "{\"status\":\"ok\",\"result\":null}");
  Json value;
  value["a"] = 1;
  EXPECT_EQ(replyOk(value).dump(), "{\"status\":\"ok\",\"result\":{\"a\":1}}");
  EXPECT_EQ(replyError("not logged in").dump(), "{\"status\":\"error\",\"error\":\"not logged in\"}");
}

// Message::object() gives the payload only when it parses as a JSON object; an array, a number,
// text that is not JSON and an empty payload all give {}.
TEST(Replies, ObjectOfAnyPayload) {
  const struct {
    const char* payload;
    const char* object;
  } cases[] = {{"{\"x\":2}", "{\"x\":2}"}, {"[1,2]", "{}"}, {"not json", "{}"}, {"", "{}"}, {"7", "{}"}};
  for (const auto& c : cases) {
    Message m;
    m.command = 5000;
    m.type = kTypeJson;
    m.payload.assign(c.payload, c.payload + std::string(c.payload).size());
    EXPECT_EQ(m.object().dump(), c.object) << c.payload;
  }
}

}  // namespace
