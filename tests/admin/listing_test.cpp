// The Listing over a server without a poll loop: the clock is the time
// given to tick, names are resolved by a resolver the test steers, and the
// masters are UDP sockets on loopback that read what the server's UDP socket
// sends them. Queries reach the listing the way the game's UDP port hands
// them on (Server::onDatagram).
#include "admin/listing.h"
#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "tests/client/server_fixture.h"
#include "tests/client/udp_peer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testclient::UdpPeer;

namespace {

const std::string kPrefix("\xff\xff\xff\xff", 4);

net::Endpoint endpoint(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

// Stands in for the system resolver. A name answers with the addresses the
// test gave it (on the port asked for); an address text answers with itself;
// anything else is not found. While held, every call waits for release().
// Its state is shared with the resolver threads, which may outlive the test.
class FakeResolver {
 public:
  Listing::Resolver function() const {
    return [state = state_](const std::string& host, uint16_t port) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->calls.push_back(host + " " + std::to_string(port));
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return !state->held; });
      std::vector<net::Endpoint> out;
      const auto named = state->names.find(host);
      if (named != state->names.end()) {
        for (const std::string& ip : named->second) {
          net::Endpoint e;
          if (net::parseEndpoint(ip, port, e)) out.push_back(e);
        }
        return out;
      }
      net::Endpoint literal;
      if (net::parseEndpoint(host, port, literal)) out.push_back(literal);
      return out;
    };
  }
  void name(const std::string& host, std::vector<std::string> ips) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->names[host] = std::move(ips);
  }
  void forget(const std::string& host) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->names.erase(host);
  }
  void hold() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held = false;
    state_->changed.notify_all();
  }
  // Every call so far ("host port"), once there are at least n of them (or
  // after a few seconds).
  std::vector<std::string> calls(size_t n = 0) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state_->calls.size() >= n; });
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<std::string>> names;
    std::vector<std::string> calls;
    bool held = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ListingTest : public ServerFixture {
 protected:
  void SetUp() override {
    start("server-name=Test Pitch\n");
    server->udpSocket = openListenSocket(SOCK_DGRAM, 0);
    ASSERT_NE(server->udpSocket, kNoSocket);
    server->gamePort = 1433;
    listing = std::make_unique<Listing>(*server, resolver.function());
  }
  void TearDown() override {
    resolver.release();
    settle();
    listing.reset();
    closeSocket(server->udpSocket);
    ServerFixture::TearDown();
  }

  void setMasters(const std::string& text) { settings.config["server"]["masterServer"] = text; }
  static std::string at(const UdpPeer& master) { return "127.0.0.1:" + std::to_string(master.port()); }
  static net::Endpoint from(const UdpPeer& master) { return endpoint("127.0.0.1", master.port()).mapped(); }

  // Waits until no resolution runs any more.
  void settle() {
    for (int i = 0; i < 500 && listing && listing->resolving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(listing && listing->resolving());
  }
  // One tick; returns what it logged.
  std::string tick(int64_t nowSec) {
    testing::internal::CaptureStdout();
    listing->tick(nowSec);
    return testing::internal::GetCapturedStdout();
  }
  // A tick that starts resolutions, and their end. The resolver waits
  // until the tick is over, so a broadcast of that tick never races with
  // the results.
  std::string tickAndSettle(int64_t nowSec) {
    resolver.hold();
    const std::string log = tick(nowSec);
    resolver.release();
    settle();
    return log;
  }
  bool trusted(const net::Endpoint& sender) const { return server->queryTrusted && server->queryTrusted(sender); }

  // One listing datagram as the game's UDP port hands it on; returns what
  // was logged meanwhile.
  std::string receive(const std::string& text, const Peer& peer) {
    const std::string bytes = kPrefix + text;
    testing::internal::CaptureStdout();
    server->onDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), peer);
    return testing::internal::GetCapturedStdout();
  }
  static Peer udpPeer(const net::Endpoint& sender) {
    Peer peer;
    peer.endpoint = sender;
    return peer;
  }
  static std::string heartbeat(const std::string& body) { return kPrefix + "heartbeat\n" + body; }

  FakeResolver resolver;
  std::unique_ptr<Listing> listing;
};

