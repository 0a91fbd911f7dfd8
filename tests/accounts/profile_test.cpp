// The public profile and command 5601.
#include "accounts/profile.h"
#include "tests/client/server_fixture.h"

namespace {

// Checks the public profile that profileJson builds and its delivery through command 5601. Each
// test starts a server and adds users and sessions through the fixture. Dumped text is compared
// whole or member by member, so both key order and value kinds are checked: gold, diamond and
// supporters come out as strings, while points, rank and average are numbers. Rank ties go to the
// account added earlier. The take-five members tfStep and tfGold appear only for a stored run that
// is not marked lost.
class Profile : public ServerFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Profile, ShapeAndTexts) {
  User& user = addUser("Profiled");
  user.gold = 1500;
  // A negative diamond keeps its sign in the string form, giving "-2".
  user.diamond = -2;
  user.supporters = 30;
  user.points = 70;
  user.win = 3;
  user.lose = 1;
  user.draw = 2;
  user.goalsFor = 10;
  user.goalsAgainst = 14;
  // average is goalsFor minus goalsAgainst: 10 - 14 = -4.
  const Json profile = profileJson(accounts(), user);
  const std::string id = std::to_string(user.id);
  EXPECT_EQ(profile.dump(),
            R"({"stats":{"points":70,"rank":1,"win":3,"lose":1,"draw":2,"average":-4},)"
            R"("user":{"id":")" +
                id +
                R"(","username":"profiled","country":"TR","gold":"1500","diamond":"-2",)"
                R"("supporters":"30","specialBundle":0,"lastmatches":""},)"
                R"("preferences":)" +
                user.preferences.dump() +
                R"(,"clan":{"hasclan":false},)"
                R"("skill":{"move":{"level":5},"jump":{"level":5},"kick":{"level":5},"scale":{"level":5}},)"
                R"("device":""})");
}

TEST_F(Profile, RankTiesGoToTheEarlierAccount) {
  User& first = addUser("first");
  User& second = addUser("second");
  User& third = addUser("third");
  first.points = 10;
  second.points = 10;
  third.points = 11;
  // third leads with 11 points; first and second tie at 10, and first, added earlier, takes rank
  // 2.
  EXPECT_EQ(profileJson(accounts(), third).get("stats").get("rank").asInt(0), 1);
  EXPECT_EQ(profileJson(accounts(), first).get("stats").get("rank").asInt(0), 2);
  EXPECT_EQ(profileJson(accounts(), second).get("stats").get("rank").asInt(0), 3);
}

TEST_F(Profile, TargetFiveRunAndWinsLeft) {
  User& user = addUser("runner");
  user.state["lastMatches"] = "WLD";
  settings.config["server"]["takeFiveSeasonWins"] = 3;
  Session& s = addSession(user.id);
  call(s, 5601);
  Json reply;
  ASSERT_TRUE(Json::parse(onlyReply(s, 5601), reply));
  EXPECT_EQ(reply.get("status").asString(""), "ok");
  const Json& identity = reply.get("result").get("user");
  // No takeFive run is stored yet, so there is no tfStep; lastmatches is copied from
  // state.lastMatches.
  EXPECT_FALSE(identity.has("tfStep"));
  EXPECT_EQ(identity.get("lastmatches").asString(""), "WLD");
  EXPECT_EQ(identity.get("takeFiveWinsLeft").asInt(-1), 3);

  ASSERT_TRUE(Json::parse(R"({"leagueId":15,"step":2,"gold":20000,"lost":false})", user.state["takeFive"]));
  // With a run stored, tfStep and tfGold follow lastmatches and takeFiveWinsLeft stays last; here
  // a setting of -1 comes back as 0.
  settings.config["server"]["takeFiveSeasonWins"] = -1;
  call(s, 5601);
  ASSERT_TRUE(Json::parse(onlyReply(s, 5601), reply));
  std::vector<std::string> keys;
  // members keeps insertion order, so this collects the exact order of the reply's keys.
  for (const auto& [key, value] : reply.get("result").get("user").members) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "country", "gold", "diamond", "supporters",
                                            "specialBundle", "lastmatches", "tfStep", "tfGold", "takeFiveWinsLeft"}));
  EXPECT_EQ(reply.get("result").get("user").get("tfGold").asInt(0), 20000);
  EXPECT_EQ(reply.get("result").get("user").get("takeFiveWinsLeft").asInt(-1), 0);

  user.state["takeFive"]["lost"] = true;  // a lost run waits: not shown
  EXPECT_FALSE(profileJson(accounts(), user).get("user").has("tfStep"));
}

}  // namespace
