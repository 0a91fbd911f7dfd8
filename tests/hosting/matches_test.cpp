// The match table: ids, the creation steps, and the lookups other features
// use to find a user's match.
#include "hosting/matches.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/client/server_fixture.h"
#include "tests/hosting/listener_stub.h"

namespace {

constexpr int64_t kNowMs = 1700000000000;

class MatchTable : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    matches = &features->matches;
    matches->addListener(stub);
  }

  // A friendly two- or four-seat match of these users, inserted in stage.
  PvpMatch& add(std::vector<int64_t> users, MatchStage stage = MatchStage::Created) {
    std::unique_ptr<PvpMatch> match = matches->newMatch();
    match->seatCount = static_cast<int32_t>(users.size());
    for (size_t i = 0; i < users.size(); ++i) match->seats[i].userId = users[i];
    match->stage = stage;
    return matches->insertMatch(std::move(match));
  }

  hosting::Matches* matches = nullptr;  // the wiring's
  ListenerStub stub;                    // registered with the matches
};

TEST_F(MatchTable, IdsCountFromOneAndARefusedChargeLeavesAGap) {
  User& rich = addUser("rich");
  rich.gold = 100;
  std::unique_ptr<PvpMatch> first = matches->newMatch();
  EXPECT_EQ(first->id, 1u);

  // No such league: the charge is refused and nothing changes.
  std::unique_ptr<PvpMatch> refused = matches->newMatch();
  EXPECT_EQ(refused->id, 2u);
  refused->league = 987654;
  refused->seats[0].userId = rich.id;
  refused->seats[1].userId = rich.id;
  EXPECT_FALSE(matches->admitMatch(*refused, kNowMs));
  EXPECT_TRUE(refused->seats[0].ticket.empty());
  EXPECT_EQ(rich.gold, 100);
  refused.reset();

  std::unique_ptr<PvpMatch> third = matches->newMatch();
  EXPECT_EQ(third->id, 3u);
  third->friendly = 1;
  third->options["goldValue"] = 30;
  third->seats[0].userId = rich.id;
  third->seats[1].userId = addUser("poorer").id;
  database.findUser(third->seats[1].userId)->gold = 30;
  third->stage = MatchStage::Ended;
  ASSERT_TRUE(matches->admitMatch(*third, kNowMs));
  EXPECT_EQ(third->stage, MatchStage::Created);
  EXPECT_EQ(third->stageSinceUs, kNowMs);
  EXPECT_EQ(third->seats[0].ticket.rfind("m3-", 0), 0u);
  EXPECT_EQ(third->seats[0].entryPaid, 30);
  EXPECT_EQ(rich.gold, 70);
  PvpMatch& stored = matches->insertMatch(std::move(third));
  EXPECT_EQ(matches->findMatch(3), &stored);
  EXPECT_EQ(matches->findMatch(2), nullptr);
}

// An insert under a stored id replaces the record; a delete removes exactly
// the record of its id, and an unknown id nothing.
TEST_F(MatchTable, InsertReplacesAndDeleteRemoves) {
  PvpMatch& first = add({1, 2});
  EXPECT_EQ(matches->table().size(), 1u);
  auto again = std::make_unique<PvpMatch>();
  again->id = first.id;
  again->seats[0].userId = 7;
  PvpMatch& second = matches->insertMatch(std::move(again));
  EXPECT_EQ(matches->table().size(), 1u);
  EXPECT_EQ(matches->findMatch(second.id)->seats[0].userId, 7);
  // An id below the newest goes to its place in the table.
  auto older = std::make_unique<PvpMatch>();
  older->id = second.id > 1 ? second.id - 1 : 0;
  PvpMatch& low = matches->insertMatch(std::move(older));
  EXPECT_EQ(matches->table().begin()->second.get(), &low);
  EXPECT_EQ(matches->table().size(), 2u);
  matches->deleteMatch(low.id);
  EXPECT_EQ(matches->table().size(), 1u);
  EXPECT_EQ(matches->findMatch(second.id), &second);
  matches->deleteMatch(second.id);
  EXPECT_TRUE(matches->table().empty());
  add({3, 4});
  matches->deleteMatch(12345);
  EXPECT_EQ(matches->table().size(), 1u);
}

