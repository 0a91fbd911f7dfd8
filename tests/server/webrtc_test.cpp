// The WebRTC transport without a browser: the answer rewriting, the event
// queue with its serials and wake byte, expiry, sends without a channel, real
// offers through the data-channel layer, and the server's side (the
// "rtcoffer" query, routing of answers, channel events and closings).
#include "server/webrtc.h"
#include "server/webrtc_server.h"
#include "tests/client/udp_peer.h"
#include "tests/server/loopback.h"

#include "foundation/clock.h"
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testing_loopback::LoopbackServer;

namespace {

// What a current Chromium offers for data channels only.
const char* const kOffer =
    "v=0\r\n"
    "o=- 4215617381742187233 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xz3r\r\n"
    "a=ice-pwd:5KpTq1GCSGxnXyhy0dH8PVYz\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "2E:0D:9B:1B:7D:F6:7B:6C:55:51:48:7A:86:3B:1F:D5:66:07:0B:7E:A1:2C:3F:46:8C:E6:AB:9C:16:B3:71:6B\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// Only kind and text are set. The id and serial keep their defaults, which is enough because these
// tests pass the event straight to answerSdp, which reads the text and not the queue fields.
WebRtc::Event answerEvent(const std::string& text) {
  WebRtc::Event event;
  event.kind = WebRtc::EventKind::Answer;
  event.text = text;
  return event;
}

// No announcedAddress is set, so answerSdp returns the text as it is. That includes the bare LF
// line end and the unterminated last line, which the next test shows being normalised once an
// address is set.
TEST(WebRtcAnswer, WithoutAnAnnouncedAddressTheTextGoesOutByteForByte) {
  WebRtc rtc({});
  const std::string text = "v=0\na=candidate:1 1 udp 2122260223 10.0.0.5 1435 typ host\r\nlast line without end";
  EXPECT_EQ(rtc.answerSdp(answerEvent(text)), text);
}

TEST(WebRtcAnswer, HostCandidatesPointToTheAnnouncedAddress) {
  WebRtc rtc({});
  // Once announcedAddress is non-empty, answerSdp rewrites the whole answer. Host candidates get
  // this address, repeats that this produces are removed, malformed host candidates are dropped,
  // and every line ends in CRLF.
  rtc.announcedAddress = "203.0.113.9";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // In the second case the lines also differ in their candidate number (1 and 2), yet only the
  // first survives, so the duplicate check ignores that field. The dropped 7-field line lacks the
  // priority: candidate:1, 1, udp, address, port, typ, host.
  const Case cases[] = {
      {"host candidate rewritten, blanks collapsed",
       "a=candidate:1 1 udp 2122260223 10.0.0.5  1435 typ host generation 0\r\n",
       "a=candidate:1 1 udp 2122260223 203.0.113.9 1435 typ host generation 0\r\n"},
      {"two host candidates differing only in address become one",
       "a=candidate:1 1 udp 2122260223 10.0.0.5 1435 typ host\r\n"
       "a=candidate:2 1 udp 2122260223 192.168.1.4 1435 typ host\r\n",
       "a=candidate:1 1 udp 2122260223 203.0.113.9 1435 typ host\r\n"},
      {"another port is another candidate",
       "a=candidate:1 1 udp 1 10.0.0.5 1435 typ host\r\na=candidate:2 1 udp 1 10.0.0.6 1436 typ host\r\n",
       "a=candidate:1 1 udp 1 203.0.113.9 1435 typ host\r\na=candidate:2 1 udp 1 203.0.113.9 1436 typ host\r\n"},
      {"a host candidate with 7 fields is dropped", "a=candidate:1 1 udp 10.0.0.5 1435 typ host\r\nx=1\r\n", "x=1\r\n"},
      {"server-reflexive and relay candidates are unchanged",
       "a=candidate:3 1 udp 1 198.51.100.1 40000 typ srflx raddr 10.0.0.5 rport 1435\r\n"
       "a=candidate:4 1 udp 1 198.51.100.2 3478 typ relay\r\n",
       "a=candidate:3 1 udp 1 198.51.100.1 40000 typ srflx raddr 10.0.0.5 rport 1435\r\n"
       "a=candidate:4 1 udp 1 198.51.100.2 3478 typ relay\r\n"},
      {"lines ending in LF only end in CRLF; the connection line is unchanged",
       "v=0\nc=IN IP4 10.0.0.5\n\na=candidate:1 1 udp 1 10.0.0.5 1435 typ host\n",
       "v=0\r\nc=IN IP4 10.0.0.5\r\n\r\na=candidate:1 1 udp 1 203.0.113.9 1435 typ host\r\n"},
      {"a last line without its end gets one", "v=0\r\ns=-", "v=0\r\ns=-\r\n"},
  };
  // The case's label is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(rtc.answerSdp(answerEvent(c.in)), c.out) << c.what;
}

// A started transport whose entries are made by hand, and the callables
// recorded; the queue is driven through the real wake socket.
class WebRtcQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each callback appends one readable line to seen. A test can then compare the exact order and
    // content of every call as one vector of strings.
    WebRtc::Callbacks callbacks;
    callbacks.onAnswer = [this](uint64_t id, const std::string& sdp) {
      seen.push_back("answer " + std::to_string(id) + " " + sdp);
    };
    callbacks.onOpen = [this](uint64_t id, const std::string& label, const std::string& address) {
      seen.push_back("open " + std::to_string(id) + " " + label + " " + address);
    };
    callbacks.onUnreliable = [this](uint64_t id, const uint8_t* data, size_t length) {
      seen.push_back("udp " + std::to_string(id) + " " + std::string(data, data + length));
    };
    callbacks.onReliable = [this](uint64_t id, const uint8_t* data, size_t length) {
      seen.push_back("tcp " + std::to_string(id) + " " + std::string(data, data + length));
    };
    callbacks.onClosed = [this](uint64_t id) { seen.push_back("closed " + std::to_string(id)); };
    rtc = std::make_unique<WebRtc>(std::move(callbacks));
    // The transport must be started before the fixture can use it. pass() polls the descriptor
    // that start makes available through collectPoll.
    ASSERT_TRUE(rtc->start(0, ""));
  }

  // The entry is made directly in the connections table with no peer behind it. Only events whose
  // serial equals the one set here get delivered. A lastActivity of 0 means "now", so a test
  // cannot store exactly 0.
  void addEntry(uint64_t id, uint64_t serial, int64_t lastActivity = 0) {
    WebRtc::Connection& c = rtc->connections[id];
    c.serial = serial;
    c.lastActivity = lastActivity == 0 ? nowMillis() : lastActivity;
  }
  void post(uint64_t id, uint64_t serial, WebRtc::EventKind kind, const std::string& text = "",
            const std::string& data = "") {
    WebRtc::Event event;
    event.id = id;
    event.serial = serial;
    event.kind = kind;
    event.text = text;
    // Only Open events carry an address. The fixed text reappears at the end of the "open ..."
    // line that onOpen records.
    event.address = kind == WebRtc::EventKind::Open ? "127.0.0.1:5000" : "";
    // Characters are copied one by one into the std::byte payload, the form the data-channel layer
    // posts.
    for (const char c : data) event.data.push_back(static_cast<std::byte>(c));
    rtc->post(std::move(event));
  }
  // One pass as the server's loop makes it: collect, poll, handle.
  void pass(int timeoutMs = 1000) {
    std::vector<pollfd> fds;
    rtc->collectPoll(fds);
    // The transport contributes a single descriptor, its wake socket. Any other count means start
    // or collectPoll changed.
    ASSERT_EQ(fds.size(), 1u);
    // A timeout (result 0) is accepted too, so handlePoll still runs when no wake byte arrived and
    // the queue is empty.
    ASSERT_GE(::poll(fds.data(), fds.size(), timeoutMs), 0);
    rtc->handlePoll(fds.data(), fds.size());
  }

  std::unique_ptr<WebRtc> rtc;
  std::vector<std::string> seen;
};