TEST_F(ListingTest, EntriesAreResolvedAsWritten) {
  setMasters(" m1 ,[::1]:5000,,m2:7,[,:5");
  const std::string log = tickAndSettle(1000);
  std::vector<std::string> calls = resolver.calls(3);
  std::sort(calls.begin(), calls.end());  // the threads run in any order
  EXPECT_EQ(calls, (std::vector<std::string>{"::1 5000", "m1 27010", "m2 7"}));
  EXPECT_EQ(log, "");
  // The failures are logged by the next tick, one line per master.
  const std::string warned = tick(1001);
  for (const char* host : {"m1", "m2:7", "[", ":5"})
    EXPECT_NE(warned.find(std::string("[WARN] master server ") + host + ": address not found\n"), std::string::npos)
        << host << "\n"
        << warned;
  EXPECT_EQ(warned.find("[::1]:5000"), std::string::npos) << warned;
  EXPECT_TRUE(trusted(endpoint("::1", 5000)));
}

TEST_F(ListingTest, NoMastersWithoutAListOfThem) {
  UdpPeer stranger;
  for (const Json& setting : {Json(""), Json(" , \t,"), Json(true), Json(Json::Object), Json()}) {
    SCOPED_TRACE(setting.dump());
    settings.config["server"]["masterServer"] = setting;
    EXPECT_EQ(tickAndSettle(1000), "");
    EXPECT_TRUE(resolver.calls().empty());
    EXPECT_EQ(receive("challenge\n{\"challenge\":7}", udpPeer(from(stranger))), "");
    receive("info\n{\"t\":4,\"minimum\":\"9.9\"}", udpPeer(from(stranger)));
    EXPECT_EQ(stranger.receive(1000), kPrefix + R"(info
{"t":4,"name":"Test Pitch","players":0})");
    EXPECT_EQ(stranger.receive(50), "");
    EXPECT_EQ(server->minimumVersion, "");
  }
}

TEST_F(ListingTest, ResolvedAtOnceThenEvery300SecondsNeverTwiceAtATime) {
  UdpPeer master;
  setMasters(at(master));
  resolver.hold();
  tick(1000);
  EXPECT_EQ(resolver.calls(1).size(), 1u);
  EXPECT_TRUE(listing->resolving());
  tick(1300);  // due, but the first still runs
  tick(1400);
  resolver.release();
  settle();
  EXPECT_EQ(resolver.calls().size(), 1u);
  EXPECT_TRUE(trusted(from(master)));

  tickAndSettle(1401);  // counted from the start of the first
  EXPECT_EQ(resolver.calls().size(), 2u);
  tickAndSettle(1700);
  EXPECT_EQ(resolver.calls().size(), 2u);
  // While a new resolution runs, the address found before stays in use.
  resolver.hold();
  tick(1701);
  EXPECT_EQ(resolver.calls(3).size(), 3u);
  EXPECT_TRUE(trusted(from(master)));
  resolver.release();
  settle();
  EXPECT_TRUE(trusted(from(master)));
}

TEST_F(ListingTest, AFailedResolutionWarnsEachTimeAndEndsHeartbeatsAndTrust) {
  UdpPeer master;
  resolver.name("master.test", {"127.0.0.1"});
  setMasters("master.test:" + std::to_string(master.port()));
  tickAndSettle(1000);  // the first broadcast finds nobody resolved
  EXPECT_EQ(master.receive(50), "");
  tick(1010);
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
  EXPECT_TRUE(trusted(from(master)));

  resolver.forget("master.test");
  const std::string warning =
      "[WARN] master server master.test:" + std::to_string(master.port()) + ": address not found\n";
  for (const int64_t attempt : {1300, 1600}) {
    SCOPED_TRACE(attempt);
    // The broadcast of this tick leaves while the name is looked up: the
    // address found before is still in use, not after a failure.
    EXPECT_EQ(tickAndSettle(attempt), "");
    EXPECT_EQ(master.receive(attempt == 1300 ? 1000 : 50),
              attempt == 1300 ? heartbeat(R"({"port":1433,"webPort":0,"challenge":0})") : "");
    const std::string log = tick(attempt + 21);  // logs the failure, broadcasts
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_FALSE(trusted(from(master)));
    EXPECT_EQ(master.receive(50), "");
    EXPECT_EQ(tick(attempt + 22), "") << "one line per failed attempt";
  }

  resolver.name("master.test", {"127.0.0.1"});
  EXPECT_EQ(tickAndSettle(1900), "");
  EXPECT_EQ(tick(1921), "");
  EXPECT_TRUE(trusted(from(master)));
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
}

