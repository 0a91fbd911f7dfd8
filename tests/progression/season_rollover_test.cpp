#include <gtest/gtest.h>

#include "tests/progression/seasons_fixture.h"

namespace {

constexpr int64_t kChangeMs = kSeason52Sec * 1000;  // the first second of season 52

class SeasonRollover : public SeasonsFixture {
 protected:
  // Accounts a, b, c (ids 1, 2, 3, in that order) with the given points.
  void openThree(int64_t a, int64_t b, int64_t c, const std::string& meta, const std::string& features = "") {
    std::vector<User> users = {account(1, "a"), account(2, "b"), account(3, "c")};
    users[0].points = a;
    users[1].points = b;
    users[2].points = c;
    open("", features, users, meta);
  }
  std::string lastSeason(int64_t id) { return user(id).state.get("lastSeason").dump(); }
  std::string hook(int64_t nowMs) {
    return capturedLog([&] { seasons->seasonRolloverHook(nowMs); });
  }
};

TEST_F(SeasonRollover, ClosesTheSeasonOnceWithRanksAndAChampion) {
  openThree(40, 90, 40, R"({"season":51})");
  user(1).state["seasonRecord"] = parsed(R"({"season":51,"win":4,"lose":1})");
  user(2).state["seasonRecord"] = parsed(R"({"season":51,"draw":2,"win":9})");
  user(2).state["championships"] = 3;
  user(3).state["seasonRecord"] = parsed(R"({"season":49,"win":3})");

  EXPECT_EQ(hook(kChangeMs - 1000), "");  // still season 51: nothing
  EXPECT_EQ(user(2).points, 90);

  const std::string log = hook(kChangeMs);
  EXPECT_NE(log.find("[INFO] season 52 begins"), std::string::npos) << log;
  EXPECT_EQ(lastSeason(2), R"({"season":51,"points":90,"rank":1,"win":9,"draw":2,"lose":0})");
  EXPECT_EQ(lastSeason(1), R"({"season":51,"points":40,"rank":2,"win":4,"draw":0,"lose":1})");
  EXPECT_EQ(lastSeason(3), R"({"season":51,"points":40,"rank":3,"win":0,"draw":0,"lose":0})");
  for (int64_t id : {1, 2, 3}) EXPECT_EQ(user(id).points, 0) << id;
  EXPECT_EQ(user(2).state.get("championships").asInt(0), 4);
  EXPECT_FALSE(user(1).state.has("championships"));
  EXPECT_FALSE(user(3).state.has("championships"));
  // The season records stay for the first result of the new season to replace.
  EXPECT_EQ(user(3).state.get("seasonRecord").dump(), R"({"season":49,"win":3})");
  EXPECT_EQ(database().meta.get("season").dump(), "52");
  EXPECT_TRUE(database().metaDirty);

  // Closed once: later passes of the same season change nothing.
  user(1).points = 5;
  database().metaDirty = false;
  EXPECT_EQ(hook(kChangeMs + 1000), "");
  EXPECT_EQ(user(1).points, 5);
  EXPECT_EQ(user(2).state.get("championships").asInt(0), 4);
  EXPECT_FALSE(database().metaDirty);

  // The next change closes season 52 (the week after, the server down
  // meanwhile: the number jumps to 54) over the closed season before.
  user(3).points = 7;
  user(3).state["seasonRecord"] = parsed(R"({"season":53,"win":1})");
  EXPECT_NE(hook(kChangeMs + 2 * 604800000).find("season 54 begins"), std::string::npos);
  EXPECT_EQ(lastSeason(3), R"({"season":53,"points":7,"rank":1,"win":1,"draw":0,"lose":0})");
  EXPECT_EQ(lastSeason(1), R"({"season":53,"points":5,"rank":2,"win":0,"draw":0,"lose":0})");
  EXPECT_EQ(lastSeason(2), R"({"season":53,"points":0,"rank":3,"win":0,"draw":0,"lose":0})");
  EXPECT_EQ(user(3).state.get("championships").asInt(0), 1);
  EXPECT_EQ(user(2).state.get("championships").asInt(0), 4);
}

TEST_F(SeasonRollover, FirstPassAndSwitchedOffOnlyStoreTheNumber) {
  struct Case {
    const char* meta;
    const char* features;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"season":null})", ""},
      {R"({"season":51})", R"("season":false)"},
      {"{}", R"("season":false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.meta) + c.features);
    openThree(40, 90, 40, c.meta, c.features);
    EXPECT_EQ(hook(kChangeMs), "");
    EXPECT_EQ(database().meta.get("season").dump(), "52");
    EXPECT_TRUE(database().metaDirty);
    for (int64_t id : {1, 2, 3}) {
      EXPECT_FALSE(user(id).state.has("lastSeason")) << id;
      EXPECT_FALSE(user(id).state.has("championships")) << id;
    }
    EXPECT_EQ(user(2).points, 90);
    // Switching the feature on later does not close the missed season.
    setSettings("", "");
    EXPECT_EQ(hook(kChangeMs + 1000), "");
    EXPECT_EQ(user(2).points, 90);
  }
}