TEST_F(MatchTable, LookupsFindTheNewestSeatNotLeft) {
  // Match ids 1 to 5, oldest first.
  add({10, 11});                     // 1
  add({10, 12}, MatchStage::Ended);  // 2
  add({13, 14, 10, 15});             // 3: user 10 in seat 2
  PvpMatch& left = add({16, 10});    // 4: user 10 left
  left.seats[1].left = 1;
  add({17, 18, 19, 20}, MatchStage::Ended);  // 5
  PvpMatch& narrow = add({21, 22});          // 6: seats beyond the count are not in use
  narrow.seats[2].userId = 23;

  struct Case {
    int64_t user;
    uint64_t any;  // findMatchOfUser's match id, 0 = none
    int anySeat;
    uint64_t live;  // findLiveMatchOfUser's match id, 0 = none
    int liveSeat;
  };
  const Case cases[] = {
      {10, 3, 2, 3, 2},  // newest first, the left seat of match 4 skipped
      {12, 2, 1, 0, 0},  // only in an Ended match
      {19, 5, 2, 0, 0}, {16, 4, 0, 4, 0}, {23, 0, 0, 0, 0}, {99, 0, 0, 0, 0},
  };
  // The same answers before and after a tending pass has moved the ended
  // matches out of the list that lookups of live matches walk.
  for (const bool tended : {false, true}) {
    SCOPED_TRACE(tended ? "after a tending pass" : "as inserted");
    if (tended) matches->tendMatches(1);
    EXPECT_EQ(matches->invariantFault(), "");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user);
      int seat = -1;
      const PvpMatch* any = matches->findMatchOfUser(c.user, seat);
      EXPECT_EQ(any ? any->id : 0, c.any);
      if (any) {
        EXPECT_EQ(seat, c.anySeat);
      }
      seat = -1;
      const PvpMatch* live = matches->findLiveMatchOfUser(c.user, seat);
      EXPECT_EQ(live ? live->id : 0, c.live);
      if (live) {
        EXPECT_EQ(seat, c.liveSeat);
      }
      EXPECT_EQ(matches->userInMatch(c.user), c.live != 0);
    }
  }
}

// An ended match that the tending has set aside is still found by its
// players and watchers, is live again when it starts anew (a rematch), and
// leaves every index at its purge.
TEST_F(MatchTable, AnEndedMatchSetAsideIsFoundUntilItsPurge) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  Session& watcherSession = addSession(addUser("fan").id);
  PvpMatch& ended = add({ann.id, bob.id}, MatchStage::Ended);
  ended.friendly = 1;
  ended.spectators.push_back(Spectator{0, "w-1", watcherSession.id, 1});
  ended.seats[1].left = 1;  // bob left its result screen
  PvpMatch& other = add({0, 0});
  other.spectators.push_back(Spectator{0, "w-2", watcherSession.id, 1});
  matches->tendMatches(1);
  ASSERT_EQ(matches->findMatch(ended.id), &ended);
  EXPECT_EQ(matches->invariantFault(), "");

  int seat = -1;
  EXPECT_EQ(matches->findMatchOfUser(ann.id, seat), &ended);
  EXPECT_EQ(seat, 0);
  EXPECT_EQ(matches->findMatchOfUser(bob.id, seat), nullptr) << "a left seat is not found";
  EXPECT_EQ(matches->findLiveMatchOfUser(ann.id, seat), nullptr);
  matches->removeWatcher(watcherSession.id);
  EXPECT_TRUE(ended.spectators.empty()) << "a watcher of an ended match leaves it";
  EXPECT_TRUE(other.spectators.empty());

  // A rematch starts the same match again: it is live and found as such.
  ended.seats[1].left = 0;
  ASSERT_TRUE(matches->rearm(ended.id, 2, {}));
  EXPECT_EQ(matches->findLiveMatchOfUser(bob.id, seat), &ended);
  EXPECT_EQ(seat, 1);
  EXPECT_EQ(matches->invariantFault(), "");

  // Ended again and purged: nothing names it any more.
  setStage(ended, MatchStage::Ended, 3);
  const uint64_t endedId = ended.id;
  matches->tendMatches(4);
  EXPECT_EQ(matches->findMatchOfUser(ann.id, seat), &ended);
  matches->tendMatches(4 + hosting::kEndedMatchKeptUs + 1);
  EXPECT_EQ(matches->findMatch(endedId), nullptr);
  EXPECT_EQ(matches->findMatchOfUser(ann.id, seat), nullptr);
  EXPECT_EQ(matches->invariantFault(), "");
}