TEST_F(ListingTest, IPv4IsPreferred) {
  UdpPeer master;
  resolver.name("dual.test", {"::1", "127.0.0.1"});
  setMasters("dual.test:" + std::to_string(master.port()));
  tickAndSettle(1000);
  EXPECT_TRUE(trusted(from(master)));
  EXPECT_FALSE(trusted(endpoint("::1", master.port())));
  tick(1010);
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
}

TEST_F(ListingTest, AChangedSettingReplacesTheMastersAtTheNextTick) {
  UdpPeer first;
  UdpPeer second;
  setMasters(at(first));
  tickAndSettle(1000);
  receive("challenge\n{\"challenge\":7}", udpPeer(from(first)));
  EXPECT_EQ(first.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":7})"));

  setMasters(at(second) + "," + at(first));
  EXPECT_TRUE(trusted(from(first))) << "the setting is read by the tick";
  resolver.hold();  // else a resolution may end before the check below
  tick(1001);
  EXPECT_FALSE(trusted(from(first))) << "new masters start unresolved";
  resolver.release();
  settle();
  EXPECT_TRUE(trusted(from(first)));
  EXPECT_TRUE(trusted(from(second)));
  EXPECT_EQ(first.receive(50), "") << "nothing is sent for a change";
  tick(1010);
  EXPECT_EQ(second.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
  EXPECT_EQ(first.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"))
      << "a new master's challenge starts at 0";

  setMasters(at(second));
  tickAndSettle(1011);
  EXPECT_FALSE(trusted(from(first)));
  EXPECT_TRUE(trusted(from(second)));
}

TEST_F(ListingTest, AnEntryWrittenTwiceGetsTwoHeartbeats) {
  UdpPeer master;
  setMasters(at(master) + ", " + at(master));
  tickAndSettle(1000);
  EXPECT_EQ(resolver.calls(2).size(), 2u);
  // A challenge goes to the first of the two.
  receive("challenge\n{\"challenge\":7}", udpPeer(from(master)));
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":7})"));
  tick(1010);
  EXPECT_EQ(master.receiveAll(200),
            (std::vector<std::string>{heartbeat(R"({"port":1433,"webPort":0,"challenge":7})"),
                                      heartbeat(R"({"port":1433,"webPort":0,"challenge":0})")}));
  listing->bye();
  EXPECT_EQ(master.receiveAll(200), (std::vector<std::string>{kPrefix + R"(bye
{"port":1433,"webPort":0,"challenge":7})",
                                                              kPrefix + R"(bye
{"port":1433,"webPort":0,"challenge":0})"}));
}

TEST_F(ListingTest, AChallengeIsAnsweredAtOnceToThatMasterAlone) {
  UdpPeer master;
  UdpPeer other;
  UdpPeer sameHost;
  setMasters(at(master) + "," + at(other));
  tickAndSettle(1000);
  Session& session = addSession();
  Peer viaSession = udpPeer(from(master));
  viaSession.session = &session;
  Peer viaStream = udpPeer(from(master));
  viaStream.streamSession = &session;

  const struct {
    const char* what;
    Peer peer;
    const char* body;
    const char* answer;  // the heartbeat's body, nullptr for none
  } steps[] = {
      {"a challenge", udpPeer(from(master)), R"({"challenge":7})", R"({"port":1433,"webPort":0,"challenge":7})"},
      {"from the master's host on another port", udpPeer(from(sameHost)), R"({"challenge":8})", nullptr},
      {"through a session", viaSession, R"({"challenge":8})", nullptr},
      {"through a session's stream", viaStream, R"({"challenge":8})", nullptr},
      {"not JSON", udpPeer(from(master)), R"({"challenge":8)", nullptr},
      {"not an object", udpPeer(from(master)), R"([8])", nullptr},
      {"-1 is unsigned", udpPeer(from(master)), R"({"challenge":-1})",
       R"({"port":1433,"webPort":0,"challenge":4294967295})"},
      {"the low 32 bits", udpPeer(from(master)), R"({"challenge":4294967303})",
       R"({"port":1433,"webPort":0,"challenge":7})"},
      {"no member", udpPeer(from(master)), "", R"({"port":1433,"webPort":0,"challenge":0})"},
      {"again", udpPeer(from(master)), R"({"challenge":"12"})", R"({"port":1433,"webPort":0,"challenge":12})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(receive(std::string("challenge\n") + step.body, step.peer), "");
    EXPECT_EQ(master.receive(step.answer == nullptr ? 50 : 1000),
              step.answer == nullptr ? std::string() : heartbeat(step.answer));
    EXPECT_EQ(other.receive(0), "");
    EXPECT_EQ(sameHost.receive(0), "");
  }
  EXPECT_TRUE(replies(session).empty());

  // Later heartbeats and "bye" carry each master's own challenge.
  tick(1010);
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":12})"));
  EXPECT_EQ(other.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
  listing->bye();
  EXPECT_EQ(master.receive(1000), kPrefix + R"(bye
{"port":1433,"webPort":0,"challenge":12})");
  EXPECT_EQ(other.receive(1000), kPrefix + R"(bye
{"port":1433,"webPort":0,"challenge":0})");
}