TEST_F(SeasonRollover, ALeaderWithoutPointsIsNoChampion) {
  openThree(0, 0, 0, R"({"season":51})");
  user(3).state["lastSeason"] = parsed(R"({"season":40,"points":70})");
  EXPECT_NE(hook(kChangeMs).find("season 52 begins"), std::string::npos);
  EXPECT_EQ(lastSeason(1), R"({"season":51,"points":0,"rank":1,"win":0,"draw":0,"lose":0})");
  EXPECT_EQ(lastSeason(2), R"({"season":51,"points":0,"rank":2,"win":0,"draw":0,"lose":0})");
  EXPECT_EQ(lastSeason(3), R"({"season":51,"points":0,"rank":3,"win":0,"draw":0,"lose":0})");
  for (int64_t id : {1, 2, 3}) EXPECT_FALSE(user(id).state.has("championships")) << id;
}

TEST_F(SeasonRollover, AnyChangeOfTheNumberClosesASeason) {
  // A stored number ahead of the clock (an operator moved the start back),
  // or of another kind, is a change like any other.
  for (const char* meta : {R"({"season":60})", R"({"season":"x"})", R"({"season":[52]})"}) {
    SCOPED_TRACE(meta);
    openThree(1, 2, 3, meta);
    EXPECT_NE(hook(kChangeMs).find("season 52 begins"), std::string::npos);
    EXPECT_EQ(lastSeason(3), R"({"season":51,"points":3,"rank":1,"win":0,"draw":0,"lose":0})");
    EXPECT_EQ(user(3).state.get("championships").asInt(0), 1);
  }
  // A stored number read as an integer that equals the clock is no change.
  openThree(1, 2, 3, R"({"season":"52"})");
  EXPECT_EQ(hook(kChangeMs), "");
  EXPECT_EQ(user(3).points, 3);
}

TEST_F(SeasonRollover, ChampionshipsOfAnyKindCountOn) {
  openThree(5, 0, 0, R"({"season":51})");
  user(1).state["championships"] = parsed(R"("x")");
  hook(kChangeMs);
  EXPECT_EQ(user(1).state.get("championships").dump(), "1");
  openThree(5, 0, 0, R"({"season":51})");
  user(1).state["championships"] = parsed("9223372036854775807");
  hook(kChangeMs);
  EXPECT_EQ(user(1).state.get("championships").dump(), "9223372036854775807");
}

TEST_F(SeasonRollover, BoardsAreBuiltAgainAfterIt) {
  openThree(40, 90, 40, R"({"season":51})");
  user(1).state["championships"] = 1;
  const int64_t before = kChangeMs - 1000;
  // Fill every list while season 51 runs.
  EXPECT_EQ(seasons->seasonBoard(parsed("{}"), before).get("result").get("leaderboard").size(), 3u);
  EXPECT_EQ(seasons->seasonBoard(parsed(R"({"season":"last"})"), before).get("result").get("leaderboard").size(), 0u);
  EXPECT_EQ(seasons->champions(parsed("{}"), before).get("result").get("champions").size(), 1u);
  hook(kChangeMs);
  const Json last = seasons->seasonBoard(parsed(R"({"season":"last"})"), kChangeMs);
  EXPECT_EQ(last.get("result").get("pager").dump(), R"({"page":1,"pages":1,"count":3})");
  EXPECT_EQ(last.get("result").get("leaderboard").items.at(0).get("points").asInt(0), 90);
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"season":"last","id":3})"), 0, kChangeMs).dump(),
            R"({"status":"ok","result":{"rank":3,"players":"3"}})");
  const Json now = seasons->seasonBoard(parsed("{}"), kChangeMs);
  for (const Json& row : now.get("result").get("leaderboard").items) EXPECT_EQ(row.get("points").asInt(-1), 0);
  EXPECT_EQ(seasons->champions(parsed("{}"), kChangeMs).get("result").get("champions").dump(),
            R"([{"user":{"id":"1","username":"a","country":"TR"},"count":1},)"
            R"({"user":{"id":"2","username":"b","country":"TR"},"count":1}])");
}

TEST_F(SeasonRollover, KeptOverARestart) {
  openThree(40, 90, 40, R"({"season":51})");
  hook(kChangeMs);
  ASSERT_TRUE(database().save(false));
  // The same store opened again holds the closed season and the number.
  Database reopened;
  capturedLog([&] { ASSERT_TRUE(reopened.open(dir->path())); });
  EXPECT_EQ(reopened.meta.get("season").dump(), "52");
  EXPECT_EQ(reopened.findUser(2)->points, 0);
  EXPECT_EQ(reopened.findUser(2)->state.get("lastSeason").get("rank").asInt(0), 1);
  EXPECT_EQ(reopened.findUser(2)->state.get("championships").asInt(0), 1);
  EXPECT_EQ(reopened.findUser(3)->state.get("lastSeason").get("rank").asInt(0), 3);
}

