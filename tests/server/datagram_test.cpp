// Datagrams of a session over real loopback sockets, with the session's
// state set or read by the test where the rule depends on time: which sender
// a session takes its datagrams from, the acknowledgement and round-trip
// estimate, when the path counts as late, the copy onto the stream, the
// probe's round trip, and what a burst brings. Every case runs twice: with
// the datagrams received through the kernel's event ring, and read from the
// socket with recvmmsg (the loop's way unless the ring is asked for).
#include "tests/client/wire.h"
#include "tests/server/loopback.h"

#include "server/datagram.h"
#include "server/miss_budget.h"

#include "foundation/clock.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

using testing_loopback::Client;
using testing_loopback::LoopbackServer;

namespace {

using testclient::Datagram;

// A command no feature registers: the tests that look at what reaches a
// handler register their own under it.
constexpr int32_t kTestCommand = 9001;

std::optional<Datagram> decode(const std::vector<uint8_t>& bytes) {
  Datagram d;
  if (!testclient::decodeDatagram(bytes, d)) return std::nullopt;
  return d;
}

// A UDP socket bound to a loopback address of its own choosing (127.0.0.x)
// and connected to the server's game port.
class Udp {
 public:
  Udp(uint16_t serverPort, const char* source = "127.0.0.1") : source_(source) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  ~Udp() { ::close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  void send(const Datagram& d) {
    const std::vector<uint8_t> bytes = testclient::encodeDatagram(d);
    ::send(fd_, bytes.data(), bytes.size(), 0);
  }
  // A datagram waiting now, without blocking.
  std::optional<Datagram> take() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return std::nullopt;
    std::vector<uint8_t> buffer(2048);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return decode(buffer);
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // Whether the session's UDP path is this socket: its address and its port
  // (sockets on two loopback addresses may well get the same port).
  bool isPathOf(const Session& s) const { return s.udpAddress.ipText() == source_ && s.udpAddress.port() == port(); }

 private:
  std::string source_;
  int fd_ = -1;
};

// Frames of command 11 (datagrams copied onto the stream) in received bytes.
std::vector<Datagram> streamCopies(const std::vector<uint8_t>& bytes) {
  std::vector<Datagram> out;
  size_t at = 0;
  while (bytes.size() - at >= kFrameHeaderBytes) {
    const FrameHeader h = readFrameHeader(bytes.data() + at);
    if (bytes.size() - at - kFrameHeaderBytes < h.length) break;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderBytes);
    if (h.command == kStreamDatagramCommand) {
      if (auto d = decode(std::vector<uint8_t>(first, first + h.length))) out.push_back(*d);
    }
    at += kFrameHeaderBytes + h.length;
  }
  return out;
}

class Datagrams : public LoopbackServer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    server.useEventRing = GetParam();
    // No tick during a test: its once-a-second probes would mix with the
    // datagrams and the probe state under test.
    server.lastTick = nowMillis() + 600'000;
  }
  // A connection that opened with command 0 (flags 2 asks for
  // acknowledgements), its greeting read; the stream counts as fresh.
  Session* open(Client& client, bool acks) {
    Session* session = acceptClient(client);
    if (session == nullptr) return nullptr;
    client.receive(kFrameHeaderBytes + 8);
    std::vector<uint8_t> flags;
    putU32(flags, acks ? 2 : 0);
    std::vector<uint8_t> start;
    appendFrame(start, kStartCommand, kTypeBinary, flags.data(), flags.size());
    client.sendBytes(start);
    const uint64_t id = session->id;
    pumpUntil([&] { return server.findSession(id)->resumeTried; });
    client.receive(kFrameHeaderBytes, 1000);
    return session;
  }
  // A session without acknowledgements whose UDP path is learned: its
  // first echo came back to udp.
  Session* openWithPath(Client& client, Udp& udp) {
    Session* s = open(client, false);
    if (s == nullptr) return nullptr;
    udp.send(echo(*s, 1));
    return reply(udp) ? s : nullptr;
  }
  // A session with acknowledgements whose UDP path is learned: its first
  // echo (acknowledging nothing yet) came back to udp, into first if given.
  Session* openAckedWithPath(Client& client, Udp& udp, std::optional<Datagram>* first = nullptr) {
    Session* s = open(client, true);
    if (s == nullptr) return nullptr;
    udp.send(echo(*s, 1, 0));
    std::optional<Datagram> got = reply(udp);
    if (!got) return nullptr;
    if (first != nullptr) *first = got;
    return s;
  }
  // Pumps until the socket has a datagram (or the time is up).
  std::optional<Datagram> reply(Udp& udp, int timeoutMs = 1000) {
    std::optional<Datagram> got;
    pumpUntil([&] { return (got = udp.take()).has_value(); }, timeoutMs);
    return got;
  }
  // Pumps a while; true when nothing came.
  bool silent(Udp& udp, int ms = 200) {
    pumpUntil([] { return false; }, ms);
    return !udp.take().has_value();
  }
  // A datagram for a handler the test registers itself (kTestCommand).
  Datagram forTestHandler(const Session& s, int32_t sequence) {
    Datagram d = echo(s, sequence);
    d.command = kTestCommand;
    return d;
  }
  Datagram echo(const Session& s, int32_t sequence, std::optional<int32_t> ack = std::nullopt) {
    Datagram d;
    d.number = static_cast<uint32_t>(s.number);
    d.sequence = sequence;
    d.command = 4;
    d.ack = ack;
    d.payload = {1, 2, 3};
    return d;
  }
};