TEST_F(ListingTest, HeartbeatsEveryTenSecondsWithTheServersState) {
  UdpPeer master;
  setMasters(at(master));
  tickAndSettle(1000);
  for (const int64_t now : {1001, 1005, 1009}) tick(now);
  EXPECT_EQ(master.receive(50), "");
  tick(1010);
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":0})"));
  // The web address is read at every send; the web port is the one open.
  server->webPort = 8081;
  settings.config["server"]["webUrl"] = "https://play.example";
  tick(1019);
  EXPECT_EQ(master.receive(50), "");
  tick(1020);
  EXPECT_EQ(master.receive(1000),
            heartbeat(R"({"port":1433,"webPort":8081,"webUrl":"https://play.example","challenge":0})"));
  settings.config["server"]["webUrl"] = "";
  tick(1030);
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":8081,"challenge":0})"));
}

// The loop never waits for a name: a resolver that blocks leaves the tick
// hook returning at once and queries answered meanwhile.
TEST_F(ListingTest, ABlockedResolverNeverHoldsTheLoop) {
  UdpPeer master;
  UdpPeer stranger;
  setMasters(at(master));
  resolver.hold();
  server->tick();  // through the hook, on the wall clock
  EXPECT_EQ(resolver.calls(1).size(), 1u);
  for (UdpPeer* asker : {&master, &stranger}) {
    receive("info\n{\"t\":3,\"minimum\":\"2.0\"}", udpPeer(from(*asker)));
    EXPECT_EQ(asker->receive(1000), kPrefix + R"(info
{"t":3,"name":"Test Pitch","players":0})");
  }
  EXPECT_EQ(receive("challenge\n{\"challenge\":7}", udpPeer(from(master))), "");
  EXPECT_EQ(master.receive(50), "") << "not a master until its name is found";
  EXPECT_EQ(server->minimumVersion, "");
  resolver.release();
  settle();
  receive("challenge\n{\"challenge\":7}", udpPeer(from(master)));
  EXPECT_EQ(master.receive(1000), heartbeat(R"({"port":1433,"webPort":0,"challenge":7})"));
}

