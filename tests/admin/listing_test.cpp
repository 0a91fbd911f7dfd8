// The listing's part in the version gate: which senders may set the game's
// minimum client version through an "info" message, and when that is logged.
#include "admin/listing.h"
#include "foundation/endpoint.h"
#include "tests/accounts/server_fixture.h"

#include <string>

namespace {

net::Endpoint endpoint(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

class ListingMinimum : public ServerFixture {
 protected:
  void SetUp() override {
    start("master-server=127.0.0.1:27010, [::1]:5000\n");
    listing = std::make_unique<Listing>(*server);
  }
  void TearDown() override {
    listing.reset();
    ServerFixture::TearDown();
  }

  // One master-protocol datagram as the game UDP port hands it on; returns
  // what was logged meanwhile.
  std::string receive(const std::string& text, const Peer& peer) {
    const std::string bytes = std::string("\xff\xff\xff\xff", 4) + text;
    testing::internal::CaptureStdout();
    server->onDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), peer);
    return testing::internal::GetCapturedStdout();
  }
  static Peer udpPeer(const net::Endpoint& from) {
    Peer peer;
    peer.endpoint = from;
    return peer;
  }

  std::unique_ptr<Listing> listing;
  const net::Endpoint master = endpoint("127.0.0.1", 27010).mapped();
};

TEST_F(ListingMinimum, OnlyAPlainDatagramFromAMasterSetsIt) {
  Session& session = addSession();
  struct Case {
    const char* what;
    Peer peer;
    bool sets;
  };
  Peer viaSession = udpPeer(master);
  viaSession.session = &session;
  Peer viaStream = udpPeer(master);
  viaStream.streamSession = &session;
  Peer viaRtc = udpPeer(master);
  viaRtc.rtcId = 7;
  const Case cases[] = {
      {"the master, as the dual-stack socket reports it", udpPeer(master), true},
      {"the master's IPv4 form", udpPeer(endpoint("127.0.0.1", 27010)), true},
      {"the IPv6 master", udpPeer(endpoint("::1", 5000)), true},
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
  }
}

// An entry without a port is a master on 27010; an IPv6 address written
// without brackets is one host, so its last group is no port.
class ListingEntries : public ListingMinimum {
 protected:
  void SetUp() override {
    start("master-server=2001:db8::1:5000, 10.0.0.1\n");
    listing = std::make_unique<Listing>(*server);
  }
};

TEST_F(ListingEntries, AnEntryWithoutAPortIsTheMasterOnTheDefaultPort) {
  const struct {
    const char* what;
    net::Endpoint from;
    bool sets;
  } cases[] = {
      {"the bare IPv6 master on the default port", endpoint("2001:db8::1:5000", 27010), true},
      {"its last group read as a port", endpoint("2001:db8::1", 5000), false},
      {"the IPv4 master on the default port", endpoint("10.0.0.1", 27010).mapped(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->minimumVersion.clear();
    receive("info\n{\"minimum\":\"2.0\"}", udpPeer(c.from));
    EXPECT_EQ(server->minimumVersion, c.sets ? "2.0" : "");
  }
}

TEST_F(ListingMinimum, LogsEachChangeOnce) {
  const Peer peer = udpPeer(master);
  struct Step {
    const char* body;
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
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    const std::string log = receive(std::string("info\n") + step.body, peer);
    EXPECT_EQ(server->minimumVersion, step.minimum);
    if (step.logged == nullptr) {
      EXPECT_EQ(log.find("minimum version"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(std::string("[INFO] the game's minimum version: ") + step.logged + "\n"), std::string::npos)
          << log;
    }
  }
}

TEST_F(ListingMinimum, OtherTypesLeaveItAlone) {
  server->minimumVersion = "1.0";
  for (const char* text : {"challenge\n{\"minimum\":\"9.9\"}", "infox\n{\"minimum\":\"9.9\"}",
                           "Info\n{\"minimum\":\"9.9\"}", "heartbeat\n{\"minimum\":\"9.9\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(receive(text, udpPeer(master)), "");
    EXPECT_EQ(server->minimumVersion, "1.0");
  }
}

TEST_F(ListingMinimum, MastersFollowTheSetting) {
  const Peer peer = udpPeer(master);
  ASSERT_TRUE(server->queryTrusted);
  EXPECT_TRUE(server->queryTrusted(peer.endpoint));
  // A master named by a host name is not trusted until names are resolved.
  settings.config["server"]["masterServer"] = "localhost:27010";
  EXPECT_FALSE(server->queryTrusted(peer.endpoint));
  receive(R"(info
{"minimum":"4.0"})",
          peer);
  EXPECT_EQ(server->minimumVersion, "");
}

}  // namespace
