// A player's session across connections, against the running program: an
// account made by sign-up, its counted replies held until acknowledged, the
// connection dropped, and the session taken over on a new connection.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace testclient;

namespace {

constexpr int32_t kCmdLogin = 100;
constexpr int32_t kCmdSignUp = 101;
constexpr int32_t kCmdWins = 6016;  // behind the login guard

struct Account {
  std::string name;
  std::string password;
};

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A new account made on the client's connection, which is then logged
  // in as it; the reply is one counted frame.
  std::optional<Account> signUp(StreamClient& client, const std::string& name) {
    Json request;
    request["username"] = name;
    request["country"] = "tr";
    if (!client.sendJson(kCmdSignUp, request)) return std::nullopt;
    const auto reply = client.waitFor(kCmdSignUp, 5000);
    if (!reply || !reply->isJson || reply->json.get("status").asString("") != "ok") return std::nullopt;
    return Account{reply->json.get("username").asString(""), reply->json.get("password").asString("")};
  }

  static Json loginRequest(const Account& account) {
    Json request;
    request["username"] = account.name;
    request["password"] = account.password;
    return request;
  }

  // The reply to a command that needs a logged-in session.
  static std::string askWins(StreamClient& client) {
    if (!client.sendJson(kCmdWins, Json(Json::Object))) return "<not sent>";
    const auto reply = client.waitFor(kCmdWins, 5000);
    return reply ? reply->text() : "<no reply>";
  }

  // Drops the client's connection and waits until the server has seen it go.
  void drop(StreamClient& client) {
    const size_t from = server.log().size();
    client.close();
    ASSERT_TRUE(server.waitForLog(" disconnected (", 5000, from)) << server.log();
  }

  // Counted frames that arrive within a short while (nothing else is due).
  static std::vector<Message> countedFrames(StreamClient& client) {
    std::vector<Message> out;
    for (Message& m : client.drain(300))
      if (isCounted(m.command)) out.push_back(std::move(m));
    return out;
  }

  ServerProcess server;
};

// Counted replies are held until the client says it has them; a dropped
// connection is taken over by command 10 on a new one, which gets exactly
// the replies not yet acknowledged, with the server's count of what it
// received; what the client acknowledges there is gone for good.
TEST_F(Sessions, ResumeAfterADroppedConnectionResendsWhatWasNotAcknowledged) {
  StreamClient first;
  ASSERT_TRUE(first.open(server.gamePort(), kFlagAcks));
  const uint32_t number = first.sessionNumber();
  const auto account = signUp(first, "resumer");
  ASSERT_TRUE(account);
  ASSERT_TRUE(first.sendJson(kCmdLogin, loginRequest(*account)));
  const auto login = first.waitFor(kCmdLogin, 5000);
  ASSERT_TRUE(login);
  EXPECT_EQ(first.received(), 2u);

  // The sign-up reply is acknowledged; the login reply is not.
  ASSERT_TRUE(first.sendAck(1));
  const auto ack = first.waitFor(kCmdAck, 3000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(parseAckReply(*ack), std::optional<uint32_t>(2u));
  drop(first);

  StreamClient second;
  ASSERT_TRUE(second.connect(server.gamePort()));
  ASSERT_TRUE(second.waitGreeting(3000));
  const size_t from = server.log().size();
  const auto resumed = second.resume(number, kFlagAcks, 1);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->accepted());
  EXPECT_EQ(resumed->received, 2u);
  EXPECT_TRUE(server.waitForLog("resume accepted", 3000, from)) << server.log();
  std::vector<Message> again = countedFrames(second);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].command, kCmdLogin);
  EXPECT_EQ(again[0].payload, login->payload);

  // Acknowledged here (it keeps its number, 2), the login reply is not
  // sent on the next take-over.
  ASSERT_TRUE(second.sendAck(2));
  ASSERT_TRUE(second.waitFor(kCmdAck, 3000));
  drop(second);
  StreamClient third;
  ASSERT_TRUE(third.connect(server.gamePort()));
  ASSERT_TRUE(third.waitGreeting(3000));
  const auto last = third.resume(number, kFlagAcks, 0);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->accepted());
  EXPECT_EQ(last->received, 2u);
  EXPECT_TRUE(countedFrames(third).empty());
  // The connection is the account's session now.
  EXPECT_EQ(askWins(third), R"({"status":"ok","result":{"win":0,"supporters":0}})");
  EXPECT_FALSE(third.closed());
}

