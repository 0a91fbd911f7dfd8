// The table of every account's closed season, read in slices after the
// server's start: the boards that read it (the champions, the closed
// season's board and ranks) answer before, during and after the read as
// they answer from a table read whole, also while a rollover writes into
// the table in the middle of the read.
#include "foundation/clock.h"
#include "foundation/files.h"
#include "progression/season_clock.h"
#include "progression/seasons.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t kAccounts = 700;  // three slices of accounts at the read's smallest

class ClosedSeasonsRead : public ServerFixture {
 protected:
  // Accounts 1..kAccounts: most with a closed season (the one before
  // storedSeason, or one before that), some with championships, points in
  // the season before nowMs's; the stored season number given.
  void openWorld(int64_t storedSeasonBack) {
    Settings settings;
    settings.config = builtinConfig();
    nowMs = nowMillis();
    season = seasonClock(settings, nowMs / 1000).number;
    const int64_t stored = season - storedSeasonBack;
    std::string users;
    for (int64_t i = 1; i <= kAccounts; ++i) {
      std::string state = R"({"seasonRecord":{"season":)" + std::to_string(season - 1) + R"(,"win":)" +
                          std::to_string(i % 4) + "}";
      if (i % 3 != 0) {
        const int64_t closed = i % 7 == 0 ? stored - 2 : stored - 1;
        state += R"(,"lastSeason":{"season":)" + std::to_string(closed) + R"(,"points":)" +
                 std::to_string(i * 37 % 500) + R"(,"rank":1,"win":1,"draw":0,"lose":0})";
      }
      if (i % 11 != 0) state += R"(,"championships":)" + std::to_string(i % 5);
      state += "}";
      users += (i > 1 ? "," : "");
      users += R"({"id":)" + std::to_string(i) + R"(,"username":"p)" + std::to_string(i) +
               R"(","password":"pw","country":"TR","points":)" + std::to_string(i % 90) + R"(,"state":)" + state +
               "}";
    }
    ASSERT_TRUE(writeFileAtomic(dir.file("users.json"),
                                R"({"meta":{"season":)" + std::to_string(stored) + R"(},"users":[)" + users + "]}"));
    capturedLog([&] { start(); });
  }
  progression::Seasons& seasons() { return features->seasons; }

  // Every answer that reads the closed seasons, built afresh: the
  // champions' and the closed season's pages, and ranks in both.
  static std::string answers(progression::Seasons& of, int64_t nowMs) {
    of.makeRankingsStale();
    std::string out;
    for (int page = 1; page <= 12; ++page) {
      const std::string paging = R"("perpage":50,"page":)" + std::to_string(page);
      out += of.champions(parsed("{" + paging + "}"), nowMs).dump() + "\n";
      out += of.seasonBoard(parsed(R"({"season":"last",)" + paging + "}"), nowMs).dump() + "\n";
    }
    for (const int64_t id : {1, 2, 7, 14, 22, 350, 699, 700})
      out += of.seasonRank(parsed(R"({"season":"last","id":)" + std::to_string(id) + "}"), 0, nowMs).dump() + "\n";
    return out;
  }
  // The same from a season object of the same store whose table is read
  // whole: what the boards answered when the first pass read it.
  std::string answersOfAWholeRead() {
    progression::Seasons whole(settings, database, nullptr);
    EXPECT_TRUE(whole.readClosedSlice(INT64_MAX));
    return answers(whole, nowMs);
  }

  int64_t nowMs = 0;
  int64_t season = 0;
};

TEST_F(ClosedSeasonsRead, TheBoardsAnswerAlikeBeforeDuringAndAfterTheRead) {
  openWorld(0);
  const std::string expected = answersOfAWholeRead();
  ASSERT_NE(expected.find(R"("count":3)"), std::string::npos);  // champions are listed
  ASSERT_NE(expected.find(R"("points":)"), std::string::npos);  // and the closed season's rows

  // The first pass begins the read and reads nothing itself.
  seasons().seasonRolloverHook(nowMs);
  EXPECT_FALSE(seasons().closedReadDone());
  EXPECT_EQ(answers(seasons(), nowMs), expected);
  int slices = 0;
  bool whole = false;
  while (!whole) {
    whole = seasons().readClosedSlice(0);  // one unit of accounts each
    ++slices;
    EXPECT_EQ(answers(seasons(), nowMs), expected) << "after slice " << slices;
  }
  EXPECT_EQ(slices, 4);  // the table's room, then a unit of accounts each
  EXPECT_TRUE(seasons().closedReadDone());
  // A read that is whole stays so.
  EXPECT_TRUE(seasons().readClosedSlice(0));
  EXPECT_EQ(answers(seasons(), nowMs), expected);
}

TEST_F(ClosedSeasonsRead, ARolloverInTheMiddleOfTheReadLeavesTheTableAsTheStatesHoldIt) {
  openWorld(1);
  capturedLog([&] { seasons().seasonRolloverHook(nowMs); });
  ASSERT_TRUE(seasons().rolloverStarting() || seasons().rolloverRunning());
  EXPECT_FALSE(seasons().closedReadDone());
  // An account rolled per slice, a slice of the read after every 150: the
  // rolls (in points order) reach some accounts before the read (in list
  // order) and some after it.
  bool read = false;
  bool rolled = false;
  int readSlices = 0;
  for (int step = 1; !read || !rolled; ++step) {
    if (!rolled) capturedLog([&] { rolled = seasons().rolloverSlice(0); });
    if (!read && (step % 150 == 0 || rolled)) {
      read = seasons().readClosedSlice(0);
      ++readSlices;
    }
  }
  EXPECT_EQ(readSlices, 4);
  ASSERT_EQ(database.meta.get("season").asInt(0), season);
  EXPECT_EQ(database.findUser(1)->state.get("lastSeason").get("season").asInt(0), season - 1);
  EXPECT_EQ(answers(seasons(), nowMs), answersOfAWholeRead());
}

}  // namespace