// The first datagram binds the path from any address; the same host on
// another port re-binds it once the path has been silent for a while, never
// while it is active; the stream's own address takes a provisional path
// over at once; any other sender is dropped.
TEST_P(Datagrams, SenderRulesOfTheUdpPath) {
  Client client(port);  // the stream comes from 127.0.0.1
  Session* s = open(client, false);
  ASSERT_NE(s, nullptr);
  Udp elsewhere(port, "127.0.0.2");
  Udp sameHostOtherPort(port, "127.0.0.2");
  Udp streamHost(port, "127.0.0.1");
  Udp stranger(port, "127.0.0.3");
  const struct {
    const char* name;
    Udp& from;
    bool pathSilent;  // the held path took nothing for the silence a move needs
    bool accepted;
  } steps[] = {
      {"first datagram, from any address", elsewhere, false, true},
      {"same host, another port, the path active", sameHostOtherPort, false, false},
      {"same host, another port, the path silent", sameHostOtherPort, true, true},
      {"a stranger", stranger, true, false},
      {"the stream's own address, the provisional path active", streamHost, false, true},
      {"the first sender's host, no longer bound", elsewhere, true, false},
      {"a stranger again", stranger, true, false},
  };
  int32_t sequence = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.pathSilent) s->numberings.pathTookMs -= kDatagramPathSilenceMs;
    step.from.send(echo(*s, ++sequence));
    if (step.accepted) {
      const auto got = reply(step.from);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->command, 4u);
      EXPECT_EQ(got->number, static_cast<uint32_t>(s->number));
      EXPECT_TRUE(step.from.isPathOf(*s));
    } else {
      EXPECT_TRUE(silent(step.from));
      EXPECT_FALSE(step.from.isPathOf(*s));
    }
  }
}

// A datagram for a number no session has, or from a session that never sent
// one, gets nothing back.
TEST_P(Datagrams, NothingWithoutAPath) {
  Client client(port);
  Session* s = open(client, true);
  ASSERT_NE(s, nullptr);
  server.sendDatagram(*s, 4, std::vector<uint8_t>{9});
  pumpUntil([] { return false; }, 200);
  EXPECT_TRUE(client.receive(1, 200).empty());
  EXPECT_EQ(s->datagramSeqOut, 0);

  Udp udp(port);
  Datagram foreign = echo(*s, 1);
  foreign.number = static_cast<uint32_t>(s->number) + 1;
  udp.send(foreign);
  EXPECT_TRUE(silent(udp));
  EXPECT_FALSE(s->datagramPath);
}

// With acknowledgements on, a fresh path gets each datagram raw and on the
// stream until the client's first acknowledgement; then raw only. Without
// them, raw only.
TEST_P(Datagrams, StreamCopyUntilTheFirstAcknowledgement) {
  for (const bool acks : {true, false}) {
    SCOPED_TRACE(acks);
    Client client(port);
    Session* s = open(client, acks);
    ASSERT_NE(s, nullptr);
    Udp udp(port);
    udp.send(echo(*s, 1, acks ? std::optional<int32_t>(0) : std::nullopt));
    const auto first = reply(udp);
    ASSERT_TRUE(first);
    pumpUntil([] { return false; }, 100);
    const std::vector<Datagram> copies = streamCopies(client.receive(1 << 16, 300));
    ASSERT_EQ(copies.size(), acks ? 1u : 0u);
    if (acks) {
      EXPECT_EQ(copies[0].sequence, first->sequence);
      EXPECT_EQ(copies[0].payload, first->payload);
    }

    udp.send(echo(*s, 2, acks ? std::optional<int32_t>(first->sequence) : std::nullopt));
    ASSERT_TRUE(reply(udp));
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(streamCopies(client.receive(1 << 16, 300)).empty());
    EXPECT_EQ(s->datagramAckSeen, acks);
  }
}

// A datagram carried inside the stream binds no UDP address and owes no
// acknowledgement; its answer can only go back on the stream.
TEST_P(Datagrams, InsideTheStreamOwesNoAcknowledgement) {
  Client client(port);
  Session* s = open(client, true);
  ASSERT_NE(s, nullptr);
  const std::vector<uint8_t> inner = testclient::encodeDatagram(echo(*s, 1, 0));
  std::vector<uint8_t> frame;
  appendFrame(frame, kStreamDatagramCommand, kTypeBinary, inner.data(), inner.size());
  ASSERT_TRUE(client.sendBytes(frame));
  std::vector<Datagram> copies;
  pumpUntil([&] {
    const std::vector<Datagram> got = streamCopies(client.receive(1 << 16, 20));
    copies.insert(copies.end(), got.begin(), got.end());
    return !copies.empty();
  });
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].command, 4u);
  EXPECT_TRUE(s->datagramPath);
  EXPECT_EQ(s->udpAddress.len, 0);
  EXPECT_EQ(s->ackDueSince, 0);
  EXPECT_EQ(s->numberings.carrier.ack, 0);
  EXPECT_EQ(s->numberings.path().ack, 0);
}

// Acknowledgements take round-trip samples only for the exact sequence;
// older entries go without one; an ack of something never sent, or not
// above the last one, changes nothing. Samples of 80 then 120 ms give srtt
// 80 then 85 and rttVar 40 both times.
TEST_P(Datagrams, AcknowledgementsAndTheRoundTripEstimate) {
  Client client(port);
  Session* s = open(client, true);
  ASSERT_NE(s, nullptr);
  Udp udp(port);
  int32_t sequence = 0;
  udp.send(echo(*s, ++sequence, 0));
  ASSERT_TRUE(reply(udp));  // binds the path; the echo is sequence 1
  ASSERT_TRUE(s->datagramPath);
  // The first echo's acknowledgement.
  udp.send(echo(*s, ++sequence, 1));
  ASSERT_TRUE(reply(udp));
  ASSERT_TRUE(s->rttKnown);

  auto acknowledge = [&](int32_t ack) {
    Datagram keepAlive = echo(*s, ++sequence, ack);
    keepAlive.command = 7;  // nothing sent back but the owed acknowledgement
    udp.send(keepAlive);
    pumpUntil([&] { return s->numberings.path().highest == sequence; });
  };
  const int64_t now = nowMillis();
  s->rttKnown = false;
  s->highestAcked = 2;
  s->datagramSeqOut = 10;
  s->inFlight = {{3, now - 500}, {4, now - 80}};
  acknowledge(4);
  EXPECT_TRUE(s->inFlight.empty());
  EXPECT_TRUE(s->rttKnown);
  // The sample of 4, not the 500 of 3; time only adds to a sample, and a
  // loaded machine may add a few tens of ms.
  EXPECT_GE(s->srtt, 80);
  EXPECT_LT(s->srtt, 130);
  EXPECT_NEAR(s->rttVar, s->srtt / 2, 1e-9);

  s->srtt = 80;
  s->rttVar = 40;
  s->inFlight = {{5, nowMillis() - 120}};
  acknowledge(5);
  EXPECT_GE(s->srtt, 85);
  EXPECT_LT(s->srtt, 85 + 50.0 / 8);
  EXPECT_GE(s->rttVar, 40);
  EXPECT_LT(s->rttVar, 40 + 50.0 / 4);

  // Never sent, and old: ignored.
  s->inFlight = {{6, nowMillis()}};
  const double srtt = s->srtt;
  acknowledge(100000);
  acknowledge(5);
  ASSERT_FALSE(s->inFlight.empty());
  EXPECT_EQ(s->inFlight.front().sequence, 6);
  EXPECT_EQ(s->highestAcked, 5);
  EXPECT_EQ(s->srtt, srtt);
}