// Without acknowledgements asked for in command 10, the take-over is
// accepted but nothing held is sent again.
TEST_F(Sessions, ResumeWithoutAcknowledgementsSendsNothingAgain) {
  StreamClient first;
  ASSERT_TRUE(first.open(server.gamePort(), kFlagAcks));
  const uint32_t number = first.sessionNumber();
  ASSERT_TRUE(signUp(first, "noresend"));
  drop(first);

  StreamClient second;
  ASSERT_TRUE(second.connect(server.gamePort()));
  ASSERT_TRUE(second.waitGreeting(3000));
  const auto resumed = second.resume(number, 0, 0);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->accepted());
  EXPECT_EQ(resumed->received, 1u);
  EXPECT_TRUE(countedFrames(second).empty());
  // Acknowledgements stay off on this connection.
  ASSERT_TRUE(second.sendAck(0));
  const auto ack = second.waitFor(kCmdAck, 3000);
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->payload.empty());
}

// A connection that is still open but silent (half-open to the client) is
// handed over: the new connection's command 10 closes it and takes its
// session, with the reply the old one never acknowledged.
TEST_F(Sessions, ResumeTakesOverAConnectionStillOpen) {
  StreamClient first;
  ASSERT_TRUE(first.open(server.gamePort(), kFlagAcks));
  const uint32_t number = first.sessionNumber();
  ASSERT_TRUE(signUp(first, "handover"));

  StreamClient second;
  ASSERT_TRUE(second.connect(server.gamePort()));
  ASSERT_TRUE(second.waitGreeting(3000));
  const size_t from = server.log().size();
  const auto resumed = second.resume(number, kFlagAcks, 0);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->accepted());
  EXPECT_TRUE(server.waitForLog("disconnected (resumed on a new connection)", 3000, from)) << server.log();
  EXPECT_TRUE(first.waitClosed(3000));
  const std::vector<Message> again = countedFrames(second);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].command, kCmdSignUp);
}

// Refused take-overs leave the connection open and not logged in: a second
// command 0 or 10 on one connection, and the session of an account that
// logged in again since (its older connections can no longer be resumed).
TEST_F(Sessions, RefusedResumes) {
  StreamClient first;
  ASSERT_TRUE(first.open(server.gamePort(), kFlagAcks));
  const uint32_t number = first.sessionNumber();
  const auto account = signUp(first, "refused");
  ASSERT_TRUE(account);
  drop(first);

  // Command 0 came first on this connection: not allowed now.
  StreamClient late;
  ASSERT_TRUE(late.open(server.gamePort(), kFlagAcks));
  size_t from = server.log().size();
  const auto second = late.resume(number, kFlagAcks, 0);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->accepted());
  EXPECT_EQ(second->received, 0u);
  EXPECT_TRUE(server.waitForLog("resume refused (not allowed now)", 3000, from)) << server.log();
  EXPECT_FALSE(late.closed());

  // A fresh login of the account forgets the dropped session.
  StreamClient other;
  ASSERT_TRUE(other.open(server.gamePort(), kFlagAcks));
  ASSERT_TRUE(other.sendJson(kCmdLogin, loginRequest(*account)));
  const auto login = other.waitFor(kCmdLogin, 5000);
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->isJson);
  EXPECT_EQ(login->json.get("status").asString(""), "ok");
  StreamClient third;
  ASSERT_TRUE(third.connect(server.gamePort()));
  ASSERT_TRUE(third.waitGreeting(3000));
  from = server.log().size();
  const auto refused = third.resume(number, kFlagAcks, 0);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->accepted());
  EXPECT_TRUE(server.waitForLog("resume refused", 3000, from)) << server.log();
  EXPECT_TRUE(countedFrames(third).empty());
  EXPECT_FALSE(third.closed());
  // Still not logged in: the login guard refuses and closes.
  EXPECT_EQ(askWins(third), R"({"status":"error","error":"not logged in"})");
  EXPECT_TRUE(third.waitClosed(5000));
}

// An account made just before a stop is there after the next start: the
// stop saves every account before the process ends. The session itself is
// not: resume does not outlive the process.
TEST_F(Sessions, StopSavesAccountsForTheNextStart) {
  StreamClient client;
  ASSERT_TRUE(client.open(server.gamePort(), kFlagAcks));
  const uint32_t number = client.sessionNumber();
  const auto account = signUp(client, "survivor");
  ASSERT_TRUE(account);
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  EXPECT_TRUE(client.waitClosed(3000));

  ASSERT_TRUE(server.start()) << server.error();
  StreamClient again;
  ASSERT_TRUE(again.connect(server.gamePort()));
  ASSERT_TRUE(again.waitGreeting(3000));
  const auto resumed = again.resume(number, kFlagAcks, 0);
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(resumed->accepted());
  ASSERT_TRUE(again.sendJson(kCmdLogin, loginRequest(*account)));
  const auto login = again.waitFor(kCmdLogin, 5000);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->json.get("status").asString(""), "ok") << login->text();
  // (The first run only logged its sign-up.)
  EXPECT_TRUE(server.waitForLog("logged in as survivor", 3000));
}

}  // namespace
