// The league search (command 300) and the pairing pass, with chosen times:
// queueing, refreshing and stopping, the remembered cancelled search, the
// touch rule, refusals, the pairing order, the robot fallback and the purge
// of ended matches.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "accounts/user.h"
#include "matchmaking/search.h"
#include "matchmaking/search_queue.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::searchTouch;

// The table pins how searchTouch combines the payload's "touch" flag, the connection's device and
// the user's saved controls. For example, the same key-controls user gets false on install-1 but
// true on install-2, because the saved "keys" choice binds only the install stored in
// "controlsInstall".
TEST(SearchTouch, DeviceKeyControlsAndPayload) {
  User keys;
  keys.state = Json(Json::Object);
  keys.state["controls"] = "keys";
  keys.state["controlsInstall"] = "install-1";
  // A default User with no saved controls, so only the payload and the device decide.
  User plain;
  const struct {
    const char* payload;
    const char* device;
    const char* install;
    bool keyUser;
    bool touch;
  } cases[] = {
      {"{}", "ANDROID", "", false, true},                  // default on an Android connection
      {"{}", "IOS", "", false, false},                     // default false elsewhere
      {R"({"touch":true})", "WINDOWS", "", false, false},  // never on Windows
      {R"({"touch":true})", "IOS", "", false, true},
      {R"({"touch":false})", "ANDROID", "", false, false},
      {"{}", "ANDROID", "install-1", true, false},  // key controls on this install
      {"{}", "ANDROID", "install-2", true, true},   // chosen on another install
      {R"({"touch":1})", "WEB", "install-1", true, false},
  };
  // A fresh Session per case keeps one case's device or install from leaking into the next.
  for (const auto& c : cases) {
    Session session;
    session.device = c.device;
    session.installId = c.install;
    Json payload;
    ASSERT_TRUE(Json::parse(c.payload, payload));
    EXPECT_EQ(searchTouch(payload, session, c.keyUser ? keys : plain), c.touch)
        << c.payload << " " << c.device << " " << c.install;
  }
}

class LeagueSearch : public MatchmakingWorld {};

// A search is stamped with the time it was first queued. A repeat search for the same league keeps
// that stamp, so a client that refreshes never loses its place in the pairing order.
TEST_F(LeagueSearch, QueuesRefreshesAndStops) {
  Player ann = player("ann");
  search(ann, kFreeLeague, 1000);
  ASSERT_NE(searchOf(ann), nullptr);
  EXPECT_EQ(searchOf(ann)->queuedAtMs, 1000);
  // While queued, the user counts as busy, which other features can test before starting something
  // else for them.
  EXPECT_TRUE(features->searchQueue.isUserBusy(ann.id()));

  search(ann, kFreeLeague, 2000);  // the same flags: the place stays
  EXPECT_EQ(searchOf(ann)->queuedAtMs, 1000);
  search(ann, kFreeLeague, 2500, R"("expand":true)");  // other flags: only they change
  EXPECT_EQ(searchOf(ann)->queuedAtMs, 1000);
  EXPECT_TRUE(searchOf(ann)->expand);
  search(ann, kPricedLeague, 3000);  // another league starts anew
  EXPECT_EQ(searchOf(ann)->league, kPricedLeague);
  EXPECT_EQ(searchOf(ann)->queuedAtMs, 3000);

  // Stopping removes both the search and the busy mark.
  stopSearch(ann, 4000);
  EXPECT_EQ(searchOf(ann), nullptr);
  EXPECT_FALSE(features->searchQueue.isUserBusy(ann.id()));
  EXPECT_TRUE(replies(*ann.session).empty());  // 300 never answers
}