TEST_F(WebRtcQueue, EventsReachTheCallablesInOrder) {
  addEntry(7, 3);
  // All four events share id 7 and serial 3. They come out in post order within one pass. A
  // Message's text picks the callback: "tcp" goes to onReliable and "udp" to onUnreliable.
  post(7, 3, WebRtc::EventKind::Answer, "v=0\r\n");
  post(7, 3, WebRtc::EventKind::Open, "tcp");
  post(7, 3, WebRtc::EventKind::Message, "tcp", "abc");
  post(7, 3, WebRtc::EventKind::Message, "udp", "xy");
  pass();
  EXPECT_EQ(seen, (std::vector<std::string>{"answer 7 v=0\r\n", "open 7 tcp 127.0.0.1:5000", "tcp 7 abc", "udp 7 xy"}));
  EXPECT_TRUE(rtc->queue.empty());
  // Every wake byte was drained: the next poll times out.
  std::vector<pollfd> fds;
  rtc->collectPoll(fds);
  // A zero timeout returning 0 shows that handlePoll read every wake byte the four posts wrote.
  // Otherwise the next loop pass would wake for nothing.
  EXPECT_EQ(::poll(fds.data(), fds.size(), 0), 0);
}

TEST_F(WebRtcQueue, EventsOfAnotherSerialOrIdAreDropped) {
  // Delivery needs both an existing entry for the id and a matching serial. Serial 2 is stale for
  // entry 7, and id 8 has no entry, so only "new" gets through.
  addEntry(7, 3);
  post(7, 2, WebRtc::EventKind::Answer, "old");
  post(8, 3, WebRtc::EventKind::Answer, "other id");
  post(7, 3, WebRtc::EventKind::Answer, "new");
  pass();
  EXPECT_EQ(seen, (std::vector<std::string>{"answer 7 new"}));
}

