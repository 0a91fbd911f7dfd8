// The diamonds of a team-league search against the real program: the search
// pays them when it is queued, and they come back whenever no match result
// follows: a search stopped or whose connection closes before the pairing,
// a match made and the program stopped, or killed (-9) and started again,
// before anyone played. users.db is read while the program runs (what a
// crash would leave: the charge and what is held beside it) and after the
// stop. A match that reaches its result keeps the charge. A re-match of a
// team-league match takes the team match again, or is refused.
//
// Slow: several cases start the program twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/json.h"
#include "tests/matchmaking/league_road.h"

namespace {

using leagueroad::kWaitMs;
using testclient::Player;

constexpr int64_t kTeamLeague = 19;
constexpr int64_t kPlayDiamonds = 4;
constexpr int64_t kEntryGold = 150;  // the team league's entry, in gold
constexpr int64_t kDiamonds = 10;    // each player's diamonds before anything
constexpr int64_t kGold = 1000;      // each player's gold before anything
// A save runs once a second: a read of users.db this much later sees what
// the program did before it.
constexpr int kSavedMs = 1600;

const std::string kProperties = "team-match.weekend-only=false\nteam-match.play-diamond=" +
                                std::to_string(kPlayDiamonds) + "\nteam-match.entry=" + std::to_string(kEntryGold) +
                                "\nleave.early-seconds=0\n";

// Falcons (5) with ann (1) and Owls (6) with bob (2), each chosen to play.
const char* const kUsersJson = R"({"nextId": 10,
  "meta": {"nextTeamId": 7, "teams": {
    "5": {"id": 5, "name": "Falcons", "description": "", "icon": 4, "type": "public", "minSupporter": 0,
          "createdAt": 1700000000, "awaiting": [], "invites": [], "bans": {}, "chat": [],
          "members": [{"id": 1, "role": "captain", "since": 1700000000, "war": true}]},
    "6": {"id": 6, "name": "Owls", "description": "", "icon": 2, "type": "public", "minSupporter": 0,
          "createdAt": 1700000000, "awaiting": [], "invites": [], "bans": {}, "chat": [],
          "members": [{"id": 2, "role": "captain", "since": 1700000000, "war": true}]}}},
  "users": [
    {"id": 1, "username": "ann", "password": "ann-pass", "draw": 1, "gold": 1000, "diamond": 10},
    {"id": 2, "username": "bob", "password": "bob-pass", "draw": 1, "gold": 1000, "diamond": 10}]})";

// What users.db holds of an account's money.
struct Money {
  int64_t gold = -1;
  int64_t diamond = -1;
  int64_t heldGold = -1;
  int64_t heldDiamond = -1;
};

class TeamMoneyRoad : public leagueroad::LeagueRoad {
 protected:
  Money money(int64_t userId) {
    const Json user = stored(userId);
    return {user.get("gold").asInt(-1), user.get("diamond").asInt(-1), user.get("heldGold").asInt(0),
            user.get("heldDiamond").asInt(0)};
  }
  // The account is as it was before any search, nothing held.
  void whole(int64_t userId, const std::string& why) {
    const Money now = money(userId);
    EXPECT_EQ(now.diamond, kDiamonds) << "user " << userId << ": " << why;
    EXPECT_EQ(now.gold, kGold) << "user " << userId << ": " << why;
    EXPECT_EQ(now.heldDiamond, 0) << "user " << userId << ": " << why;
    EXPECT_EQ(now.heldGold, 0) << "user " << userId << ": " << why;
  }
  // The search's diamonds are taken and held in users.db beside the counter.
  void heldWhileQueued(int64_t userId) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
    const Money now = money(userId);
    EXPECT_EQ(now.diamond, kDiamonds - kPlayDiamonds) << "user " << userId << ": saved as paid";
    EXPECT_EQ(now.heldDiamond, kPlayDiamonds) << "user " << userId << ": held beside the counter";
  }
  // Ann and bob search the team league and hear of one match.
  std::pair<std::string, std::string> teamMatch(Player& ann, Player& bob) {
    const auto tickets = bothFind(ann, bob, kTeamLeague);
    EXPECT_FALSE(tickets.first.empty() || tickets.second.empty());
    EXPECT_EQ(counter(ann, "diamond"), kDiamonds - kPlayDiamonds);
    EXPECT_EQ(counter(ann, "gold"), kGold - kEntryGold);
    return tickets;
  }
  // Kills the program (-9), starts it again and stops it cleanly: what it
  // gave back at its start is then in users.db.
  void killRestartAndStop() {
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    server.waitExit(15000);
    ASSERT_TRUE(server.start()) << server.error();
    stop();
  }
};

TEST_F(TeamMoneyRoad, AStoppedSearchGivesItsDiamondsBack) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  ASSERT_TRUE(ann.search(kTeamLeague));
  EXPECT_EQ(counter(ann, "diamond"), kDiamonds - kPlayDiamonds);
  heldWhileQueued(1);
  ASSERT_TRUE(ann.stopSearch());
  EXPECT_EQ(counter(ann, "diamond"), kDiamonds) << "given back at once";
  std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
  whole(1, "stopped search, while the program runs");
  ASSERT_TRUE(ann.search(kTeamLeague));
  EXPECT_EQ(counter(ann, "diamond"), kDiamonds - kPlayDiamonds) << "a new search pays again";
  stop();
  whole(1, "a queued search at the stop");
}

TEST_F(TeamMoneyRoad, ASearchWhoseConnectionClosesGivesItsDiamondsBack) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  ASSERT_TRUE(ann.search(kTeamLeague));
  heldWhileQueued(1);
  ann.stream.close();
  EXPECT_TRUE(server.waitForLog("user 1 gets back 4 diamonds", kWaitMs)) << server.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
  whole(1, "closed connection, while the program runs");
  stop();
  whole(1, "closed connection, after the stop");
}

