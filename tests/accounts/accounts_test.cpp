// The accounts object in the running core: address bans, the player's
// last-seen time at a disconnection, the once-a-second save of the online
// accounts, and the login guard over a real connection.
#include "accounts/accounts.h"

#include "foundation/clock.h"
#include "foundation/json.h"
#include "tests/client/server_fixture.h"
#include "tests/server/loopback.h"

#include <string>
#include <vector>

namespace {

using testing_loopback::Client;
using testing_loopback::Frame;
using testing_loopback::frames;
using testing_loopback::LoopbackServer;

class AccountsInTheCore : public ServerFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(AccountsInTheCore, BansLastSeenAndTickSave) {
  User& user = addUser("deniz");
  database.meta["ipBans"]["203.0.113.9"] = true;
  EXPECT_TRUE(server->isAddressBanned("203.0.113.9"));
  EXPECT_FALSE(server->isAddressBanned("203.0.113.1"));

  Session& s = addSession(user.id);
  user.lastSeenAt = 0;
  server->disconnect(s, "test");
  EXPECT_LE(nowSeconds() - user.lastSeenAt, 1);

  Session& app = addSession(user.id);
  app.gameApp = true;
  user.lastSeenAt = 5;
  server->disconnect(app, "test");
  EXPECT_EQ(user.lastSeenAt, 5);  // a game-app connection is not the player leaving

  const int64_t deletedId = user.id;
  Session& orphan = addSession(deletedId + 1000);  // account gone: no crash
  server->disconnect(orphan, "test");
  EXPECT_EQ(server->resumeTable.count(orphan.number), 1u);
  server->lastTick = 0;
  server->tick();
  accounts().saveTick(nowMillis());  // offers online users to the save; must not fail without sessions
}

class Guard : public LoopbackServer {
 protected:
  Database database;
  Accounts accounts{server, database};
};

// A guarded handler answers "not logged in" under its own command and the
// connection closes once the reply is written.
TEST_F(Guard, CommandBeforeLoginIsRefusedAndClosed) {
  bool reached = false;
  server.addCommand(5000, {}, [&](Server&, Session& session, const Message& m) {
    if (accounts.requireUser(session, m) == nullptr) return;
    reached = true;
  });
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const uint64_t id = session->id;
  client.receive(kFrameHeaderBytes + 8);
  ASSERT_TRUE(client.sendBytes(testing_loopback::frame(5000, kTypeJson, "{}")));
  ASSERT_TRUE(pumpUntil([&] { return closed(id); }));
  EXPECT_FALSE(reached);
  const std::vector<Frame> got = frames(client.receive(1 << 16, 1000));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, 5000);
  EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()),
            "{\"status\":\"error\",\"error\":\"not logged in\"}");
}

}  // namespace