// Every refusal must leave the queue untouched, including a message from a connection with no
// signed-in user.
TEST_F(LeagueSearch, RefusalsQueueNothing) {
  Player ann = player("ann");
  // addSession with no user id gives a connection nobody has signed in on.
  Session& anonymous = addSession();
  Message message;
  message.command = 300;
  const std::string payload = R"({"active":true,"leagueID":22})";
  message.payload.assign(payload.begin(), payload.end());
  // The handler is called directly with a raw command 300 message, since the search helper needs a
  // signed-up player.
  features->search.handleLeagueSearch(anonymous, message, 1000);
  EXPECT_TRUE(features->searchQueue.searches().empty());

  for (const int64_t league : {int64_t{1}, int64_t{-1}, int64_t{999}, kTeamLeague}) {
    search(ann, league, 1000);  // closed, unknown, and a team match nobody pays
    EXPECT_EQ(searchOf(ann), nullptr) << league;
  }
  // A refusal leaves an existing search as it was.
  search(ann, kFreeLeague, 1000);
  // League 1 is refused here, so the free-league search queued at 1000 must survive unchanged.
  search(ann, 1, 2000);
  ASSERT_NE(searchOf(ann), nullptr);
  EXPECT_EQ(searchOf(ann)->league, kFreeLeague);
}

// Cases are traced from a cancel at 1000. At 20999 (19999 ms later) the old place at 1000 comes
// back. At 21000 (20000 ms later) the search starts anew. Another league never reuses the
// remembered place, even only 1000 ms later.
TEST_F(LeagueSearch, ACancelledSearchKeepsItsPlaceFor19999Ms) {
  const struct {
    int64_t again;
    int64_t league;
    int64_t queuedAt;
  } cases[] = {{20999, kFreeLeague, 1000}, {21000, kFreeLeague, 21000}, {2000, kPricedLeague, 2000}};
  for (const auto& c : cases) {
    // A new name per case gives each iteration its own user, so no remembered search carries over
    // between cases.
    Player ann = player("ann" + std::to_string(c.again) + std::to_string(c.league));
    search(ann, kFreeLeague, 1000);
    // A cancel removes the queued search but remembers it for the user.
    features->search.cancelSearches(ann.id(), 1000);
    EXPECT_EQ(searchOf(ann), nullptr);
    ASSERT_NE(features->searchQueue.cancelled(ann.id()), nullptr);
    search(ann, c.league, c.again);
    ASSERT_NE(searchOf(ann), nullptr);
    EXPECT_EQ(searchOf(ann)->queuedAtMs, c.queuedAt) << c.again;
    // The remembered search is consumed by the next search whether or not its place was reused.
    EXPECT_EQ(features->searchQueue.cancelled(ann.id()), nullptr);
  }
  // Stopping one's own search forgets the remembered one; the pass forgets
  // it after 19999 ms.
  Player bob = player("bob");
  search(bob, kFreeLeague, 1000);
  features->search.cancelSearches(bob.id(), 1000);
  // Stopping one's own search clears the memory, so a later search cannot revive the cancelled
  // place.
  stopSearch(bob, 1500);
  EXPECT_EQ(features->searchQueue.cancelled(bob.id()), nullptr);
  features->search.cancelSearches(bob.id(), 1600);  // nothing queued: nothing remembered
  EXPECT_EQ(features->searchQueue.cancelled(bob.id()), nullptr);
  search(bob, kFreeLeague, 2000);
  features->search.cancelSearches(bob.id(), 2000);
  // Cancelled at 2000: at 21999 (19999 ms later) the pass still keeps it, and at 22000 it is
  // forgotten. The second argument is the same instant scaled by 1000.
  features->search.runPass(21999, 21999 * 1000);
  EXPECT_NE(features->searchQueue.cancelled(bob.id()), nullptr);
  features->search.runPass(22000, 22000 * 1000);
  EXPECT_EQ(features->searchQueue.cancelled(bob.id()), nullptr);
}

// Every registered disconnect hook is run as the server would on close. Unlike a cancel, this
// leaves nothing remembered.
TEST_F(LeagueSearch, AClosedConnectionTakesItsSearchAlong) {
  Player ann = player("ann");
  search(ann, kFreeLeague, 1000);
  for (const SessionHook& hook : server->disconnectHooks) hook(*server, *ann.session, 1500);
  EXPECT_EQ(searchOf(ann), nullptr);
  EXPECT_EQ(features->searchQueue.cancelled(ann.id()), nullptr);
}

