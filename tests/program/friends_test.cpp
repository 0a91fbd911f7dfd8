// Friends and the friend chat of the running program, spoken by three test
// clients signed up as new players would: finding a player by name, asking
// with the push to the player asked, accepting, two players asking each
// other, chatting with the push of each line and the unread count of the
// counters reply, reading the history, and ending the friendship; what was
// stored is still there after a restart.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";
constexpr const char* kOk = R"({"status":"ok","result":{}})";

class FriendsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A new player: the hello, then the sign-up, which logs the player in and
  // hands out the password kept in passwordOut.
  void signUp(StreamClient& client, const std::string& name, std::string* passwordOut = nullptr) {
    ASSERT_TRUE(client.open(server.gamePort(), 0, kWaitMs));
    ASSERT_TRUE(client.sendJson(5, parsed(R"({"device":"ANDROID","os":"ANDROID","version":"1.30","language":"EN"})")));
    const Json reply = parsed(client.ask(101, parsed(R"({"username":")" + name + R"(","country":"TR"})"), kWaitMs));
    ASSERT_EQ(reply.get("status").asString(""), "ok") << reply.dump();
    if (passwordOut != nullptr) *passwordOut = reply.get("password").asString("");
  }
  static std::string ask(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return client.ask(command, parsed(request), kWaitMs);
  }
  static Json result(StreamClient& client, int32_t command, const std::string& request = "{}") {
    const Json reply = parsed(ask(client, command, request));
    EXPECT_EQ(reply.get("status").asString(""), "ok") << command << " " << reply.dump();
    return reply.get("result");
  }
  // The id (decimal text) of the one player the name search finds.
  static std::string findId(StreamClient& client, const std::string& name) {
    const Json found = result(client, 7114, R"({"username":")" + name + R"("})").get("friends");
    EXPECT_EQ(found.size(), 1u) << found.dump();
    return found.size() == 1 ? found.items[0].get("id").asString("") : "";
  }
  static std::string fid(const std::string& id) { return R"({"fid":)" + id + "}"; }

  ServerProcess server;
};

TEST_F(FriendsEndToEnd, AskAcceptChatAndRemove) {
  StreamClient ayla, bora, cem;
  std::string cemsPassword;
  ASSERT_NO_FATAL_FAILURE(signUp(ayla, "ayla"));
  ASSERT_NO_FATAL_FAILURE(signUp(bora, "bora"));
  ASSERT_NO_FATAL_FAILURE(signUp(cem, "cem", &cemsPassword));
  const std::string boraId = findId(ayla, "BORA");
  const std::string aylaId = findId(bora, "ayl");
  const std::string cemId = findId(ayla, "cem");
  ASSERT_FALSE(boraId.empty() || aylaId.empty() || cemId.empty());

  // Ayla asks bora, who is told at once.
  EXPECT_EQ(ask(ayla, 7100, fid(boraId)), kOk);
  const auto pushed = bora.waitFor(7106, kWaitMs);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->json.dump(), R"({"id":")" + aylaId + R"(","username":"ayla"})");
  EXPECT_EQ(result(bora, 7109).get("count").asInt(-1), 1);
  const Json requests = result(bora, 7115);
  EXPECT_EQ(requests.get("count").asInt(-1), 1);
  EXPECT_EQ(requests.get("friends").items.at(0).get("username").asString(""), "ayla");

  // Bora accepts; both list each other.
  EXPECT_EQ(ask(bora, 7102, fid(aylaId)), kOk);
  EXPECT_EQ(result(bora, 7109).get("count").asInt(-1), 0);
  const Json aylasFriends = result(ayla, 7114).get("friends");
  ASSERT_EQ(aylasFriends.size(), 1u);
  EXPECT_EQ(aylasFriends.items[0].get("id").asString(""), boraId);
  EXPECT_EQ(aylasFriends.items[0].get("is_friend").dump(), "true");
  EXPECT_EQ(result(bora, 7114).get("friends").items.at(0).get("username").asString(""), "ayla");

  // Cem and ayla ask each other: friends at once, and the second ask is
  // pushed to nobody.
  EXPECT_EQ(ask(cem, 7100, fid(aylaId)), kOk);
  ASSERT_TRUE(ayla.waitFor(7106, kWaitMs));
  EXPECT_EQ(ask(ayla, 7100, fid(cemId)), kOk);
  EXPECT_EQ(result(cem, 7114).get("friends").size(), 1u);
  EXPECT_EQ(result(ayla, 7114).get("friends").size(), 2u);

  // A chat line: the reply to ayla, the push to bora, an unread line.
  const Json said = result(ayla, 7121, R"({"fid":)" + boraId + R"(,"text":"merhaba\nbora"})");
  EXPECT_EQ(said.get("text").asString(""), "merhababora");
  const auto line = bora.waitFor(7122, kWaitMs);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->json.get("fid").asString(""), aylaId);
  EXPECT_EQ(line->json.get("username").asString(""), "ayla");
  EXPECT_EQ(line->json.get("text").asString(""), "merhababora");
  EXPECT_EQ(line->json.get("time").asInt(0), said.get("time").asInt(-1));
  EXPECT_EQ(result(bora, 7109).get("messages").asInt(-1), 1);
  EXPECT_EQ(result(bora, 7114).get("friends").items.at(0).get("unread").asInt(-1), 1);
  // Reading the history clears it.
  const Json history = result(bora, 7120, fid(aylaId)).get("lines");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.items[0].get("mine").dump(), "false");
  EXPECT_EQ(result(bora, 7109).get("messages").asInt(-1), 0);
  EXPECT_EQ(result(ayla, 7120, fid(boraId)).get("lines").items.at(0).get("mine").dump(), "true");

  // Bora ends it: the lists and the chat of both are gone.
  EXPECT_EQ(ask(bora, 7101, fid(aylaId)), kOk);
  EXPECT_EQ(result(bora, 7114).get("friends").size(), 0u);
  EXPECT_EQ(result(ayla, 7114).get("friends").size(), 1u);
  EXPECT_EQ(result(ayla, 7120, fid(boraId)).get("lines").size(), 0u);
  EXPECT_EQ(ask(bora, 7121, R"({"fid":)" + aylaId + R"(,"text":"hey"})"),
            R"({"status":"error","error":"You are not friends."})");
  EXPECT_FALSE(ayla.closed() || bora.closed() || cem.closed());
  // Cem got nothing besides the replies.
  EXPECT_TRUE(cem.drain(200).empty());

  // A restart keeps the friendship of ayla and cem.
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  ASSERT_TRUE(server.start()) << server.error();
  StreamClient again;
  ASSERT_TRUE(again.open(server.gamePort(), 0, kWaitMs));
  Json login(Json::Object);
  login["username"] = "cem";
  login["password"] = cemsPassword;
  ASSERT_EQ(parsed(again.ask(100, login, kWaitMs)).get("status").asString(""), "ok");
  const Json kept = result(again, 7114).get("friends");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.items[0].get("id").asString(""), aylaId);
}

}  // namespace