TEST_F(WebRtcQueue, ClosedRunsOnceAndRemovesTheEntryFirst) {
  addEntry(7, 3);
  addEntry(9, 4);
  bool entryGoneWhenCalled = false;
  // The replacement callback records whether the entry was already erased when onClosed ran. A
  // handler that looked the id up would find nothing.
  rtc->callbacks.onClosed = [&](uint64_t id) {
    entryGoneWhenCalled = rtc->connections.count(id) == 0;
    seen.push_back("closed " + std::to_string(id));
  };
  post(7, 3, WebRtc::EventKind::Closed);  // the channel's close
  post(7, 3, WebRtc::EventKind::Closed);  // and the peer connection's
  post(7, 3, WebRtc::EventKind::Message, "tcp", "late");
  pass();
  // The second Closed and the late Message find no entry for 7 and produce nothing. Entry 9,
  // untouched by these events, stays.
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 7"}));
  EXPECT_TRUE(entryGoneWhenCalled);
  EXPECT_EQ(rtc->connections.count(9), 1u);
}

TEST_F(WebRtcQueue, WithNoConnectionLeftTheRestOfTheBatchIsDiscarded) {
  // Once the last connection is gone, the rest of the batch is thrown away rather than checked
  // event by event, and the queue is left empty.
  addEntry(7, 3);
  post(7, 3, WebRtc::EventKind::Closed);
  post(7, 3, WebRtc::EventKind::Answer, "x");
  pass();
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 7"}));
  EXPECT_TRUE(rtc->queue.empty());
}

TEST_F(WebRtcQueue, OpenStoresTheChannelByLabelAndEventsRefreshActivity) {
  // The entry starts 60 s stale. Handling the Open event alone must bring lastActivity within the
  // last second.
  addEntry(7, 3, nowMillis() - 60000);
  post(7, 3, WebRtc::EventKind::Open, "udp");
  pass();
  EXPECT_GE(rtc->connections[7].lastActivity, nowMillis() - 1000);
  EXPECT_EQ(seen, (std::vector<std::string>{"open 7 udp 127.0.0.1:5000"}));
}

