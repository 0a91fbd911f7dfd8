// The match table tends the matches the pass made, with chosen times: a match nobody
// joined in 20 s is cancelled blaming its first seat not joined, one not
// ready in 45 s is cancelled or lost by the seat not ready, a seat gone more
// than 15 s leaves, an ended friend series nobody finished pays the stakes
// back before the purge, and a robot's emotes reach the player only while
// the player can hear them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/matches.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

class Tending : public MatchmakingWorld {
 protected:
  // A two-seat match of a and b in the priced league, made by the pass at
  // 1,000 ms (both entries paid).
  PvpMatch& pairedAt1000(const Player& a, const Player& b) {
    search(a, kPricedLeague, 1000);
    search(b, kPricedLeague, 1000);
    features->search.pairSearches(1000, 1000 * 1000);
    PvpMatch* match = matchOf(a);
    EXPECT_NE(match, nullptr);
    replies(*a.session);
    replies(*b.session);
    return *match;
  }
  void joined(PvpMatch& match, int seat, const Player& p) {
    match.seats[static_cast<size_t>(seat)].joined = 1;
    match.seats[static_cast<size_t>(seat)].sessionId = p.session->id;
  }
  // Tends the matches at nowMs (as the match driver does once a second, on
  // its steady clock: here nowMs * 1000 us, the time the pass made them at)
  // and returns what it logged; the match table's invariants hold after it.
  std::string passAt(int64_t nowMs) {
    testing::internal::CaptureStdout();
    features->matches.tendMatches(nowMs * 1000);
    EXPECT_EQ(features->matches.invariantFault(), "");
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Tending, NotJoinedIn20SecondsIsCancelledBlamingTheFirstSeatNotJoined) {
  Player a = player("a"), b = player("b");
  PvpMatch& match = pairedAt1000(a, b);
  joined(match, 0, a);
  EXPECT_EQ(passAt(21000).find("cancelled"), std::string::npos);
  EXPECT_EQ(match.stage, MatchStage::Created);
  const std::string log = passAt(21001);
  EXPECT_NE(log.find("match " + std::to_string(match.id) + ": cancelled, player 2 left"), std::string::npos) << log;
  EXPECT_EQ(match.stage, MatchStage::Ended);
  // Entries back; the player who came hears of the cancel.
  EXPECT_EQ(a.user->gold, 100000);
  EXPECT_EQ(b.user->gold, 100000);
  EXPECT_EQ(replies(*a.session).back().command, hosting::kCmdCancelled);
  // Nobody joined: the first seat is to blame.
  Player c = player("c"), d = player("d");
  PvpMatch& other = pairedAt1000(c, d);
  EXPECT_NE(passAt(21001).find("match " + std::to_string(other.id) + ": cancelled, player 1 left"), std::string::npos);
}

TEST_F(Tending, NotReadyIn45Seconds) {
  const struct {
    bool ready0, ready1;
    bool cancelled;  // else the seat not ready lost
  } cases[] = {{false, false, true}, {true, true, true}, {true, false, false}, {false, true, false}};
  int n = 0;
  for (const auto& c : cases) {
    Player a = player("a" + std::to_string(n)), b = player("b" + std::to_string(n));
    ++n;
    PvpMatch& match = pairedAt1000(a, b);
    joined(match, 0, a);
    joined(match, 1, b);
    match.seats[0].ready = c.ready0;
    match.seats[1].ready = c.ready1;
    setStage(match, MatchStage::Waiting, 2000 * 1000);
    passAt(47000);
    EXPECT_EQ(match.stage, MatchStage::Waiting);
    const std::string log = passAt(47001);
    EXPECT_EQ(match.stage, MatchStage::Ended) << log;
    EXPECT_EQ(log.find("cancelled") != std::string::npos, c.cancelled) << log;
    // A cancel gives the entries back; the seat not ready loses its entry.
    const Player& blamed = c.ready0 ? b : a;
    EXPECT_EQ(blamed.user->gold == 100000, c.cancelled) << c.ready0 << c.ready1;
  }
}

TEST_F(Tending, ASeatGoneMoreThan15SecondsLeaves) {
  Player a = player("a"), b = player("b");
  PvpMatch& match = pairedAt1000(a, b);
  joined(match, 0, a);
  joined(match, 1, b);
  setStage(match, MatchStage::Waiting, 10000 * 1000);
  match.seats[1].sessionId = 0;
  match.seats[1].awaySinceUs = 20000 * 1000;
  passAt(35000);
  EXPECT_EQ(match.stage, MatchStage::Waiting);
  const std::string log = passAt(35001);
  EXPECT_EQ(match.stage, MatchStage::Ended) << log;
  EXPECT_EQ(log.find("cancelled"), std::string::npos) << log;
  // A seat that already left, or a match not yet joined, is not touched.
  Player c = player("c"), d = player("d");
  PvpMatch& created = pairedAt1000(c, d);
  created.seats[1].awaySinceUs = 2000 * 1000;
  passAt(18000);
  EXPECT_EQ(created.stage, MatchStage::Created);
}

TEST_F(Tending, AnUnfinishedFriendSeriesPaysTheStakesBackBeforeThePurge) {
  Player a = player("a"), b = player("b");
  PvpMatch& match = pairedAt1000(a, b);
  const uint64_t id = match.id;
  match.friendly = 1;
  match.seats[0].entryPaid = 700;
  match.seats[1].entryPaid = 300;
  setStage(match, MatchStage::Ended, 2000 * 1000);
  const int64_t goldA = a.user->gold, goldB = b.user->gold;
  passAt(302000);
  EXPECT_EQ(a.user->gold, goldA);
  const std::string log = passAt(302001);
  EXPECT_EQ(features->matches.findMatch(id), nullptr);
  EXPECT_EQ(a.user->gold, goldA + 700);
  EXPECT_EQ(b.user->gold, goldB + 300);
  EXPECT_NE(log.find("friend series"), std::string::npos) << log;
  // A finished series pays nothing more.
  Player c = player("c"), d = player("d");
  PvpMatch& over = pairedAt1000(c, d);
  over.friendly = 1;
  over.seriesOver = 1;
  over.seats[0].entryPaid = 700;
  setStage(over, MatchStage::Ended, 2000 * 1000);
  const int64_t goldC = c.user->gold;
  passAt(302001);
  EXPECT_EQ(c.user->gold, goldC);
}

TEST_F(Tending, ARobotsFarewellOnlyOnTheResultScreen) {
  serverSetting("botMatchDelaySeconds", Json(1));
  Player a = player("a");
  search(a, kFreeLeague, 1000);
  features->search.runPass(2000, 2000 * 1000);
  PvpMatch* found = matchOf(a);
  ASSERT_NE(found, nullptr);
  PvpMatch& match = *found;
  ASSERT_TRUE(match.bot);
  const int human = 1 - match.robotSeat;
  joined(match, human, a);
  setStage(match, MatchStage::Ended, 3000 * 1000);
  match.farewellAtUs = 0;  // no new farewell drawn: only the ones queued here
  replies(*a.session);
  auto emotes = [&] {
    std::vector<int> out;
    for (const Reply& r : replies(*a.session))
      if (r.command == hosting::kCmdEmote && r.payload.size() == 1) out.push_back(r.payload[0]);
    return out;
  };
  const struct {
    bool onResultScreen;
    bool newerMatch;
    bool heard;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  int64_t now = 4000;
  for (const auto& c : cases) {
    match.seats[static_cast<size_t>(human)].onResultScreen = c.onResultScreen;
    std::unique_ptr<PvpMatch> newer;
    uint64_t newerId = 0;
    if (c.newerMatch) {
      auto made = features->matches.newMatch();
      made->seats[0].userId = a.id();
      made->seatCount = 2;
      made->stage = MatchStage::Ended;
      made->stageSinceUs = now * 1000;
      newerId = features->matches.insertMatch(std::move(made)).id;
    }
    match.botMessages.push_back({now * 1000, 6});
    match.botMessages.push_back({(now + 5000) * 1000, 7});  // not due yet
    features->matches.tendMatches(now * 1000);
    EXPECT_EQ(emotes(), c.heard ? std::vector<int>{6} : std::vector<int>{}) << c.onResultScreen << c.newerMatch;
    ASSERT_EQ(match.botMessages.size(), 1u);  // the due one is gone either way
    EXPECT_EQ(match.botMessages[0].kind, 7);
    match.botMessages.clear();
    if (newerId != 0) features->matches.deleteMatch(newerId);
    now += 1000;
  }
}

}  // namespace