// A duplicate sequence is not handled again, but its acknowledgement field
// still counts.
TEST_P(Datagrams, DuplicateIsDroppedButItsAcknowledgementCounts) {
  Client client(port);
  Session* s = open(client, true);
  ASSERT_NE(s, nullptr);
  Udp udp(port);
  udp.send(echo(*s, 5, 0));
  const auto first = reply(udp);
  ASSERT_TRUE(first);
  ASSERT_EQ(s->inFlight.size(), 1u);
  udp.send(echo(*s, 5, first->sequence));
  pumpUntil([&] { return s->inFlight.empty(); }, 1000);
  EXPECT_TRUE(s->inFlight.empty());
  EXPECT_EQ(s->highestAcked, first->sequence);
  // What may still come is the owed acknowledgement, never a second echo.
  pumpUntil([] { return false; }, 100);
  while (const auto more = udp.take()) EXPECT_NE(more->command, 4u);
}

// The retransmission timeout: 1000 ms without an estimate, else srtt +
// 4 rttVar + 25 within 250 .. 2000. A path whose oldest unacknowledged
// datagram is older is late, and what is sent then goes on the stream too.
TEST_P(Datagrams, LatePathByTheRetransmissionTimeout) {
  Client client(port);
  Udp udp(port);
  Session* s = openAckedWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  pumpUntil([] { return false; }, 100);
  client.receive(1 << 16, 200);  // the stream copy of the first echo

  const struct {
    bool known;
    double srtt;
    double rttVar;
    int64_t ageMs;
    bool late;
  } cases[] = {
      {false, 0, 0, 960, false},     {false, 0, 0, 1040, true},     // 1000
      {true, 80, 40, 225, false},    {true, 80, 40, 305, true},     // 265
      {true, 100, 20, 210, false},   {true, 100, 20, 290, true},    // 250, the floor
      {true, 500, 400, 1960, false}, {true, 500, 400, 2040, true},  // 2000, the ceiling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.srtt) + "/" + std::to_string(c.rttVar) + " after " + std::to_string(c.ageMs));
    s->rttKnown = c.known;
    s->srtt = c.srtt;
    s->rttVar = c.rttVar;
    s->datagramAckSeen = true;
    s->datagramsOnStream = false;
    s->lastStreamRead = nowMillis();
    s->inFlight = {{s->datagramSeqOut, nowMillis() - c.ageMs}};
    server.sendDatagram(*s, 4, std::vector<uint8_t>{7});
    ASSERT_TRUE(reply(udp));  // raw in both cases
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(streamCopies(client.receive(1 << 16, 100)).size(), c.late ? 1u : 0u);
    EXPECT_EQ(s->datagramsOnStream, c.late);
  }
}

// A full in-flight list still lets datagrams out, without recording them.
TEST_P(Datagrams, InFlightListIsCapped) {
  Client client(port);
  Udp udp(port);
  Session* s = openAckedWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  const int64_t now = nowMillis();
  s->inFlight.clear();
  for (int32_t i = 0; i < 1024; ++i) s->inFlight.push_back({i + 1, now});
  server.sendDatagram(*s, 4, std::vector<uint8_t>{1});
  const auto got = reply(udp);
  ASSERT_TRUE(got);
  EXPECT_EQ(s->inFlight.size(), 1024u);
  EXPECT_EQ(s->inFlight.back().sequence, 1024);
}

// Probe answers of 60 ms then 100 ms give a probe round trip of 60, then
// (100 + 3 * 60) / 4 = 70; an answer with another byte is ignored.
TEST_P(Datagrams, ProbeRoundTrip) {
  Client client(port);
  Session* s = open(client, false);
  ASSERT_NE(s, nullptr);
  Udp udp(port);
  int32_t sequence = 0;
  udp.send(echo(*s, ++sequence));
  ASSERT_TRUE(reply(udp));
  auto answer = [&](uint8_t byte) {
    Datagram d = echo(*s, ++sequence);
    d.command = 3;
    d.payload = {byte};
    udp.send(d);
    pumpUntil([&] { return s->numberings.path().highest == sequence; });
  };
  s->probeCounter = 9;
  s->probeSentAt = nowMillis() - 60;
  answer(8);
  EXPECT_EQ(s->probeRtt, -1);
  EXPECT_NE(s->probeSentAt, 0);
  answer(9);
  EXPECT_GE(s->probeRtt, 60);
  EXPECT_LT(s->probeRtt, 110);
  EXPECT_EQ(s->probeSentAt, 0);

  s->probeRtt = 60;
  s->probeCounter = 10;
  s->probeSentAt = nowMillis() - 100;
  answer(10);
  EXPECT_GE(s->probeRtt, 70);
  EXPECT_LT(s->probeRtt, 70 + 50 / 4);
}

