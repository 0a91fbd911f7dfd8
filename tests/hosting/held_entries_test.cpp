// What the match table holds of the players' gold and diamonds: written into
// the records before every save while a match has not paid out, cleared once
// it has; settled at a stop (cancels and series paid back); and a player
// that turns a match down before joining gets every entry back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/database.h"
#include "hosting/match_rewards.h"
#include "tests/hosting/match_world.h"

namespace {

using hosting::kCmdLeaveMatch;

// League 1 takes 50 gold, league 2 two diamonds.
constexpr const char* kRooms =
    R"([{"leagueId": 1, "win": 10, "price": 100, "entryPrice": 50, "name_en": "Rookies"},
        {"leagueId": 2, "win": 10, "price": 3, "entryPrice": 2, "entryType": "diamond", "name_en": "Gems"}])";

class HeldEntries : public MatchWorld {
 protected:
  void SetUp() override {
    MatchWorld::SetUp();
    settings.config["server"]["seasonRooms"] = parsedJson(kRooms);
  }

  // Two new players seated in a match of the league that charged them (as
  // the charge does: league 2 from their diamonds).
  PvpMatch& charged(int64_t league, MatchStage stage, int64_t entry) {
    User& a = addUser("p" + std::to_string(++made));
    User& b = addUser("p" + std::to_string(++made));
    PvpMatch& match = add({a.id, b.id}, stage);
    match.league = league;
    for (int k = 0; k < 2; ++k) {
      match.seats[static_cast<size_t>(k)].entryPaid = entry;
      match.seats[static_cast<size_t>(k)].entryDiamond = league == 2 ? 1 : 0;
    }
    return match;
  }
  User& userOf(const PvpMatch& match, int seat) {
    return *database.findUser(match.seats[static_cast<size_t>(seat)].userId);
  }
  std::pair<int64_t, int64_t> held(const PvpMatch& match, int seat) {
    const User& user = userOf(match, seat);
    return {user.heldGold, user.heldDiamond};
  }
};

TEST_F(HeldEntries, EverySaveWritesWhatMatchesHoldAndClearsWhatWasPaidOut) {
  PvpMatch& league = charged(1, MatchStage::Created, 50);
  PvpMatch& gems = charged(2, MatchStage::Running, 2);
  PvpMatch& series = charged(1, MatchStage::Ended, 300);
  series.friendly = 1;
  PvpMatch& over = charged(1, MatchStage::Ended, 50);
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(held(league, 0), (std::pair<int64_t, int64_t>{50, 0}));
  EXPECT_EQ(held(league, 1), (std::pair<int64_t, int64_t>{50, 0}));
  EXPECT_EQ(held(gems, 1), (std::pair<int64_t, int64_t>{0, 2})) << "a diamond league holds diamonds";
  EXPECT_EQ(held(series, 0), (std::pair<int64_t, int64_t>{300, 0})) << "an open series holds its pot";
  EXPECT_EQ(held(over, 0), (std::pair<int64_t, int64_t>{0, 0})) << "an ended league match paid out";

  // One player in two matches holds both entries.
  PvpMatch& second = add({league.seats[0].userId, gems.seats[0].userId}, MatchStage::Created);
  second.seats[0].entryPaid = 50;
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(held(league, 0), (std::pair<int64_t, int64_t>{100, 0}));

  matches->seatLeft(league, 0, steadyMicros());
  matches->seatLeft(second, 0, steadyMicros());
  matches->friendSeries().pay(series, 1);
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(userOf(league, 0).gold, 100) << "both entries back";
  for (const PvpMatch* m : {&league, &series})
    for (int k = 0; k < 2; ++k) EXPECT_EQ(held(*m, k), (std::pair<int64_t, int64_t>{0, 0})) << m->id << " " << k;
  EXPECT_EQ(held(gems, 0), (std::pair<int64_t, int64_t>{0, 2})) << "still running";
}

