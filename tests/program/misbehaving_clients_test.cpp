// Clients that misbehave, against the running program: commands sent after
// the server decided to close the connection are not run, and one address
// flooding the store catalog (command 150) over reconnecting connections is
// refused once its budget is spent, while everyone else is still served.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testclient;

namespace {

const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";

class MisbehavingClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A connection from the source address that got its greeting (and sent
  // nothing yet, so that its own bucket is whole).
  std::unique_ptr<StreamClient> connect(const std::string& source) {
    auto client = std::make_unique<StreamClient>();
    EXPECT_TRUE(client->connect(server.gamePort(), "127.0.0.1", 3000, source));
    EXPECT_TRUE(client->waitGreeting(3000));
    return client;
  }
  // The replies to command 150 the client gets before `wanted` came or the
  // server closed the connection.
  static int catalogReplies(StreamClient& client, int wanted) {
    int replies = 0;
    while (replies < wanted) {
      const auto message = client.next(5000);
      if (!message) break;
      if (message->command == 150) ++replies;
    }
    return replies;
  }
  static Json signUp(const std::string& name) {
    Json request(Json::Object);
    request["username"] = name;
    return request;
  }

  ServerProcess server;
};

// A guarded command before login closes the connection; the sign-up behind
// it in the same write is not run, and the refusal is logged once.
TEST_F(MisbehavingClients, CommandsAfterTheDecisionToCloseAreNotRun) {
  StreamClient client;
  ASSERT_TRUE(client.open(server.gamePort()));
  Bytes both = encodeJsonFrame(6016, Json(Json::Object));
  const Bytes second = encodeJsonFrame(101, signUp("afterclosing1"));
  both.insert(both.end(), second.begin(), second.end());
  for (int i = 0; i < 20; ++i) both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client.sendRaw(both));
  const auto refused = client.waitFor(6016, 5000);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->json.dump(), R"({"status":"error","error":"not logged in"})");
  EXPECT_TRUE(client.waitClosed(5000));
  EXPECT_FALSE(client.waitFor(101, 0));

  // The name is still free: no account was made on the closing connection.
  StreamClient other;
  ASSERT_TRUE(other.open(server.gamePort()));
  ASSERT_TRUE(other.sendJson(101, signUp("afterclosing1")));
  const auto created = other.waitFor(101, 5000);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->json.get("status").asString(""), "ok") << created->text();
  const std::string log = server.log();
  size_t warnings = 0;
  for (size_t at = log.find("before login, closing"); at != std::string::npos;
       at = log.find("before login, closing", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_EQ(log.find("command 101", log.find("before login, closing")), log.rfind("command 101")) << log;
}

// Four connections from one address ask for 120 catalogs each at once: each
// connection's own bucket allows that, but the address's budget before login
// does not, so the flood is cut off and its connections closed. A player of
// that address who logged in before, and a sign-up from another address,
// are answered meanwhile.
TEST_F(MisbehavingClients, CatalogFloodFromOneAddressIsRefusedOthersAreServed) {
  const std::string flooder = "127.0.0.5";
  StreamClient player;
  ASSERT_TRUE(player.open(server.gamePort(), 0, 3000, flooder));
  ASSERT_TRUE(player.sendJson(101, signUp("floodneighbour")));
  const auto joined = player.waitFor(101, 5000);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->json.get("status").asString(""), "ok") << joined->text();

  constexpr int kConnections = 4;
  constexpr int kRequests = 120;
  Bytes requests;
  for (int i = 0; i < kRequests; ++i) {
    const Bytes f = encodeJsonFrame(150, Json(Json::Object));
    requests.insert(requests.end(), f.begin(), f.end());
  }
  std::vector<std::unique_ptr<StreamClient>> flood;
  for (int i = 0; i < kConnections; ++i) flood.push_back(connect(flooder));
  for (auto& client : flood) ASSERT_TRUE(client->sendRaw(requests));

  StreamClient stranger;
  ASSERT_TRUE(stranger.open(server.gamePort(), 0, 3000, "127.0.0.6"));
  ASSERT_TRUE(stranger.sendJson(101, signUp("floodstranger")));
  const auto created = stranger.waitFor(101, 10000);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->json.get("status").asString(""), "ok") << created->text();

  int served = 0;
  int closed = 0;
  for (auto& client : flood) {
    served += catalogReplies(*client, kRequests);
    if (client->waitClosed(5000)) ++closed;
  }
  EXPECT_LT(served, kConnections * kRequests);
  EXPECT_GT(closed, 0);
  EXPECT_TRUE(server.waitForLog("messages a second from its address before login", 3000)) << server.log();

  // The logged-in player of that address keeps its own bucket.
  Bytes fewer(requests.begin(), requests.begin() + static_cast<long>(requests.size() / 2));
  ASSERT_TRUE(player.sendRaw(fewer));
  EXPECT_EQ(catalogReplies(player, kRequests / 2), kRequests / 2);
  EXPECT_FALSE(player.closed());
}

}  // namespace