// A pass's datagrams leave in batches: more than a batch for two sessions,
// queued in one go, reach each session whole and in sequence order, and
// each one is in flight once it left.
TEST_P(Datagrams, QueuedDatagramsLeaveInOrderPerSession) {
  Client clientA(port);
  Session* a = open(clientA, true);
  Client clientB(port);
  Session* b = open(clientB, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Udp udpA(port);
  Udp udpB(port);
  udpA.send(echo(*a, 1, 0));
  udpB.send(echo(*b, 1, 0));
  ASSERT_TRUE(reply(udpA));
  ASSERT_TRUE(reply(udpB));
  a->inFlight.clear();
  b->inFlight.clear();
  const int32_t firstA = a->datagramSeqOut + 1;
  const int32_t firstB = b->datagramSeqOut + 1;
  constexpr int kEach = kDatagramBatch + kDatagramBatch / 2 + 3;
  for (int i = 0; i < kEach; ++i) {
    server.sendDatagram(*a, 4, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    server.sendDatagram(*b, 4, std::vector<uint8_t>{static_cast<uint8_t>(i)});
  }
  // The first batch left when the queue filled; the rest waits for the loop.
  EXPECT_EQ(server.queuedDatagrams(), static_cast<size_t>(2 * kEach % kDatagramBatch));
  pump();
  EXPECT_EQ(server.queuedDatagrams(), 0u);
  for (auto [udp, s, first] : {std::tuple{&udpA, a, firstA}, std::tuple{&udpB, b, firstB}}) {
    for (int i = 0; i < kEach; ++i) {
      std::optional<Datagram> got;
      for (int tries = 0; tries < 100 && !(got = udp->take()); ++tries) pumpUntil([] { return false; }, 5);
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(got->number, static_cast<uint32_t>(s->number));
      EXPECT_EQ(got->sequence, first + i);
      EXPECT_EQ(got->payload, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    }
    ASSERT_EQ(s->inFlight.size(), static_cast<size_t>(kEach));
    EXPECT_EQ(s->inFlight.front().sequence, first);
    EXPECT_EQ(s->inFlight.back().sequence, first + kEach - 1);
  }
}

// A datagram the socket refuses in the middle of a batch is handled as a
// refused send: not in flight and copied onto the stream, while the ones
// before and after it leave as usual. A destination port of 0 is refused.
TEST_P(Datagrams, ARefusedDatagramOfABatchGoesOnTheStream) {
  Client clientA(port);
  Session* a = open(clientA, true);
  Client clientB(port);
  Session* b = open(clientB, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Udp udpA(port);
  Udp udpB(port, "127.0.0.2");
  udpA.send(echo(*a, 1, 0));
  udpB.send(echo(*b, 1, 0));
  const auto firstA = reply(udpA);
  const auto firstB = reply(udpB);
  ASSERT_TRUE(firstA);
  ASSERT_TRUE(firstB);
  // Both paths acknowledged: nothing more goes on the stream unless refused.
  udpA.send(echo(*a, 2, firstA->sequence));
  udpB.send(echo(*b, 2, firstB->sequence));
  ASSERT_TRUE(reply(udpA));
  ASSERT_TRUE(reply(udpB));
  ASSERT_TRUE(a->datagramAckSeen && b->datagramAckSeen);
  pumpUntil([] { return false; }, 50);
  clientA.receive(1 << 16, 100);
  clientB.receive(1 << 16, 100);
  a->inFlight.clear();
  b->inFlight.clear();
  a->lastStreamRead = b->lastStreamRead = nowMillis();
  net::Endpoint nowhere;
  ASSERT_TRUE(net::parseEndpoint("127.0.0.2", 0, nowhere));
  b->udpAddress = nowhere.mapped();

  server.sendDatagram(*a, 4, std::vector<uint8_t>{1});
  server.sendDatagram(*b, 4, std::vector<uint8_t>{2});
  server.sendDatagram(*a, 4, std::vector<uint8_t>{3});
  const int32_t refused = b->datagramSeqOut;
  pump();
  const auto one = reply(udpA);
  const auto three = reply(udpA);
  ASSERT_TRUE(one && three);
  EXPECT_EQ(one->payload, std::vector<uint8_t>{1});
  EXPECT_EQ(three->payload, std::vector<uint8_t>{3});
  EXPECT_EQ(a->inFlight.size(), 2u);
  EXPECT_TRUE(b->inFlight.empty());
  pumpUntil([] { return false; }, 50);
  const std::vector<Datagram> copies = streamCopies(clientB.receive(1 << 16, 300));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].sequence, refused);
  EXPECT_EQ(copies[0].payload, std::vector<uint8_t>{2});
  EXPECT_TRUE(streamCopies(clientA.receive(1 << 16, 100)).empty());
}

// A lone datagram of a pass (through the kernel's ring, it leaves with the
// loop's next wait) that the socket refuses is handled as a refused send too:
// not in flight, copied onto the stream; the next one leaves as usual.
TEST_P(Datagrams, ARefusedLoneDatagramGoesOnTheStream) {
  Client client(port);
  Udp udp(port);
  std::optional<Datagram> first;
  Session* s = openAckedWithPath(client, udp, &first);
  ASSERT_NE(s, nullptr);
  udp.send(echo(*s, 2, first->sequence));
  ASSERT_TRUE(reply(udp));
  ASSERT_TRUE(s->datagramAckSeen);
  pumpUntil([] { return false; }, 50);
  client.receive(1 << 16, 100);
  s->inFlight.clear();
  s->lastStreamRead = nowMillis();
  const net::Endpoint path = s->udpAddress;
  net::Endpoint nowhere;
  ASSERT_TRUE(net::parseEndpoint("127.0.0.2", 0, nowhere));
  s->udpAddress = nowhere.mapped();

  server.sendDatagram(*s, 4, std::vector<uint8_t>{7});
  const int32_t refused = s->datagramSeqOut;
  // The datagram leaves at the end of the next pass; through the ring its
  // refusal is read in the pass after that one.
  pump();
  EXPECT_TRUE(pumpUntil([&] { return s->inFlight.empty(); }, 1000));
  pumpUntil([] { return false; }, 50);
  const std::vector<Datagram> copies = streamCopies(client.receive(1 << 16, 300));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].sequence, refused);
  EXPECT_EQ(copies[0].payload, std::vector<uint8_t>{7});

  s->udpAddress = path;
  server.sendDatagram(*s, 4, std::vector<uint8_t>{8});
  const auto next = reply(udp);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload, std::vector<uint8_t>{8});
  EXPECT_EQ(s->inFlight.size(), 1u);
}