TEST_F(MatchTable, TheLiveSeatOfASessionIsTheOldestAndFollowsItsChanges) {
  const User& user = addUser("player");
  Session& session = addSession(user.id);
  PvpMatch& older = add({user.id, 0}, MatchStage::Running);
  resetMatch(older);
  older.seats[0].awaySinceUs = kNowMs * 1000;  // its player lost the connection
  PvpMatch& newer = add({0, user.id}, MatchStage::Running);
  newer.seats[1].sessionId = session.id;
  const auto live = [&]() -> std::pair<uint64_t, int> {
    const hosting::SeatRef found = matches->liveSeatOfSession(session.id);
    return {found ? found.match->id : 0, found.seat};
  };
  EXPECT_EQ(live(), std::make_pair(newer.id, 1));
  EXPECT_EQ(live(), std::make_pair(newer.id, 1)) << "asked again";

  // Taken back into the older match, the session is found there first.
  ASSERT_TRUE(matches->rejoinMatch(session, older.seats[0].ticket, 0));
  EXPECT_EQ(live(), std::make_pair(older.id, 0));
  // Its end, a cleared seat or its removal moves the answer on.
  older.stage = MatchStage::Ended;
  EXPECT_EQ(live(), std::make_pair(newer.id, 1));
  newer.seats[1].sessionId = 0;
  EXPECT_EQ(live(), std::make_pair(uint64_t{0}, -1));
  newer.seats[1].sessionId = session.id;
  EXPECT_EQ(live(), std::make_pair(newer.id, 1));
  matches->deleteMatch(newer.id);
  EXPECT_EQ(live(), std::make_pair(uint64_t{0}, -1));
}

TEST_F(MatchTable, CountLeaguePlayersCountsPeopleInLiveLeagueMatches) {
  std::map<int64_t, int> queues = {{4, 3}};
  stub.queued = [&queues](int64_t league) { return queues[league]; };

  PvpMatch& plain = add({1, 2});  // 2
  plain.league = 4;
  PvpMatch& robot = add({3, 4});  // 1: the robot seat does not count
  robot.league = 4;
  robot.robotSeat = 1;
  PvpMatch& bots = add({5, 6, 7, 8});  // 2: seats 1 and 2 are bots
  bots.league = 4;
  bots.botSeats = 0b0110;
  PvpMatch& leaver = add({9, 10});  // 1: one left
  leaver.league = 4;
  leaver.seats[0].left = 1;
  PvpMatch& running = add({11, 12}, MatchStage::Running);  // 2
  running.league = 4;
  PvpMatch& waiting = add({13, 14}, MatchStage::Waiting);  // 2
  waiting.league = 4;
  PvpMatch& ended = add({15, 16}, MatchStage::Ended);  // none
  ended.league = 4;
  PvpMatch& friendly = add({17, 18});  // none
  friendly.league = 4;
  friendly.friendly = 1;
  PvpMatch& room = add({19, 20});  // none
  room.league = 4;
  room.roomId = 77;
  add({21, 22}).league = 5;  // another league

  int queued = -1;
  int seated = -1;
  matches->countLeaguePlayers(4, queued, seated);
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(seated, 10);
  matches->countLeaguePlayers(5, queued, seated);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(seated, 2);

  // Without matchmaking wired in, nobody is queued.
  matches->removeListener(stub);
  matches->countLeaguePlayers(4, queued, seated);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(seated, 10);
}

TEST_F(MatchTable, SeatRobotProfileOnlyForRobotAndBotSeats) {
  Json profile(Json::Object);
  profile["user"]["username"] = "robbie";
  stub.robot = [&profile](int64_t id) { return id == -5 ? &profile : nullptr; };
  PvpMatch& match = add({1, -5, -5, -6});
  match.robotSeat = 1;
  match.botSeats = 0b1100;
  struct Case {
    int seat;
    bool found;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {-1, false}, {4, false}};
  for (const Case& c : cases) EXPECT_EQ(matches->seatRobotProfile(match, c.seat) != nullptr, c.found) << c.seat;
  // A person in a seat whose id has a profile still has none.
  match.robotSeat = -1;
  EXPECT_EQ(matches->seatRobotProfile(match, 1), nullptr);
  matches->removeListener(stub);
  EXPECT_EQ(matches->seatRobotProfile(match, 2), nullptr);
}

}  // namespace