TEST_F(HeldEntries, TheStopCancelsWhatHasNotEndedAndPaysOpenSeriesBack) {
  PvpMatch& made = charged(1, MatchStage::Created, 50);
  PvpMatch& away = charged(2, MatchStage::Running, 2);
  PvpMatch& series = charged(1, MatchStage::Ended, 300);
  series.friendly = 1;
  series.seriesWins = {1, 0};
  PvpMatch& over = charged(1, MatchStage::Ended, 50);
  server->stopping = true;
  matches->settleAtStop(steadyMicros());
  ASSERT_TRUE(database.save(true));
  for (const PvpMatch* m : {&made, &away, &series}) {
    EXPECT_EQ(m->stage, MatchStage::Ended);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(held(*m, k), (std::pair<int64_t, int64_t>{0, 0})) << m->id;
      EXPECT_EQ(m->seats[static_cast<size_t>(k)].entryPaid, 0) << m->id;
    }
  }
  EXPECT_EQ(userOf(made, 1).gold, 50);
  EXPECT_EQ(userOf(away, 0).diamond, 2);
  EXPECT_EQ(userOf(series, 0).gold, 300) << "each stake back, whoever led";
  EXPECT_EQ(userOf(series, 1).gold, 300);
  EXPECT_EQ(userOf(over, 0).gold, 0) << "a paid-out match stays paid";
  server->stopping = false;
}

TEST_F(HeldEntries, ASeatThatTurnsItsNewMatchDownBeforeJoiningCallsItOff) {
  struct Case {
    const char* name;
    MatchStage stage;
    bool joined;   // the leaver joined by ticket before
    bool cancels;  // both entries come back
  };
  const std::vector<Case> cases = {
      {"Created, not joined", MatchStage::Created, false, true},
      {"Created, the other seat joined", MatchStage::Created, false, true},
      {"Waiting, not bound (away)", MatchStage::Waiting, true, false},
  };
  for (const Case& c : cases) {
    PvpMatch& match = charged(1, c.stage, 50);
    if (std::string(c.name).find("other seat") != std::string::npos) bind(match, 1);
    match.seats[0].joined = c.joined ? 1 : 0;
    Session& leaver = addSession(match.seats[0].userId);
    call(leaver, kCmdLeaveMatch);
    EXPECT_EQ(onlyReply(leaver, kCmdLeaveMatch), "") << c.name;
    EXPECT_EQ(match.stage == MatchStage::Ended, c.cancels) << c.name;
    EXPECT_EQ(userOf(match, 0).gold, c.cancels ? 50 : 0) << c.name;
    EXPECT_EQ(userOf(match, 1).gold, c.cancels ? 50 : 0) << c.name;
  }
}

// The diamonds a team-league search paid before its match was made: the
// match holds them per seat from its making, gives them back as diamonds
// whenever it is called off before its result (a leave before joining, the
// stop), and spends them at its result. Gold entries go back as gold beside
// them.
TEST_F(HeldEntries, SearchDiamondsAreHeldUntilTheResultAndGoBackOnEveryCallOff) {
  struct Case {
    const char* name;
    int end;         // 0 nothing, 1 a seat leaves before joining, 2 the stop, 3 the result
    bool givesBack;  // the diamonds and the entries come back
  };
  const std::vector<Case> cases = {
      {"made", 0, false},
      {"a leave before joining", 1, true},
      {"the stop", 2, true},
      {"the result", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User& a = addUser("s" + std::to_string(++made));
    User& b = addUser("s" + std::to_string(++made));
    a.gold = b.gold = 50;
    MatchOrder order;
    order.league = 1;
    order.users = {a.id, b.id, 0, 0};
    order.searchDiamonds = {4, 6, 0, 0};
    const PvpMatch* created = matches->create(std::move(order), steadyMicros());
    ASSERT_NE(created, nullptr);
    PvpMatch& match = *matches->findMatch(created->id);
    EXPECT_EQ(match.seats[0].searchDiamonds, 4);
    EXPECT_EQ(match.seats[1].searchDiamonds, 6);
    EXPECT_EQ(a.gold, 0) << "the entry is charged";
    ASSERT_TRUE(database.save(false));
    EXPECT_EQ(held(match, 0), (std::pair<int64_t, int64_t>{50, 4})) << "entry and diamonds held apart";
    EXPECT_EQ(held(match, 1), (std::pair<int64_t, int64_t>{50, 6}));

    if (c.end == 1) {
      matches->seatLeft(match, 0, steadyMicros());
    } else if (c.end == 2) {
      server->stopping = true;
      matches->settleAtStop(steadyMicros());
      server->stopping = false;
    } else if (c.end == 3) {
      for (int k = 0; k < 2; ++k) bind(match, k);
      setStage(match, MatchStage::Waiting, steadyMicros());
      matches->startMatch(match, steadyMicros());
      matches->finishMatch(match, "TimeUp", -1, steadyMicros());
    }
    ASSERT_TRUE(database.save(false));
    EXPECT_EQ(a.diamond, c.givesBack ? 4 : 0);
    EXPECT_EQ(b.diamond, c.givesBack ? 6 : 0);
    if (c.end != 3) {
      EXPECT_EQ(a.gold, c.givesBack ? 50 : 0) << "the gold entry in gold";
    }
    if (c.end != 0) {
      EXPECT_EQ(match.stage, MatchStage::Ended);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(match.seats[static_cast<size_t>(k)].searchDiamonds, 0);
        EXPECT_EQ(held(match, k), (std::pair<int64_t, int64_t>{0, 0})) << "nothing held any more";
      }
    }
  }
}