TEST_F(ListingTest, OnlyAPlainDatagramFromAMasterSetsTheMinimum) {
  setMasters("127.0.0.1:27010, [::1]:5000, 2001:db8::1:5000");
  tickAndSettle(1000);
  Session& session = addSession();
  struct Case {
    const char* what;
    Peer peer;
    bool sets;
  };
  const net::Endpoint master = endpoint("127.0.0.1", 27010).mapped();
  Peer viaSession = udpPeer(master);
  viaSession.session = &session;
  Peer viaStream = udpPeer(master);
  viaStream.streamSession = &session;
  Peer viaRtc = udpPeer(master);
  viaRtc.rtcId = 7;
  const Case cases[] = {
      {"the master, as the dual-stack socket reports it", udpPeer(master), true},
      {"the master's plain IPv4 form", udpPeer(endpoint("127.0.0.1", 27010)), false},
      {"the IPv6 master", udpPeer(endpoint("::1", 5000)), true},
      {"the bare IPv6 master on the default port", udpPeer(endpoint("2001:db8::1:5000", 27010)), true},
      {"its last group read as a port", udpPeer(endpoint("2001:db8::1", 5000)), false},
      {"the master's host on another port", udpPeer(endpoint("127.0.0.1", 27011).mapped()), false},
      {"another host on the master's port", udpPeer(endpoint("127.0.0.2", 27010).mapped()), false},
      {"the IPv6 master's port on another host", udpPeer(endpoint("::2", 5000)), false},
      {"through a session's datagrams", viaSession, false},
      {"through a session's stream", viaStream, false},
      {"over WebRTC", viaRtc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->minimumVersion.clear();
    const std::string log = receive("info\n{\"minimum\":\"1.10\"}", c.peer);
    EXPECT_EQ(server->minimumVersion, c.sets ? "1.10" : "");
    EXPECT_EQ(log.find("the game's minimum version: 1.10") != std::string::npos, c.sets) << log;
    EXPECT_EQ(trusted(c.peer.endpoint), c.sets || c.peer.endpoint == master);
  }
}

TEST_F(ListingTest, TheMinimumIsTakenOnlyAsVersionTextAndLoggedOnChange) {
  UdpPeer master;
  setMasters(at(master));
  tickAndSettle(1000);
  const Peer peer = udpPeer(from(master));
  const std::string kLongest = "1." + std::string(30, '2');
  struct Step {
    std::string body;
    const char* minimum;  // stored afterwards
    const char* logged;   // the line's text, or nullptr for none
  };
  const Step steps[] = {
      {R"({"minimum":"1.2.3","t":5})", "1.2.3", "1.2.3"},
      {R"({"minimum":"1.2.3"})", "1.2.3", nullptr},
      {R"({"t":9})", "1.2.3", nullptr},      // no member: unchanged
      {R"({"minimum":105})", "105", "105"},  // a number reads as its decimal text
      {R"({"minimum":"105"})", "105", nullptr},
      {R"({"minimum":""})", "", "none"},
      {R"({"minimum":null})", "", nullptr},  // any other kind reads as empty
      {R"({"minimum":"2.0"})", "2.0", "2.0"},
      {R"({"minimum":true})", "", "none"},
      {R"(["minimum","3.0"])", "", nullptr},  // not an object: ignored
      {R"({"minimum":"3.0")", "", nullptr},   // not JSON: ignored
      // Anything but digits and dots, or too long, is no version.
      {R"({"minimum":"3.0\n[ERROR] forged"})", "", nullptr},
      {R"({"minimum":"3.0 beta"})", "", nullptr},
      {R"({"minimum":"..."})", "", nullptr},
      {R"({"minimum":-3})", "", nullptr},
      {"{\"minimum\":\"1." + std::string(31, '2') + "\"}", "", nullptr},  // 33 bytes
      {"{\"minimum\":\"1." + std::string(30, '2') + "\"}", kLongest.c_str(), kLongest.c_str()},
      {R"({"minimum":".5."})", ".5.", ".5."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    const std::string log = receive("info\n" + step.body, peer);
    EXPECT_EQ(server->minimumVersion, step.minimum);
    if (step.logged == nullptr) {
      EXPECT_EQ(log.find("minimum version"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(std::string("[INFO] the game's minimum version: ") + step.logged + "\n"), std::string::npos)
          << log;
    }
  }
}

TEST_F(ListingTest, InfoIsAnsweredToAnyoneAndOtherTypesAreIgnored) {
  UdpPeer master;
  UdpPeer stranger;
  setMasters(at(master));
  tickAndSettle(1000);
  addSession(addUser("alice").id);
  receive("info", udpPeer(from(stranger)));
  EXPECT_EQ(stranger.receive(1000), kPrefix + R"(info
{"t":0,"name":"Test Pitch","players":1})");
  server->minimumVersion = "1.0";
  for (const char* text : {"infox\n{\"minimum\":\"9.9\"}", "Info\n{\"minimum\":\"9.9\"}",
                           "heartbeat\n{\"minimum\":\"9.9\"}", "bye\n{}", "info\nnot json"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(receive(text, udpPeer(from(master))), "");
    EXPECT_EQ(master.receive(50), "");
    EXPECT_EQ(server->minimumVersion, "1.0");
  }
}

}  // namespace