// The pass takes its pairs out of the queue together: by single lookups
// when they are few among many, else in one walk. Either way exactly the
// given connections go, whatever their order, repeats or absentees.
TEST_F(LeagueSearch, DequeueManyTakesExactlyTheGivenConnections) {
  // The expected survivors are computed by erasing each listed id from the full set. Repeats and
  // absent ids such as 1000, 99 and 0 therefore change nothing, whichever removal path the queue
  // picks.
  const struct {
    uint64_t queued;  // connections 1..queued search
    std::vector<uint64_t> remove;
  } cases[] = {
      {100, {50, 7, 1000}},                // few among many
      {20, {20, 1, 2, 2, 15, 99, 0}},      // many: unsorted, repeated, absent
      {6, {1, 2, 3, 4, 5, 6}},             // all
      {6, {}},                             // none
  };
  // The fixture's queue is shared across cases, so it is emptied before each case is filled.
  for (const auto& c : cases) {
    matchmaking::SearchQueue& queue = features->searchQueue;
    while (!queue.searches().empty()) queue.dequeueSearch(queue.searches().begin()->first);
    std::set<uint64_t> expected;
    for (uint64_t id = 1; id <= c.queued; ++id) {
      queue.queueSearch(id, {kFreeLeague, static_cast<int64_t>(id), false, false});
      expected.insert(id);
    }
    for (const uint64_t id : c.remove) expected.erase(id);
    // A single call removes the whole list, which exercises the batch path rather than one dequeue
    // per id.
    queue.dequeueSearches(c.remove);
    std::set<uint64_t> left;
    for (const auto& [id, search] : queue.searches()) left.insert(id);
    EXPECT_EQ(left, expected) << c.queued << " queued, " << c.remove.size() << " removed";
  }
}

class PairingPass : public MatchmakingWorld {};

// c queued first at 1000 and a at 2000, so c takes seat 0 and a seat 1. b, the odd one out at
// 3000, stays queued. At 3500 b has waited too little for a robot.
TEST_F(PairingPass, EarliestFirstThenByConnection) {
  Player a = player("a"), b = player("b"), c = player("c");
  search(c, kFreeLeague, 1000);
  search(a, kFreeLeague, 2000);
  search(b, kFreeLeague, 3000);
  features->search.runPass(3500, 3500 * 1000);
  PvpMatch* match = matchOf(c);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->seats[0].userId, c.id());
  EXPECT_EQ(match->seats[1].userId, a.id());
  EXPECT_EQ(match->stage, MatchStage::Created);
  EXPECT_EQ(matchOf(b), nullptr);
  ASSERT_NE(searchOf(b), nullptr);
  // 305 with the seat's ticket, the empty address and the port as text.
  const std::vector<Json> found = messages(c, 305);
  // Exactly one 305 notice goes to c, and its "iid" is the ticket of c's own seat.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].get("iid").asString(""), match->seats[0].ticket);
  EXPECT_EQ(found[0].get("server").get("ip").asString("?"), "");
  EXPECT_EQ(found[0].get("server").get("port").type, Json::String);

  // Equal times: the lower session id first.
  Player d = player("d"), e = player("e"), f = player("f");
  // The searches are made in reverse order to show that queue order does not decide. d, created
  // first, has the lowest session id.
  search(f, kFreeLeague, 5000);
  search(e, kFreeLeague, 5000);
  search(d, kFreeLeague, 5000);
  // b is stopped because its earlier time (3000) would otherwise make it d's partner.
  stopSearch(b, 5000);
  features->search.pairSearches(5500, 5500 * 1000);
  ASSERT_NE(matchOf(d), nullptr);
  EXPECT_EQ(matchOf(d)->seats[1].userId, e.id());
  EXPECT_EQ(matchOf(f), nullptr);
}

// poor holds 10 gold, too little for the priced league. The pass skips poor and pairs a with c.
// a's gold drops by the 20000 entry, while poor keeps both its gold and its search.
TEST_F(PairingPass, ARefusedPayerIsSkippedAndStaysQueued) {
  Player a = player("a"), poor = player("poor", 10), c = player("c");
  search(a, kPricedLeague, 1000);
  search(poor, kPricedLeague, 2000);
  search(c, kPricedLeague, 3000);
  features->search.pairSearches(3500, 3500 * 1000);
  ASSERT_NE(matchOf(a), nullptr);
  EXPECT_EQ(matchOf(a)->seats[1].userId, c.id());
  EXPECT_EQ(a.user->gold, 100000 - 20000);
  EXPECT_NE(searchOf(poor), nullptr);
  EXPECT_EQ(poor.user->gold, 10);
}