// What a listener holds for matches not made yet is written beside the
// matches' holdings before every save, and the stop asks it to give back.
TEST_F(HeldEntries, TheListenersHoldingsAreSavedAndSettledAtTheStop) {
  struct Holder : hosting::MatchListener {
    int64_t userId = 0;
    int64_t diamonds = 0;
    void addHeld(hosting::HeldAmounts& held) const override {
      if (diamonds != 0) held[userId].second += diamonds;
    }
    void settleAtStop() override { diamonds = 0; }
  } holder;
  matches->addListener(holder);
  PvpMatch& match = charged(2, MatchStage::Created, 2);
  holder.userId = match.seats[0].userId;
  holder.diamonds = 4;
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(held(match, 0), (std::pair<int64_t, int64_t>{0, 6})) << "the entry in diamonds and the listener's";
  server->stopping = true;
  matches->settleAtStop(steadyMicros());
  server->stopping = false;
  EXPECT_EQ(holder.diamonds, 0) << "asked to give back";
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(held(match, 0), (std::pair<int64_t, int64_t>{0, 0}));
  matches->removeListener(holder);
}

// An entry goes back to the counter that paid it, and is held there, even
// when the league's entry type changed in the settings since the charge.
TEST_F(HeldEntries, AnEntryGoesBackToTheCounterThatPaidItWhateverTheSettingsSayNow) {
  for (const bool diamonds : {false, true}) {
    SCOPED_TRACE(diamonds ? "paid in diamonds" : "paid in gold");
    User& a = addUser("w" + std::to_string(++made));
    User& b = addUser("w" + std::to_string(++made));
    a.gold = b.gold = a.diamond = b.diamond = 2;
    MatchOrder order;
    order.league = diamonds ? 2 : 1;
    order.users = {a.id, b.id, 0, 0};
    settings.config["server"]["seasonRooms"] = parsedJson(kRooms);
    settings.config["server"]["seasonRooms"].items.at(0)["entryPrice"] = 2;
    const PvpMatch* created = matches->create(std::move(order), steadyMicros());
    ASSERT_NE(created, nullptr);
    PvpMatch& match = *matches->findMatch(created->id);
    EXPECT_EQ(diamonds ? a.diamond : a.gold, 0) << "charged";
    // The operator turns the league's entry type around.
    for (Json& room : settings.config["server"]["seasonRooms"].items) {
      if (room.get("entryType").asString("") == "diamond")
        room.erase("entryType");
      else
        room["entryType"] = "diamond";
    }
    ASSERT_TRUE(database.save(false));
    EXPECT_EQ(held(match, 0), diamonds ? (std::pair<int64_t, int64_t>{0, 2}) : (std::pair<int64_t, int64_t>{2, 0}));
    matches->seatLeft(match, 0, steadyMicros());
    EXPECT_EQ(a.gold, 2);
    EXPECT_EQ(a.diamond, 2);
    EXPECT_EQ(b.gold, 2);
    EXPECT_EQ(b.diamond, 2);
  }
}

}  // namespace