TEST_F(SeasonRollover, ARolloverCutShortGoesOnWithTheAccountsNotRolled) {
  // Stopped in the middle: the standing and the new number are stored, b
  // (first of the standing) was rolled and saved with the stamp, a and c
  // were not; a played a match of the new season meanwhile, which moved
  // its record of season 51 aside. The standing as an earlier build stored
  // it (one text), and in parts.
  for (const std::string rollover :
       {R"("seasonRollover":{"season":52,"closed":51,"id":777,"standing":"2:90,1:40,3:40,"})",
        R"("seasonRollover":{"season":52,"closed":51,"id":777,"parts":2,"accounts":3},)"
        R"("seasonStanding":{"0":"2:90,1:40,","1":"3:40,"})"}) {
    SCOPED_TRACE(rollover);
    openThree(41, 3, 40, R"({"season":52,)" + rollover + "}");
    user(2).state["lastSeason"] = parsed(R"({"season":51,"points":90,"rank":1,"win":9,"draw":2,"lose":0})");
    user(2).state["championships"] = 4;
    user(2).state["seasonRolled"] = 777;
    user(1).state["seasonRecordBefore"] = parsed(R"({"season":51,"win":4,"lose":1})");
    user(1).state["seasonRecord"] = parsed(R"({"season":52,"win":1})");

    const std::string log = hook(kChangeMs + 5000);
    EXPECT_NE(log.find("[INFO] season 52: the rollover goes on over 3 accounts"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] season 52: 2 accounts rolled over"), std::string::npos) << log;
    // b is not rolled twice: its points of the new season and its
    // championships stay.
    EXPECT_EQ(lastSeason(2), R"({"season":51,"points":90,"rank":1,"win":9,"draw":2,"lose":0})");
    EXPECT_EQ(user(2).points, 3);
    EXPECT_EQ(user(2).state.get("championships").asInt(0), 4);
    // a and c take the standing's ranks and points; a keeps what it gained
    // since, and its record of the closed season counts.
    EXPECT_EQ(lastSeason(1), R"({"season":51,"points":40,"rank":2,"win":4,"draw":0,"lose":1})");
    EXPECT_EQ(user(1).points, 1);
    EXPECT_FALSE(user(1).state.has("seasonRecordBefore"));
    EXPECT_EQ(user(1).state.get("seasonRecord").dump(), R"({"season":52,"win":1})");
    EXPECT_EQ(lastSeason(3), R"({"season":51,"points":40,"rank":3,"win":0,"draw":0,"lose":0})");
    EXPECT_EQ(user(3).points, 0);
    EXPECT_FALSE(database().meta.has("seasonRollover"));
    EXPECT_EQ(database().meta.get("season").dump(), "52");
    EXPECT_FALSE(seasons->rolloverRunning());
    EXPECT_FALSE(database().meta.has("seasonStanding"));
  }
}

TEST_F(SeasonRollover, AStoredRolloverThatCannotBeReadIsDropped) {
  // The last three in parts: a part missing, a part damaged, fewer
  // accounts than the rollover holds.
  const std::string parts = R"(,"seasonStanding":{"0":"2:90,1:40,","1":"3:40,"})";
  for (const std::string& stored :
       {std::string(R"({"season":52,"closed":51,"id":777,"standing":"2:90,1"})"),
        std::string(R"({"season":52,"closed":51,"standing":"2:90,"})"), std::string(R"([1])"),
        R"({"season":52,"closed":51,"id":777,"parts":3,"accounts":3})" + parts,
        std::string(R"({"season":52,"closed":51,"id":777,"parts":2,"accounts":3},)"
                    R"("seasonStanding":{"0":"2:90,1:","1":"3:40,"})"),
        R"({"season":52,"closed":51,"id":777,"parts":2,"accounts":4})" + parts}) {
    SCOPED_TRACE(stored);
    openThree(1, 2, 3, R"({"season":52,"seasonRollover":)" + stored + "}");
    const std::string log = hook(kChangeMs);
    EXPECT_NE(log.find("[WARN] seasons: the stored rollover cannot be read; it is dropped"), std::string::npos)
        << log;
    EXPECT_FALSE(database().meta.has("seasonRollover"));
    EXPECT_FALSE(database().meta.has("seasonStanding"));
    EXPECT_EQ(user(3).points, 3);
    EXPECT_FALSE(user(3).state.has("lastSeason"));
  }
}

}  // namespace