TEST_F(PairingPass, TouchAndKeyboardMeetOnlyWhenAllowed) {
  // An Android connection defaults to touch, while the default player uses the keyboard.
  Player touch = player("touch", 100000, "ANDROID"), keys = player("keys");
  search(touch, kFreeLeague, 1000);
  search(keys, kFreeLeague, 2000);
  features->search.pairSearches(2500, 2500 * 1000);
  EXPECT_EQ(matchOf(touch), nullptr);

  // The refresh with "expand" keeps the place and only widens whom touch may meet.
  search(touch, kFreeLeague, 3000, R"("expand":true)");
  // Stdout is captured so the pairing's log line naming both users and their controls can be
  // checked.
  testing::internal::CaptureStdout();
  features->search.pairSearches(3500, 3500 * 1000);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(matchOf(touch), nullptr);
  EXPECT_NE(log.find("touch and keyboard: user " + std::to_string(touch.id()) + " (touch) with user " +
                     std::to_string(keys.id()) + " (keyboard)"),
            std::string::npos)
      << log;

  // "mixedControls" lets them meet without "expand".
  Player touch2 = player("touch2", 100000, "ANDROID"), keys2 = player("keys2");
  // The game setting is turned on before these two search, so they meet without "expand".
  gameSetting("mixedControls", Json(true));
  search(keys2, kFreeLeague, 4000);
  search(touch2, kFreeLeague, 4000);
  features->search.pairSearches(4500, 4500 * 1000);
  EXPECT_NE(matchOf(touch2), nullptr);
}

// One user searching on two connections fills two queue entries, but the pass must never seat a
// user against itself.
TEST_F(PairingPass, NeverAUserWithItself) {
  Player a = player("a");
  Session& second = addSession(a.id());
  search(a, kFreeLeague, 1000);
  // A Player that shares a's user but speaks through the second connection.
  Player again{a.user, &second};
  search(again, kFreeLeague, 1000);
  EXPECT_EQ(features->searchQueue.searches().size(), 2u);
  features->search.pairSearches(1500, 1500 * 1000);
  EXPECT_EQ(matchOf(a), nullptr);
}

// Rounds run at 1000, 2000, 3000 and 4000 ms, all inside one window. Rounds 0 to 2 pair a with b,
// and round 3 is refused.
TEST_F(PairingPass, PairedTooOftenWaitsForTheWindow) {
  Player a = player("a"), b = player("b");
  for (int round = 0; round < 4; ++round) {
    const int64_t t = 1000 + round * 1000;
    search(a, kFreeLeague, t);
    search(b, kFreeLeague, t);
    features->search.pairSearches(t, t * 1000);
    PvpMatch* match = matchOf(a);
    if (round < 3) {
      ASSERT_NE(match, nullptr) << round;
      // Ending each match at once means no live match stands in the way, so only the pairing count
      // can refuse round 3.
      setStage(*match, MatchStage::Ended, t);
    } else {
      EXPECT_EQ(match, nullptr);  // three pairings in 30 minutes are enough
    }
  }
}

// A search queued at 1000 gets no robot at 3999 but gets one at 4000, so the delay here is 3000
// ms.
TEST_F(PairingPass, ARobotAfterTheDelay) {
  Player a = player("a");
  search(a, kFreeLeague, 1000);
  features->search.runPass(3999, 3999 * 1000);
  EXPECT_EQ(matchOf(a), nullptr);
  features->search.runPass(4000, 4000 * 1000);  // exactly the delay suffices
  PvpMatch* match = matchOf(a);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(searchOf(a), nullptr);
  // robotSeat is the index of the robot's seat, and that seat's user id must resolve to a robot
  // profile.
  ASSERT_GE(match->robotSeat, 0);
  const int64_t robot = match->seats[static_cast<size_t>(match->robotSeat)].userId;
  EXPECT_NE(features->search.findRobotProfile(robot), nullptr);
  EXPECT_EQ(messages(a, 305).size(), 1u);

  // "botMatches" false: never a robot; a two-a-side league never gets one.
  serverSetting("botMatches", Json(false));
  Player b = player("b");
  search(b, kFreeLeague, 1000);
  features->search.runPass(1000000, 1000000 * 1000);
  EXPECT_NE(searchOf(b), nullptr);
  serverSetting("botMatches", Json(true));
  Player c = player("c", 100000);
  stopSearch(b, 1000);
  // c is given 100000 gold so that money cannot be why the arena search stays unmatched.
  search(c, kArenaLeague, 1000);
  features->search.runPass(1000000, 1000000 * 1000);
  EXPECT_NE(searchOf(c), nullptr);
  EXPECT_EQ(matchOf(c), nullptr);
}