// Library threads post while the main thread handles batches: nothing is
// lost, and each thread's events arrive in the order it posted them.
TEST_F(WebRtcQueue, PostsFromOtherThreadsArriveInOrder) {
  addEntry(1, 1);
  addEntry(2, 2);
  constexpr int kEach = 2000;
  // Index 0 is unused so that ids 1 and 2 index the vector directly. next[id] is the payload
  // number that id should deliver next.
  std::vector<int> next(3, 0);
  bool ordered = true;
  rtc->callbacks.onReliable = [&](uint64_t id, const uint8_t* data, size_t length) {
    // A single out-of-order or missing payload turns ordered false for the rest of the run. The
    // callback runs inside pass, on this thread only.
    ordered = ordered && std::string(data, data + length) == std::to_string(next[id]);
    ++next[id];
  };
  std::vector<std::thread> threads;
  for (uint64_t id = 1; id <= 2; ++id) {
    // Each thread calls post concurrently with the main thread's pass calls. That exercises the
    // queue's locking and its wake writes.
    threads.emplace_back([this, id] {
      for (int i = 0; i < kEach; ++i) post(id, id, WebRtc::EventKind::Message, "tcp", std::to_string(i));
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((next[1] < kEach || next[2] < kEach) && std::chrono::steady_clock::now() < end) pass(100);
  for (auto& t : threads) t.join();
  EXPECT_EQ(next[1], kEach);
  EXPECT_EQ(next[2], kEach);
  EXPECT_TRUE(ordered);
}

// A client that sends faster than the main thread handles its messages: the
// queue stops at its cap; a datagram beyond it is lost, a stream message
// beyond it closes its connection once, and the next batch starts afresh.
TEST_F(WebRtcQueue, AFloodOfMessagesStopsAtTheQueueCap) {
  addEntry(7, 3);
  addEntry(8, 4);
  size_t datagrams = 0;
  size_t streamBytes = 0;
  rtc->callbacks.onUnreliable = [&](uint64_t, const uint8_t*, size_t) { ++datagrams; };
  rtc->callbacks.onReliable = [&](uint64_t, const uint8_t*, size_t length) { streamBytes += length; };
  // A size of 256 KiB makes the cap be reached after few messages.
  const size_t size = 256 * 1024;
  auto message = [&](uint64_t id, uint64_t serial, const char* label) {
    WebRtc::Event event;
    event.id = id;
    event.serial = serial;
    event.kind = WebRtc::EventKind::Message;
    event.text = label;
    event.data.assign(size, std::byte{'x'});
    rtc->post(std::move(event));
  };
  // Each queued message costs its payload plus a fixed per-event charge. fit is how many of these
  // 256 KiB datagrams the byte cap holds before the next is refused.
  const size_t fit = WebRtc::kMaxQueuedMessageBytes / (size + WebRtc::kQueuedEventBytes);
  for (size_t i = 0; i < fit; ++i) message(8, 4, "udp");
  message(8, 4, "udp");  // lost
  message(7, 3, "tcp");  // closes 7
  message(7, 3, "tcp");  // nothing more
  // fit datagrams plus one extra entry. The over-cap "tcp" message adds only what later produces
  // "closed 7", and the second "tcp" message adds nothing.
  EXPECT_EQ(rtc->queue.size(), fit + 1);
  pass();
  EXPECT_EQ(datagrams, fit);
  EXPECT_EQ(streamBytes, 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 7"}));
  EXPECT_EQ(rtc->connections.count(7), 0u);
  // The first pass emptied the queue, so the byte count starts again from zero and a new datagram
  // is accepted.
  message(8, 4, "udp");
  pass();
  EXPECT_EQ(datagrams, fit + 1);
}

TEST_F(WebRtcQueue, ExpireDropsQuietEntriesThatAreNotAlive) {
  const int64_t now = nowMillis();
  addEntry(1, 1, now - 20000);  // not quiet long enough
  addEntry(2, 2, now - 31000);  // quiet, not alive: goes
  addEntry(3, 3, now - 31000);  // quiet, but alive: stays
  std::vector<uint64_t> asked;
  // Entries quiet for longer than 30000 ms are passed to the callable. A true result means still
  // alive and keeps the entry. Entry 1, quiet for only 20 s, is never asked.
  rtc->expire(30000, [&](uint64_t id) {
    asked.push_back(id);
    return id == 3;
  });
  EXPECT_EQ(asked, (std::vector<uint64_t>{2, 3}));
  // An expired entry goes through onClosed, unlike close(), which drops an entry silently.
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 2"}));
  EXPECT_EQ(rtc->connections.count(1), 1u);
  EXPECT_EQ(rtc->connections.count(2), 0u);
  EXPECT_EQ(rtc->connections.count(3), 1u);
}

TEST_F(WebRtcQueue, CloseDropsWithoutOnClosedAndSendsNeedAnOpenChannel) {
  addEntry(7, 3);
  const uint8_t bytes[] = {1, 2, 3};
  // Sends look up the entry and then the channel stored under its label by an Open event. They
  // return false when either is missing, without queueing anything.
  EXPECT_FALSE(rtc->sendReliable(7, bytes, sizeof bytes));    // no "tcp" channel yet
  EXPECT_FALSE(rtc->sendUnreliable(7, bytes, sizeof bytes));  // no "udp" channel yet
  EXPECT_FALSE(rtc->sendReliable(8, bytes, sizeof bytes));    // no entry
  // With no channel the buffered amount reads 0 rather than failing.
  EXPECT_EQ(rtc->bufferedAmount(7), 0u);
  rtc->close(7);
  // A second close of an id already gone has no effect.
  rtc->close(7);
  EXPECT_TRUE(rtc->connections.empty());
  EXPECT_TRUE(seen.empty());
}

TEST_F(WebRtcQueue, ABadOfferLeavesNoEntry) {
  // Text that is not SDP, and SDP without a media section, are both rejected before an entry is
  // stored.
  rtc->offer(5, "hello");
  rtc->offer(6, "v=0\r\ns=-\r\n");
  EXPECT_TRUE(rtc->connections.empty());
}

TEST_F(WebRtcQueue, AnOfferIsAnsweredWithTheAnnouncedAddress) {
  rtc->announcedAddress = "203.0.113.9";
  // A real offer goes through the data-channel layer. Its answer is posted from a library thread,
  // so the loop below polls up to 50 times, 100 ms each.
  rtc->offer(5, kOffer);
  ASSERT_EQ(rtc->connections.count(5), 1u);
  for (int i = 0; i < 50 && seen.empty(); ++i) pass(100);
  ASSERT_EQ(seen.size(), 1u);
  const std::string& answer = seen[0];
  // rfind at position 0 returning 0 means the recorded line starts with this prefix.
  EXPECT_EQ(answer.rfind("answer 5 v=0\r\n", 0), 0u) << answer;
  // The offer said actpass. The answer's passive role is checked here, together with the rewritten
  // host address.
  EXPECT_NE(answer.find("a=setup:passive\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(" 203.0.113.9 "), std::string::npos) << answer;
  EXPECT_NE(answer.find(" typ host"), std::string::npos) << answer;
}

TEST_F(WebRtcQueue, ASecondOfferUnderTheSameIdReplacesTheFirst) {
  rtc->offer(5, kOffer);
  // at() throws if the offer stored no entry, so both lookups also prove the entry exists.
  const uint64_t first = rtc->connections.at(5).serial;
  rtc->offer(5, kOffer);
  const uint64_t second = rtc->connections.at(5).serial;
  // Replacing a connection gives it a higher serial. The first peer's late events then carry the
  // old serial and are dropped.
  EXPECT_GT(second, first);
  for (int i = 0; i < 50 && seen.empty(); ++i) pass(100);
  // An extra pass after the first answer gives a late answer from the replaced peer time to show
  // up, in which case seen would hold two lines.
  pass(200);
  ASSERT_EQ(seen.size(), 1u) << "only the second connection's answer counts";
  EXPECT_EQ(seen[0].rfind("answer 5 ", 0), 0u);
  EXPECT_EQ(rtc->connections.size(), 1u);
}

TEST_F(WebRtcQueue, OffersStopAtTheConnectionCap) {
  // The table is filled to kMaxConnections with entries made by hand, none of them with a peer.
  for (uint64_t id = 1; id <= WebRtc::kMaxConnections; ++id) addEntry(id, id);
  rtc->offer(5000, kOffer);
  EXPECT_EQ(rtc->connections.count(5000), 0u);
  // A new offer under a held id replaces its connection: still answered.
  rtc->offer(1, kOffer);
  EXPECT_EQ(rtc->connections.size(), WebRtc::kMaxConnections);
  // A hand-made entry has no peer, so a non-null peer proves the offer under id 1 made a real
  // connection despite the full table.
  EXPECT_TRUE(rtc->connections.at(1).peer != nullptr);
}

// ---- The server's side ------------------------------------------------------

TEST(WebRtcServer, ClientAddressFromTheLayersText) {
  // The port is cut off and IPv6 brackets are removed. An empty or missing host gives "?".
  const std::pair<std::string, std::string> cases[] = {
      {"198.51.100.7:50000", "198.51.100.7"},
      {"[2001:db8::1]:50000", "2001:db8::1"},
      {"198.51.100.7", "198.51.100.7"},
      {"", "?"},
      {":50000", "?"},
      {"[]:1", "?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rtcClientAddress(in), out) << in;
}

TEST(WebRtcServer, AnswerDatagram) {
  // Four 0xFF bytes, then "rtcanswer" and a newline, then JSON with "id" before "sdp" and the CR
  // LF escaped as JSON text.
  EXPECT_EQ(rtcAnswerDatagram(42, "v=0\r\n"),
            std::string("\xFF\xFF\xFF\xFFrtcanswer\n{\"id\":42,\"sdp\":\"v=0\\r\\n\"}"));
}

class WebRtcInServer : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    // The server's own callbacks are installed, so events from this transport reach the routing
    // code under test.
    server.webRtc = std::make_unique<WebRtc>(webRtcCallbacks(server));
    ASSERT_TRUE(server.webRtc->start(0, ""));
    // As a poll source, the transport is drained by the server's loop, which pumpUntil drives.
    server.pollSources.push_back(server.webRtc.get());
    server.queryTrusted = [](const net::Endpoint& e) { return e.isLoopback(); };
    ASSERT_NE(master.port(), 0);
    // Answers the server sends to masterEndpoint land in the UdpPeer, where the tests read them.
    net::parseEndpoint("127.0.0.1", master.port(), masterEndpoint);
  }
  void offer(const std::string& value, const Peer& peer) { rtcOfferQuery(server, peer, "rtcoffer", value); }
  Peer masterPeer() const {
    Peer peer;
    peer.endpoint = masterEndpoint;
    return peer;
  }
  // An empty from and an id of 0 leave that key out of the JSON, which lets tests build offers
  // lacking either.
  std::string offerJson(const std::string& from, int64_t id) const {
    Json value(Json::Object);
    value["sdp"] = Json(std::string(kOffer));
    if (!from.empty()) value["from"] = Json(from);
    if (id != 0) value["id"] = Json(id);
    return value.dump();
  }
  // A web session with a socket of its own (the other end is `other`).
  Session& webSession(int& other) {
    int pair[2];
    // One end of the pair serves as the session's socket. The test must close `other`.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    other = pair[1];
    auto* session = new Session();
    session->id = server.nextSessionId++;
    session->socket = pair[0];
    session->web = true;
    // The handshake is marked done so the session takes WebSocket frames, such as the channel-two
    // answer.
    session->webSocket.handshakeDone = true;
    server.addSession(session);
    return *session;
  }

  testclient::UdpPeer master;
  net::Endpoint masterEndpoint;
};

TEST_F(WebRtcInServer, OffersFromUntrustedOrSessionCarriersOrMalformedAreIgnored) {
  Peer stranger;
  net::parseEndpoint("198.51.100.7", 27010, stranger.endpoint);
  // Each offer below breaks one rule: an untrusted endpoint, a carrier that is a session or an RTC
  // connection, the wrong query name, or malformed JSON or sdp.
  offer(offerJson("a", 1), stranger);
  int other = -1;
  Session& session = webSession(other);
  Peer viaSession = masterPeer();
  viaSession.session = &session;
  offer(offerJson("a", 1), viaSession);
  Peer viaRtc = masterPeer();
  viaRtc.rtcId = kFirstRtcId + 5;
  offer(offerJson("a", 1), viaRtc);
  rtcOfferQuery(server, masterPeer(), "rtcoffers", offerJson("a", 1));
  for (const char* bad : {"not json", "[]", "{}", "{\"sdp\":5}"}) offer(bad, masterPeer());
  // No refused offer uses up a connection id, and none leaves an offer, an address or a connection
  // behind.
  EXPECT_EQ(server.nextRtcId, kFirstRtcId);
  EXPECT_TRUE(server.rtcOffers.empty());
  EXPECT_TRUE(server.webRtc->connections.empty());
  ::close(other);
}

TEST_F(WebRtcInServer, ARelayedOfferIsAnsweredToTheMasterWithItsOwnId) {
  // The offer's own id 77 is what the answer carries back. kFirstRtcId is the server's key for the
  // connection.
  offer(offerJson("198.51.100.7", 77), masterPeer());
  ASSERT_EQ(server.rtcOffers.size(), 1u);
  EXPECT_EQ(server.rtcOffers.begin()->first, kFirstRtcId);
  EXPECT_EQ(server.rtcAddresses.at(kFirstRtcId), "198.51.100.7");
  EXPECT_EQ(server.nextRtcId, kFirstRtcId + 1);

  std::string received;
  // The answer is produced asynchronously by the library, so the server loop is pumped until the
  // master's socket has a datagram.
  pumpUntil([&] { return !(received = master.receive(0)).empty(); });
  const std::string head("\xFF\xFF\xFF\xFFrtcanswer\n");
  ASSERT_EQ(received.compare(0, head.size(), head), 0) << received;
  Json answer;
  ASSERT_TRUE(Json::parse(received.substr(head.size()), answer));
  EXPECT_EQ(answer.members.front().first, "id");
  EXPECT_EQ(answer.get("id").asInt(0), 77);
  EXPECT_EQ(answer.get("sdp").asString("").rfind("v=0\r\n", 0), 0u);
  EXPECT_TRUE(server.rtcOffers.empty()) << "the offer entry goes with its answer";
  // The address entry outlives the answer and counts toward the per-address cap below.
  EXPECT_EQ(server.rtcAddresses.size(), 1u) << "still pending until its \"tcp\" channel opens";
}

TEST_F(WebRtcInServer, AnOfferTheLayerRefusesLeavesNoEntries) {
  Json value(Json::Object);
  value["sdp"] = Json("v=0\r\ns=-\r\n");
  value["from"] = Json("198.51.100.7");
  offer(value.dump(), masterPeer());
  // SDP the layer refuses still uses up an id, which was taken before the layer was asked, but
  // leaves no entries behind.
  EXPECT_EQ(server.nextRtcId, kFirstRtcId + 1);
  EXPECT_TRUE(server.webRtc->connections.empty());
  EXPECT_TRUE(server.rtcOffers.empty());
  EXPECT_TRUE(server.rtcAddresses.empty());
}

TEST_F(WebRtcInServer, AnOfferWithoutFromOrIdIsAnsweredWithIdZero) {
  // Without from no address entry is made. Without an id the offer is answered with 0.
  offer(offerJson("", 0), masterPeer());
  EXPECT_TRUE(server.rtcAddresses.empty());
  ASSERT_EQ(server.rtcOffers.size(), 1u);
  EXPECT_EQ(server.rtcOffers.begin()->second.offerId, 0);
}

TEST_F(WebRtcInServer, PendingOffersPerAddressAreCapped) {
  WebRtc& rtc = *server.webRtc;
  // 31 pending offers of one address, plus one whose connection has gone.
  for (uint64_t i = 0; i < 31; ++i) {
    // These entries get a connection, so they count as pending. Entry +99 below gets only an
    // address.
    rtc.connections[kFirstRtcId + 100 + i].serial = 1000 + i;
    server.rtcAddresses[kFirstRtcId + 100 + i] = "198.51.100.7";
  }
  server.rtcAddresses[kFirstRtcId + 99] = "198.51.100.7";
  // This 32nd offer is accepted; while counting the 31, the address entry whose connection is gone
  // is erased.
  offer(offerJson("198.51.100.7", 1), masterPeer());
  EXPECT_EQ(server.rtcAddresses.count(kFirstRtcId + 99), 0u) << "entries of gone connections are erased";
  EXPECT_EQ(server.nextRtcId, kFirstRtcId + 1);
  // Now 32 are pending: refused, and no connection id is used up.
  offer(offerJson("198.51.100.7", 2), masterPeer());
  // The limit is reached at 32 pending for one address. The refusal comes before an id is taken.
  EXPECT_EQ(server.nextRtcId, kFirstRtcId + 1);
  // Another address is not held up.
  offer(offerJson("198.51.100.8", 3), masterPeer());
  EXPECT_EQ(server.nextRtcId, kFirstRtcId + 2);
}

TEST_F(WebRtcInServer, OffersStopAtTheConnectionCap) {
  // A full connection table refuses the offer before an id is taken or an offer entry is stored.
  for (uint64_t id = 1; id <= WebRtc::kMaxConnections; ++id) server.webRtc->connections[id].serial = id;
  offer(offerJson("", 1), masterPeer());
  EXPECT_EQ(server.nextRtcId, kFirstRtcId);
  EXPECT_TRUE(server.rtcOffers.empty());
}

TEST_F(WebRtcInServer, AWebSocketSessionsAnswerGoesOutOnChannelTwo) {
  int other = -1;
  Session& session = webSession(other);
  // The answer goes to a WebSocket session whose id matches.
  server.webRtc->callbacks.onAnswer(session.id, "v=0\r\n");
  // Frame header 2 bytes, channel byte 1, SDP 5 bytes. The server's frames are unmasked, so no key
  // bytes follow the length.
  ASSERT_EQ(session.output.size(), 2u + 1u + 5u);
  EXPECT_EQ(session.output[0], 0x82);  // FIN, binary
  EXPECT_EQ(session.output[1], 6);     // channel byte and the text
  EXPECT_EQ(session.output[2], kWsChannelSignal);
  EXPECT_EQ(std::string(session.output.begin() + 3, session.output.end()), "v=0\r\n");
  // No relay entry and no session: dropped.
  server.webRtc->callbacks.onAnswer(session.id + 1000, "v=0\r\n");
  ::close(other);
}

TEST_F(WebRtcInServer, ChannelEventsOfAWebSocketSession) {
  int other = -1;
  Session& session = webSession(other);
  // A pending in-flight entry and a seen datagram ack are set so the "udp" open can be seen
  // resetting both.
  session.inFlight.push_back({1, 1});
  session.datagramAckSeen = true;
  WebRtc::Callbacks& cb = server.webRtc->callbacks;
  cb.onOpen(session.id, "udp", "127.0.0.1:5000");
  EXPECT_TRUE(session.inFlight.empty());
  EXPECT_FALSE(session.datagramAckSeen);
  // A "tcp" channel under a session id makes no session; its bytes go nowhere.
  const size_t before = server.sessions.size();
  cb.onOpen(session.id, "tcp", "127.0.0.1:5000");
  const uint8_t bytes[] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  // The bytes are dropped rather than parsed into session input.
  cb.onReliable(session.id, bytes, sizeof bytes);
  EXPECT_EQ(server.sessions.size(), before);
  EXPECT_TRUE(session.input.empty());
  // Its connection closing leaves the session on its WebSocket.
  cb.onClosed(session.id);
  // Only the WebRTC side ends. The WebSocket socket and the session remain.
  EXPECT_TRUE(session.live());
  ::close(other);
}

TEST_F(WebRtcInServer, ClosingAWebRtcSessionsConnectionEndsIt) {
  auto* session = new Session();
  session->id = server.nextSessionId++;
  session->rtcId = kFirstRtcId + 3;
  session->web = true;
  server.addSession(session);
  // Offer and address entries under the session's rtcId must be erased together with the session.
  server.rtcOffers[kFirstRtcId + 3] = Server::RtcOffer{};
  server.rtcAddresses[kFirstRtcId + 3] = "x";
  const uint64_t id = session->id;
  server.webRtc->callbacks.onClosed(kFirstRtcId + 3);
  EXPECT_TRUE(closed(id));
  EXPECT_TRUE(server.rtcOffers.empty());
  EXPECT_TRUE(server.rtcAddresses.empty());
}

TEST_F(WebRtcInServer, DatagramsOfABareConnectionMayOnlyBeQueries) {
  std::vector<uint64_t> queriesFrom;
  // The handler records the rtcId of each peer it is handed, to show which datagrams were treated
  // as queries.
  server.queryHandlers.push_back(
      [&](Server&, const Peer& peer, const std::string&, const std::string&) { queriesFrom.push_back(peer.rtcId); });
  // A connectionless query: four 0xFF bytes, then the query name.
  const uint8_t query[] = {0xFF, 0xFF, 0xFF, 0xFF, 'i', 'n', 'f', 'o'};
  // kFirstRtcId + 8 has no session here. Its query still reaches the handlers, with peer.rtcId set
  // to it.
  server.onRtcDatagram(kFirstRtcId + 8, query, sizeof query);
  server.onRtcDatagram(12345, query, sizeof query);  // no such session: dropped
  EXPECT_EQ(queriesFrom, (std::vector<uint64_t>{kFirstRtcId + 8}));
}

TEST(WebRtcStart, OffWithoutAPortSetting) {
  // With no settings behind the server there is no port, so startWebRtc does nothing.
  Server server(nullptr);
  server.startWebRtc();
  EXPECT_FALSE(server.webRtc);
  // No query handler and no poll source are added, so a server without WebRTC never answers
  // "rtcoffer".
  EXPECT_TRUE(server.queryHandlers.empty());
  EXPECT_TRUE(server.pollSources.empty());
}

}  // namespace