TEST_F(TeamMoneyRoad, AStopAfterTheMatchWasMadeGivesEverythingBack) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  teamMatch(ann, bob);
  stop();
  whole(1, "stopped after the match was made");
  whole(2, "stopped after the match was made");
}

// A kill -9 while a search waits in the queue (false) or after its match
// was made (true).
class TeamMoneyRoadKill : public TeamMoneyRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(TeamMoneyRoadKill, CostsNothingAfterARestart) {
  const bool made = GetParam();
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  if (made) {
    teamMatch(ann, bob);
    heldWhileQueued(1);
    EXPECT_EQ(money(1).heldGold, kEntryGold) << "the entry held beside the counter";
    EXPECT_EQ(money(2).heldDiamond, kPlayDiamonds);
  } else {
    ASSERT_TRUE(ann.search(kTeamLeague));
    heldWhileQueued(1);
  }
  killRestartAndStop();
  whole(1, "killed and started again");
  whole(2, "killed and started again");
}

INSTANTIATE_TEST_SUITE_P(QueuedOrMade, TeamMoneyRoadKill, ::testing::Bool());

TEST_F(TeamMoneyRoad, AMatchThatReachesItsResultKeepsTheDiamonds) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  const auto [annTicket, bobTicket] = teamMatch(ann, bob);
  startMatch(ann, annTicket, bob, bobTicket);
  EXPECT_NE(leaveAndResult(bob, ann), 0) << "ann wins";
  stop();
  // The leave counts as late: a win played out, whose prize goes to the
  // team; both entries are spent as well.
  for (const int64_t id : {1, 2}) {
    const Money now = money(id);
    EXPECT_EQ(now.diamond, kDiamonds - kPlayDiamonds) << "user " << id << ": the result spent them";
    EXPECT_EQ(now.gold, kGold - kEntryGold) << "user " << id;
    EXPECT_EQ(now.heldDiamond, 0) << "user " << id;
    EXPECT_EQ(now.heldGold, 0) << "user " << id;
  }
}

// Both play a three-second team match to its end and ask for a re-match.
// With a second team match allowed this week it is made and each pays it
// again: the re-armed match holds what they paid, and the stop before
// anyone joined gives it back with the entry. With only one allowed, the
// re-match is refused and nobody pays.
class TeamMoneyRoadRematch : public TeamMoneyRoad, public ::testing::WithParamInterface<int> {};

TEST_P(TeamMoneyRoadRematch, TakesTheTeamMatchAgainOrIsRefused) {
  const int allowed = GetParam();
  start(kProperties + "team-match.length=3\nteam-match.matches=" + std::to_string(allowed) + "\n", kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  const auto [annTicket, bobTicket] = teamMatch(ann, bob);
  startMatch(ann, annTicket, bob, bobTicket);
  for (const std::optional<Json>& result : testclient::playToResults({&ann, &bob}, 60000)) {
    ASSERT_TRUE(result) << "a player heard no result";
    EXPECT_EQ(result->get("type").asString(""), "TimeUp") << result->dump();
  }
  // What the result left of the gold (its prize or the entry back depend on
  // how it ended): the re-match may change nothing of it for good.
  const int64_t annGold = counter(ann, "gold");
  const int64_t bobGold = counter(bob, "gold");
  ASSERT_TRUE(ann.stream.sendFrame(5614, testclient::kTypeJson, testclient::Bytes{'{', '}'}));
  ASSERT_TRUE(bob.stream.waitFor(5615, kWaitMs)) << "bob hears the ask";
  ASSERT_TRUE(bob.stream.sendFrame(5618, testclient::kTypeBinary, {}));
  if (allowed < 2) {
    EXPECT_TRUE(ann.stream.waitFor(5617, kWaitMs)) << "refused";
    EXPECT_TRUE(bob.stream.waitFor(5617, kWaitMs)) << "refused";
    EXPECT_EQ(counter(ann, "diamond"), kDiamonds - kPlayDiamonds) << "nothing more taken";
    EXPECT_EQ(counter(bob, "diamond"), kDiamonds - kPlayDiamonds) << "nothing more taken";
  } else {
    EXPECT_TRUE(ann.stream.waitFor(5620, kWaitMs)) << "made";
    EXPECT_TRUE(bob.stream.waitFor(5620, kWaitMs)) << "made";
    EXPECT_EQ(counter(ann, "diamond"), kDiamonds - 2 * kPlayDiamonds) << "the team match again";
    EXPECT_EQ(counter(ann, "gold"), annGold - kEntryGold) << "the entry again";
    EXPECT_EQ(counter(bob, "diamond"), kDiamonds - 2 * kPlayDiamonds) << "the team match again";
    std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
    EXPECT_EQ(money(1).heldDiamond, kPlayDiamonds) << "held by the re-armed match beside the counter";
  }
  stop();
  // The first match's result spent its charges; nothing of the re-match is
  // kept.
  for (const int64_t id : {1, 2}) {
    const Money now = money(id);
    EXPECT_EQ(now.diamond, kDiamonds - kPlayDiamonds) << "user " << id;
    EXPECT_EQ(now.gold, id == 1 ? annGold : bobGold) << "user " << id;
    EXPECT_EQ(now.heldDiamond, 0) << "user " << id;
    EXPECT_EQ(now.heldGold, 0) << "user " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(TeamMatchesAllowed, TeamMoneyRoadRematch, ::testing::Values(1, 2));

}  // namespace