// A robot match that the searcher cannot pay for ends the search instead of leaving it to wait
// forever.
TEST_F(PairingPass, ARobotMatchNobodyCanPayEndsTheSearch) {
  Player poor = player("poor", 10);
  search(poor, kPricedLeague, 1000);
  features->search.runPass(10000, 10000 * 1000);
  EXPECT_EQ(searchOf(poor), nullptr);
  EXPECT_EQ(matchOf(poor), nullptr);
}

// A search whose connection no longer has a user is dropped on the next pass.
TEST_F(PairingPass, SearchesOfGoneUsersAreDropped) {
  Player a = player("a");
  search(a, kFreeLeague, 1000);
  a.session->userId = 0;  // logged out meanwhile
  features->search.runPass(1001, 1001 * 1000);
  EXPECT_EQ(searchOf(a), nullptr);
}

// The match ends at 2000 in the scaled clock. At 302000 (300000 ms later) it is still found. One
// millisecond later, tendMatches has purged it.
TEST_F(PairingPass, EndedMatchesArePurgedAfter300000Ms) {
  Player a = player("a"), b = player("b");
  search(a, kFreeLeague, 1000);
  search(b, kFreeLeague, 1000);
  features->search.pairSearches(1000, 1000 * 1000);
  PvpMatch* match = matchOf(a);
  ASSERT_NE(match, nullptr);
  const uint64_t id = match->id;
  setStage(*match, MatchStage::Ended, 2000 * 1000);
  features->matches.tendMatches(302000 * 1000);
  EXPECT_NE(features->matches.findMatch(id), nullptr);
  features->matches.tendMatches(302001 * 1000);
  EXPECT_EQ(features->matches.findMatch(id), nullptr);
}

// What a search paid before its match is made (the diamonds of a
// team-league search, put here by hand on a free league's search): the
// queue holds it for its payer, writes it as held before every save, gives
// it back on every way out of the queue but a match, and a match made from
// the search (paired, a robot's) holds it in the searcher's seat.
class HeldSearchDiamonds : public MatchmakingWorld {
 protected:
  // The player's free-league search, paid 4 diamonds by payer (0: itself).
  void paidSearch(const Player& p, int64_t nowMs, int64_t payer = 0) {
    search(p, kFreeLeague, nowMs);
    // The queued entry is found by connection id and then given its payment by hand.
    matchmaking::LeagueSearch* queued = features->searchQueue.find(p.session->id);
    ASSERT_NE(queued, nullptr);
    // A payer of 0 means the searcher paid for itself.
    queued->payerId = payer != 0 ? payer : p.id();
    queued->heldDiamond = 4;
  }
  // Returns -1 when the user has no live match, so a missing match never reads as 0 held.
  int64_t seatDiamonds(const Player& p) {
    int seat = 0;
    const PvpMatch* match = features->matches.findLiveMatchOfUser(p.id(), seat);
    return match == nullptr ? -1 : match->seats[static_cast<size_t>(seat)].searchDiamonds;
  }
};