// Datagrams read in one batch each reach their handler with the time the
// kernel received it: two sent 40 ms apart and read in one pass are about
// 40 ms apart, in order, and neither lies in the future.
TEST_P(Datagrams, EachDatagramKeepsItsReceiveTime) {
  Client client(port);
  Udp udp(port);
  Session* s = openWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  std::vector<int64_t> times;
  server.addDatagramHandler(
      kTestCommand, [&](Server&, Session&, std::span<const uint8_t>, int64_t nowUs) { times.push_back(nowUs); });
  Datagram d = forTestHandler(*s, 2);
  // The kernel switches receive stamps on a moment after the socket asked
  // for them; before that a datagram is stamped when it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t before = steadyMicros();
  udp.send(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  d.sequence = 3;
  udp.send(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pump();
  const int64_t after = steadyMicros();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[0], before - 1000);
  EXPECT_GE(times[1] - times[0], 35000);
  EXPECT_LE(times[1], after);
}

// The ring is in use where the kernel has one; a kernel without it (or a
// container that forbids it) is the recvmmsg case.
TEST_P(Datagrams, TheRingIsUsedWhereTheKernelHasOne) {
  pump();
  if (!GetParam()) {
    EXPECT_FALSE(server.datagramsViaRing());
    return;
  }
  EventRing probe;
  if (!probe.open(16)) GTEST_SKIP() << "this kernel has no event ring for us (error " << probe.error() << ")";
  EXPECT_TRUE(server.datagramsViaRing());
}

// A burst of more datagrams than one pass hands on (and than the ring has
// buffers) arrives whole, in the order sent, over several passes, none of
// which hands on more than its share. The burst is spread over sessions, as
// a pass's datagrams are on a busy server: one client's numbering runs
// ahead of the time only by its burst.
TEST_P(Datagrams, ABurstArrivesWholeInOrderOverSeveralPasses) {
  constexpr int kSessions = 12;
  Udp udp(port);
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Session*> sessions;
  for (int k = 0; k < kSessions; ++k) {
    clients.push_back(std::make_unique<Client>(port));
    sessions.push_back(openWithPath(*clients.back(), udp));
    ASSERT_NE(sessions.back(), nullptr);
  }
  std::vector<int> order;
  server.addDatagramHandler(kTestCommand, [&](Server&, Session&, std::span<const uint8_t> payload, int64_t) {
    order.push_back(payload.size() == 2 ? payload[0] << 8 | payload[1] : -1);
  });
  // As many as the socket's receive buffer surely holds (about 1 KiB of it
  // each on loopback), at most 600.
  int room = 0;
  socklen_t roomBytes = sizeof(room);
  ASSERT_EQ(getsockopt(server.udpSocket, SOL_SOCKET, SO_RCVBUF, &room, &roomBytes), 0);
  const int burst = std::min(600, room / 1536);
  ASSERT_GT(burst, kMaxDatagramsPerPass) << "receive buffer " << room;
  ASSERT_LE(burst, kSessions * static_cast<int>(kDatagramJumpBurst));
  for (int i = 0; i < burst; ++i) {
    Datagram d = forTestHandler(*sessions[static_cast<size_t>(i % kSessions)], 2 + i / kSessions);
    d.payload = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    udp.send(d);
  }
  size_t mostInAPass = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (order.size() < static_cast<size_t>(burst) && std::chrono::steady_clock::now() < end) {
    const size_t before = order.size();
    pump();
    mostInAPass = std::max(mostInAPass, order.size() - before);
  }
  ASSERT_EQ(order.size(), static_cast<size_t>(burst));
  for (int i = 0; i < burst; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_LE(mostInAPass, static_cast<size_t>(kMaxDatagramsPerPass));
  EXPECT_GT(mostInAPass, 1u);
  // The paths still work after it: an echo comes back.
  udp.send(echo(*sessions[0], 2 + burst / kSessions + 1));
  EXPECT_TRUE(reply(udp));
}

// A datagram that fills the receive buffer exactly is handed on; one byte
// more and it is dropped whole, never read cut, and the next one arrives.
TEST_P(Datagrams, ADatagramLargerThanTheBufferIsDroppedWhole) {
  Client client(port);
  Udp udp(port);
  Session* s = openWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  std::vector<size_t> sizes;
  server.addDatagramHandler(kTestCommand, [&](Server&, Session&, std::span<const uint8_t> payload, int64_t) {
    sizes.push_back(payload.size());
  });
  const size_t fits = kDatagramBufferBytes - kDatagramHeaderBytes;
  struct Case {
    size_t payload;
    bool handed;
  };
  int32_t sequence = 2;
  for (const Case c : {Case{fits, true}, Case{fits + 1, false}, Case{60000, false}}) {
    sizes.clear();
    Datagram big = forTestHandler(*s, sequence++);
    big.payload.assign(c.payload, 0x5a);
    udp.send(big);
    Datagram small = forTestHandler(*s, sequence++);
    small.payload = {7};
    udp.send(small);
    ASSERT_TRUE(pumpUntil([&] { return !sizes.empty() && sizes.back() == 1; })) << c.payload;
    EXPECT_EQ(sizes, c.handed ? (std::vector<size_t>{c.payload, 1}) : (std::vector<size_t>{1})) << c.payload;
  }
}

// What a datagram may change of its session, to hold it unchanged.
struct PathState {
  std::string udpAddress;
  int64_t lastTraffic = 0;
  int32_t seqIn = 0;
  int32_t datagramAck = 0;
  int64_t ackDueSince = 0;
  int32_t highestAcked = 0;
  size_t inFlight = 0;
  bool ackSeen = false;
  bool operator==(const PathState&) const = default;
};

PathState pathStateOf(const Session& s) {
  PathState out;
  out.udpAddress = s.udpAddress.text();
  out.lastTraffic = s.lastTraffic;
  out.seqIn = s.numberings.path().highest;
  out.datagramAck = s.numberings.path().ack;
  out.ackDueSince = s.ackDueSince;
  out.highestAcked = s.highestAcked;
  out.inFlight = s.inFlight.size();
  out.ackSeen = s.datagramAckSeen;
  return out;
}

// The sequence `ahead` above `base`, modulo 2^32 as the numbering runs.
int32_t sequenceAfter(int32_t base, int64_t ahead) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(ahead));
}