// Each player starts with 6 diamonds and the search holds 4. Every way out must credit the 4 back
// exactly once, giving 10.
TEST_F(HeldSearchDiamonds, EveryWayOutOfTheQueueButAMatchGivesThemBack) {
  const struct {
    const char* name;
    std::function<void(const Player& p)> leave;
  } cases[] = {
      {"stopped", [this](const Player& p) { stopSearch(p, 1500); }},
      {"connection closed",
       [this](const Player& p) {
         for (const SessionHook& hook : server->disconnectHooks) hook(*server, *p.session, 1500);
       }},
      {"cancelled", [this](const Player& p) { features->search.cancelSearches(p.id(), 1500); }},
      {"another league searched", [this](const Player& p) { search(p, kPricedLeague, 1500); }},
      {"logged out, dropped by the pass",
       [this](const Player& p) {
         p.session->userId = 0;
         features->search.runPass(1500, 1500 * 1000);
       }},
      {"the connection is another account's now, dropped by the pass",
       [this](const Player& p) {
         p.session->userId = addUser("other" + std::to_string(p.id())).id;
         features->search.runPass(1500, 1500 * 1000);
       }},
      {"the server stops", [this](const Player&) { features->matches.settleAtStop(1500 * 1000); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p = player("p" + std::to_string(++n));
    p.user->diamond = 6;
    paidSearch(p, 1000);
    // Before the save, the queue writes the 4 as held on the user, beside the diamond counter.
    ASSERT_TRUE(database.save(false));
    EXPECT_EQ(p.user->heldDiamond, 4) << "held beside the counter before the save";
    c.leave(p);
    EXPECT_EQ(p.user->diamond, 10) << "given back once";
    ASSERT_TRUE(database.save(false));
    EXPECT_EQ(p.user->heldDiamond, 0);
    // Some ways out, such as searching another league, leave a new search queued. That search must
    // hold nothing.
    if (const matchmaking::LeagueSearch* left = features->searchQueue.find(p.session->id)) {
      EXPECT_EQ(left->heldDiamond, 0) << "a search left in the queue holds nothing";
    }
    // A second dequeue checks that the refund cannot be paid twice.
    features->searchQueue.dequeueSearch(p.session->id);
    EXPECT_EQ(p.user->diamond, 10) << "never twice";
  }
}

// a starts with 0 diamonds, so any refund would show at once.
TEST_F(HeldSearchDiamonds, ARefreshKeepsThemAndAMatchTakesThem) {
  Player a = player("a"), b = player("b");
  paidSearch(a, 1000);
  search(a, kFreeLeague, 1200);  // a refresh
  ASSERT_NE(searchOf(a), nullptr);
  EXPECT_EQ(searchOf(a)->heldDiamond, 4) << "the refresh keeps what was paid";
  EXPECT_EQ(a.user->diamond, 0) << "nothing given back";
  paidSearch(b, 1100);
  // a and b are paired from paid searches. Each seat takes over its searcher's 4, and the queue
  // refunds nothing.
  features->search.pairSearches(2000, 2000 * 1000);
  EXPECT_EQ(searchOf(a), nullptr);
  EXPECT_EQ(seatDiamonds(a), 4) << "the match holds them";
  EXPECT_EQ(seatDiamonds(b), 4);
  EXPECT_EQ(a.user->diamond, 0) << "not given back by the search leaving the queue";
  // After the save the user shows 4 held, counted once by the match and not again by the search.
  ASSERT_TRUE(database.save(false));
  EXPECT_EQ(a.user->heldDiamond, 4) << "held once, by the match";

  // A robot match takes them too.
  Player c = player("c");
  // Queued at 1000, by 10000 the robot delay has passed, so a robot match takes the held diamonds
  // instead.
  paidSearch(c, 1000);
  features->search.runPass(10000, 10000 * 1000);
  EXPECT_EQ(searchOf(c), nullptr);
  EXPECT_EQ(seatDiamonds(c), 4);
  EXPECT_EQ(c.user->diamond, 0);
}

// a's search was paid by another account, so the pass refuses to pair it with b. b, now alone,
// stays unmatched.
TEST_F(HeldSearchDiamonds, ASearchPaidByAnotherAccountIsNotPairedForTheNewOne) {
  Player a = player("a"), b = player("b");
  Player payer = player("payer");
  paidSearch(a, 1000, payer.id());
  paidSearch(b, 1000);
  features->search.pairSearches(2000, 2000 * 1000);
  EXPECT_EQ(matchOf(a), nullptr) << "not played on another account's diamonds";
  // The pass drops a's search and credits the 4 to the payer, not to a.
  features->search.runPass(2000, 2000 * 1000);
  EXPECT_EQ(searchOf(a), nullptr) << "dropped";
  EXPECT_EQ(payer.user->diamond, 4) << "back to the account that paid";
}

}  // namespace