// A datagram that fails a check changes nothing of its session: no address
// learned, no traffic time, no acknowledgement owed or taken, no sequence
// stored. From another port of the client's host: a sequence beyond the
// window (the top one too), a repeat and an old one, each with an
// acknowledgement that would count; from a stranger, the next sequence; from
// the client's own port, a sequence beyond the window. The client's next
// datagram is then taken as if none of them had come.
TEST_P(Datagrams, ADatagramThatFailsACheckChangesNothing) {
  Client client(port);
  Udp udp(port);
  std::optional<Datagram> first;
  Session* s = openAckedWithPath(client, udp, &first);
  ASSERT_NE(s, nullptr);
  udp.send(echo(*s, 2, 0));  // one more echo in flight, unacknowledged
  ASSERT_TRUE(reply(udp));
  pumpUntil([] { return false; }, 60);  // the owed acknowledgements are paid
  while (udp.take()) {
  }
  ASSERT_EQ(s->numberings.path().highest, 2);
  ASSERT_FALSE(s->inFlight.empty());
  s->lastTraffic = 1;  // any datagram taken would move it
  const PathState before = pathStateOf(*s);
  const int32_t ack = s->datagramSeqOut;

  Udp otherPort(port);
  Udp stranger(port, "127.0.0.3");
  const struct {
    const char* name;
    Udp& from;
    int32_t sequence;
  } cases[] = {
      {"beyond the window, another port", otherPort, sequenceAfter(2, kDatagramSequenceWindow + 1)},
      {"the top sequence, another port", otherPort, INT32_MAX},
      {"a repeat, another port", otherPort, 2},
      {"an old one, another port", otherPort, 1},
      {"the next one, a stranger", stranger, 3},
      {"beyond the window, its own port", udp, sequenceAfter(2, kDatagramSequenceWindow + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.from.send(echo(*s, c.sequence, ack));
    EXPECT_TRUE(silent(c.from));
    EXPECT_TRUE(silent(udp, 0));
    EXPECT_TRUE(pathStateOf(*s) == before) << s->udpAddress.text() << " seq " << s->numberings.path().highest
                                           << " acked " << s->highestAcked << " traffic " << s->lastTraffic;
  }
  udp.send(echo(*s, 3, ack));
  const auto got = reply(udp);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->command, 4u);
  EXPECT_EQ(s->numberings.path().highest, 3);
  EXPECT_EQ(s->highestAcked, ack);
  EXPECT_TRUE(udp.isPathOf(*s));
}

// A sequence up to the window above the highest one taken is new, one more
// is not; the numbering runs on past 2^31 - 1 into the negatives, and what
// lies behind stays old across the wrap.
TEST_P(Datagrams, SequencesWithinAWindowAcrossTheWrap) {
  Client client(port);
  Udp udp(port);
  Session* s = openWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  const int64_t w = kDatagramSequenceWindow;
  struct Step {
    int32_t sequence;
    bool taken;
  };
  const auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.sequence);
      s->numberings.path().jump.sinceMs = 0;  // a numbering idle for long: the window alone bounds it
      const int32_t was = s->numberings.path().highest;
      udp.send(echo(*s, step.sequence));
      if (step.taken) {
        EXPECT_TRUE(reply(udp));
        EXPECT_EQ(s->numberings.path().highest, step.sequence);
      } else {
        EXPECT_TRUE(silent(udp));
        EXPECT_EQ(s->numberings.path().highest, was);
      }
    }
  };
  run({{sequenceAfter(1, w + 1), false}, {INT32_MAX, false}, {sequenceAfter(1, w), true}, {2, false}});
  s->numberings.path().highest = INT32_MAX - 2;
  run({{INT32_MAX, true},
       {INT32_MIN, true},
       {INT32_MAX, false},
       {INT32_MAX - 2 - 10, false},
       {sequenceAfter(INT32_MIN, w), true},
       {sequenceAfter(INT32_MIN, w + 1), true}});
}

// Before a session holds a UDP address, any sender is taken with a
// sequence within the reach of the session's numbering: the burst, and
// 256 a second of the time since its highest sequence was taken (a resumed
// session's outage counts). So a stranger's datagram far ahead takes
// nothing, while a client whose first datagrams were lost for a while,
// from its stream's host or from another address of its own, is taken.
TEST_P(Datagrams, TheFirstAddressOfAPath) {
  const int32_t burst = static_cast<int32_t>(kDatagramJumpBurst);
  const struct {
    const char* name;
    int32_t seqIn;    // where the numbering stands (a resumed session's is its old one)
    int64_t idleMs;   // since its highest sequence was taken
    const char* source;
    int32_t sequence;
    bool taken;
  } cases[] = {
      {"stream's host, the burst's end", 0, 0, "127.0.0.1", burst, true},
      {"stream's host, beyond the burst", 0, 0, "127.0.0.1", burst + 200, false},
      {"stream's host, 10 s later", 0, 10000, "127.0.0.1", 2500, true},
      {"stream's host, beyond the window however long", 0, 600000, "127.0.0.1",
       static_cast<int32_t>(kDatagramSequenceWindow) + 1, false},
      {"elsewhere, the first", 0, 0, "127.0.0.2", 1, true},
      {"elsewhere, the burst's end", 0, 0, "127.0.0.2", burst, true},
      {"elsewhere, beyond the burst", 0, 0, "127.0.0.2", burst + 200, false},
      {"elsewhere, the top sequence", 0, 600000, "127.0.0.3", INT32_MAX, false},
      {"elsewhere, resumed at 5000, the next", 5000, 0, "127.0.0.2", 5001, true},
      {"elsewhere, resumed at 5000 a minute ago, 1,800 lost", 5000, 60000, "127.0.0.2", 6801, true},
      {"elsewhere, resumed at 5000, a fresh start", 5000, 600000, "127.0.0.2", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    Session* s = open(client, false);
    ASSERT_NE(s, nullptr);
    s->numberings.session.highest = c.seqIn;
    s->numberings.session.jump.sinceMs = steadyMicros() / 1000 - c.idleMs;
    Udp from(port, c.source);
    from.send(echo(*s, c.sequence));
    if (c.taken) {
      EXPECT_TRUE(reply(from));
      EXPECT_TRUE(from.isPathOf(*s));
      continue;
    }
    EXPECT_TRUE(silent(from));
    EXPECT_EQ(s->udpAddress.len, 0);
    EXPECT_FALSE(s->datagramPath);
    // The client's own first datagram, from another address than its
    // stream, is taken after the one that was not.
    Udp own(port, "127.0.0.2");
    own.send(echo(*s, c.seqIn + 1));
    EXPECT_TRUE(reply(own));
    EXPECT_TRUE(own.isPathOf(*s));
  }
}

// A path learned from another address than the stream's before the
// stream's host was heard is provisional, under a numbering of its own: a
// stranger who took it with any sequences holds back nothing of what comes
// from the stream's host, whose first datagram takes the path and goes on
// with the session's own numbering; the stranger then reaches nothing.
// Across the reach, and from many strangers at once.
TEST_P(Datagrams, AStrangersPathGivesWayToTheStreamsHost) {
  const struct {
    const char* name;
    std::vector<int32_t> sequences;  // the strangers', in order
    int strangers;
  } cases[] = {
      {"three, each a window on", {100, 16484, 32868}, 1},
      {"one close", {1}, 1},
      {"a run of the next ones", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {"the burst's end, then on", {static_cast<int32_t>(kDatagramJumpBurst), 70, 80}, 1},
      {"close ones from many addresses", {1, 2, 3}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);  // the stream comes from 127.0.0.1
    Session* s = open(client, false);
    ASSERT_NE(s, nullptr);
    s->numberings.session.jump.sinceMs = steadyMicros() / 1000 - 1000;  // a second old: 256 more in reach
    std::vector<std::unique_ptr<Udp>> strangers;
    for (int k = 0; k < c.strangers; ++k) {
      const std::string address = "127.0.1." + std::to_string(k + 2);
      strangers.push_back(std::make_unique<Udp>(port, address.c_str()));
      for (const int32_t sequence : c.sequences) strangers.back()->send(echo(*s, sequence));
    }
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(s->numberings.session.highest, 0) << "a provisional path moves nothing of the session's numbering";
    for (auto& stranger : strangers)
      while (stranger->take()) {
      }

    Udp own(port, "127.0.0.1");
    for (int32_t sequence = 1; sequence <= 5; ++sequence) {
      own.send(echo(*s, sequence));
      ASSERT_TRUE(reply(own)) << sequence;
    }
    EXPECT_TRUE(own.isPathOf(*s));
    EXPECT_FALSE(s->numberings.pathProvisional);
    EXPECT_EQ(s->numberings.session.highest, 5);
    for (auto& stranger : strangers) {
      stranger->send(echo(*s, 6));
      EXPECT_TRUE(silent(*stranger, 20));
    }
    EXPECT_TRUE(own.isPathOf(*s));
  }
}

// The stream is the client's own: a datagram in it is new at any distance
// above the highest sequence, so a client whose UDP datagrams were lost for
// longer than the window catches up there, and its UDP datagrams after it
// are taken again.
TEST_P(Datagrams, TheStreamCatchesUpBeyondTheWindow) {
  Client client(port);
  Udp udp(port);
  Session* s = openWithPath(client, udp);
  ASSERT_NE(s, nullptr);
  const int32_t far = sequenceAfter(1, 100000);
  udp.send(echo(*s, far));
  EXPECT_TRUE(silent(udp));
  const std::vector<uint8_t> inner = testclient::encodeDatagram(echo(*s, far + 1));
  std::vector<uint8_t> frame;
  appendFrame(frame, kStreamDatagramCommand, kTypeBinary, inner.data(), inner.size());
  ASSERT_TRUE(client.sendBytes(frame));
  ASSERT_TRUE(pumpUntil([&] { return s->numberings.path().highest == far + 1; }));
  udp.send(echo(*s, far + 2));
  EXPECT_TRUE(reply(udp));
}

// What comes on the own carrier is judged by the sequences taken there and
// never waits behind a sequence a UDP sender set: with the UDP path moved by
// a forger on another port of the client's host once it was silent (as far
// ahead as the reach lets it), the client's next datagrams inside its stream
// are handled; a datagram already taken over UDP is not handled again when a
// copy of it comes on the stream, nor is one repeated on the stream.
TEST_P(Datagrams, TheOwnCarrierIsNotHeldBackByAUdpSender) {
  Client client(port);
  Udp udp(port);
  Session* s = openWithPath(client, udp);  // took 1 over UDP
  ASSERT_NE(s, nullptr);
  std::vector<int32_t> handled;
  server.addDatagramHandler(kTestCommand, [&](Server&, Session& session, std::span<const uint8_t>, int64_t) {
    handled.push_back(session.numberings.carrier.highest);
  });
  const auto onStream = [&](int32_t sequence) {
    const std::vector<uint8_t> inner = testclient::encodeDatagram(forTestHandler(*s, sequence));
    std::vector<uint8_t> frame;
    appendFrame(frame, kStreamDatagramCommand, kTypeBinary, inner.data(), inner.size());
    ASSERT_TRUE(client.sendBytes(frame));
    pumpUntil([] { return false; }, 60);
  };
  udp.send(forTestHandler(*s, 2));
  ASSERT_TRUE(pumpUntil([&] { return handled.size() == 1; }));

  Udp forger(port);  // another port of the client's host
  s->numberings.pathTookMs -= kDatagramPathSilenceMs;
  const int32_t forged = 2 + static_cast<int32_t>(s->numberings.path().jump.reach(steadyMicros() / 1000));
  forger.send(echo(*s, forged));
  ASSERT_TRUE(pumpUntil([&] { return s->numberings.path().highest == forged; }));

  const struct {
    const char* name;
    int32_t sequence;
    bool handledAgain;
  } steps[] = {
      {"a copy of one taken over UDP", 2, false},
      {"the client's next, behind the forged one", 3, true},
      {"the one after", 4, true},
      {"a repeat on the stream", 4, false},
      {"older than the stream's highest", 3, false},
      {"past the forged one", forged + 1, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = handled.size();
    onStream(step.sequence);
    if (step.handledAgain) {
      ASSERT_TRUE(pumpUntil([&] { return handled.size() == before + 1; }));
    } else {
      EXPECT_EQ(handled.size(), before);
    }
  }
  EXPECT_EQ(s->numberings.carrier.highest, forged + 1);
  EXPECT_EQ(s->numberings.path().highest, forged + 1);
}

// Unknown numbers spend their source address's budget: once it is spent the
// address reaches nothing but the paths it holds (no new path, no moved
// port), while the stream's own host and the numbers that wait for a resume
// are untouched.
TEST_P(Datagrams, UnknownNumbersSpendTheAddressBudget) {
  Client clientA(port);
  Udp held(port, "127.0.0.4");
  Session* a = openWithPath(clientA, held);  // holds 127.0.0.4 and its port
  ASSERT_NE(a, nullptr);
  Client clientB(port);
  Session* b = open(clientB, false);
  ASSERT_NE(b, nullptr);
  Client clientC(port);
  Session* c = open(clientC, false);
  ASSERT_NE(c, nullptr);
  constexpr int32_t kWaiting = 777;  // a number whose client is about to resume
  server.resumeTable[kWaiting] = ResumeEntry{};

  Udp sweeper(port, "127.0.0.4");
  const auto spray = [&](int count, const std::function<int32_t(int)>& numberOf) {
    for (int i = 0; i < count; ++i) {
      Datagram d = echo(*a, 1);
      d.number = static_cast<uint32_t>(numberOf(i));
      sweeper.send(d);
      if (i % 32 == 31) pumpUntil([] { return false; }, 5);
    }
    pumpUntil([] { return false; }, 50);
  };
  // Numbers that wait for a resume are no misses: the address still takes a
  // fresh path after hundreds of them.
  spray(400, [](int) { return kWaiting; });
  sweeper.send(echo(*c, 1));
  ASSERT_TRUE(reply(sweeper));
  EXPECT_TRUE(sweeper.isPathOf(*c));

  spray(2 * static_cast<int>(MissBudget::kBurst), [](int i) { return 1000000 + i; });
  Udp sweeperElsewhere(port, "127.0.0.4");
  const struct {
    const char* name;
    Udp& from;
    Session* to;
    bool taken;
  } after[] = {
      {"a fresh path from the address", sweeper, b, false},
      {"a moved port of a path it holds", sweeperElsewhere, c, false},
      {"a path it holds", held, a, true},
      {"another path it holds", sweeper, c, true},
  };
  int32_t sequence = 2;
  for (const auto& step : after) {
    SCOPED_TRACE(step.name);
    step.from.send(echo(*step.to, sequence++));
    if (step.taken) {
      EXPECT_TRUE(reply(step.from));
    } else {
      EXPECT_TRUE(silent(step.from));
    }
  }
  EXPECT_EQ(b->udpAddress.len, 0);
  EXPECT_TRUE(sweeper.isPathOf(*c));
  // The client on its stream's host is not the sweeper.
  Udp own(port);
  own.send(echo(*b, 1));
  EXPECT_TRUE(reply(own));
}

// Once an address spent its budget, a port of it that guessed reaches no
// session, not even one whose stream comes from that address and that has
// no path yet; a port of the address that never guessed takes that
// session's first path.
TEST_P(Datagrams, AGuessingPortReachesNoSessionWhileItsAddressIsBlocked) {
  Client client(port);  // the stream comes from 127.0.0.1
  Session* s = open(client, false);
  ASSERT_NE(s, nullptr);
  Udp guesser(port);
  for (int i = 0; i < 2 * static_cast<int>(MissBudget::kBurst); ++i) {
    Datagram d = echo(*s, 1);
    d.number = static_cast<uint32_t>(3000000 + i);
    guesser.send(d);
    if (i % 32 == 31) pumpUntil([] { return false; }, 5);
  }
  pumpUntil([] { return false; }, 50);
  guesser.send(echo(*s, 1));
  EXPECT_TRUE(silent(guesser));
  EXPECT_EQ(s->udpAddress.len, 0);
  Udp own(port);
  own.send(echo(*s, 1));
  EXPECT_TRUE(reply(own));
  EXPECT_TRUE(own.isPathOf(*s));
}

INSTANTIATE_TEST_SUITE_P(Paths, Datagrams, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ring" : "Recvmmsg"; });

}  // namespace
