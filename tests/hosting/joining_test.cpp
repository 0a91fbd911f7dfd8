// Joining by ticket, readiness and the start, the rejoin of a player who came
// back, and the users list, on the command handlers as the program wires
// them (no sockets: the end-to-end test plays a match over loopback).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hosting/match_world.h"

namespace {

using hosting::kCmdAllJoined;
using hosting::kCmdJoinMatch;
using hosting::kCmdMatchUsers;
using hosting::kCmdReady;
using hosting::kCmdStarted;
using hosting::kCmdStartMessage;

constexpr int64_t kNowMs = 1700000000000;

std::string ticketJson(const std::string& ticket) { return R"({"iid":)" + Json(ticket).dump() + "}"; }

std::vector<int32_t> commandsOf(Session& session) {
  std::vector<int32_t> out;
  for (const Reply& r : TestServer::replies(session)) out.push_back(r.command);
  return out;
}

class Joining : public MatchWorld {};

TEST_F(Joining, UsersListOfTwoAndFourSeats) {
  PvpMatch two;
  two.seatCount = 2;
  two.seats[0].userId = 11;
  two.seats[1].userId = 22;
  EXPECT_EQ(hosting::Matches::matchUsersJson(two, 1).dump(),
            R"({"users":[{"id":"11","no":1,"me":false,"bonusmatchfactor":1},{"id":"22","no":2,"me":true}]})");
  PvpMatch four;
  four.seatCount = 4;
  for (int k = 0; k < 4; ++k) four.seats[static_cast<size_t>(k)].userId = k + 1;
  EXPECT_EQ(hosting::Matches::matchUsersJson(four, -1).dump(),
            R"({"users":[{"id":"1","no":1,"me":false,"seat":0,"bonusmatchfactor":1},)"
            R"({"id":"2","no":2,"me":false,"seat":1},{"id":"3","no":1,"me":false,"seat":2},)"
            R"({"id":"4","no":2,"me":false,"seat":3}]})");
}

TEST_F(Joining, ATicketNeedsItsOwnUser) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& match = add({ann.id, bob.id});
  struct Case {
    const char* name;
    int64_t userId;
    std::string ticket;
  };
  const Case cases[] = {
      {"not logged in", 0, match.seats[0].ticket},
      {"another user's ticket", bob.id, match.seats[0].ticket},
      {"a trailing blank", ann.id, match.seats[0].ticket + " "},
      {"an empty ticket", ann.id, ""},
      {"an empty ticket, not logged in", 0, ""},
  };
  for (const Case& c : cases) {
    Session& session = addSession(c.userId);
    call(session, kCmdJoinMatch, ticketJson(c.ticket));
    EXPECT_EQ(onlyReply(session, kCmdJoinMatch), R"({"status":"error","error":"match not found"})") << c.name;
    EXPECT_TRUE(session.iid.empty()) << c.name;
  }
  EXPECT_FALSE(match.seats[0].joined);
  EXPECT_FALSE(match.seats[1].joined);
}

// A ticket names its match: among many ended matches of the same players
// the join finds it there, and what the named match holds but cannot take
// now (a running match) is refused, not looked for elsewhere. A ticket that
// names no match of its holder is still found by a walk over the table.
TEST_F(Joining, ATicketIsLookedForInTheMatchItNames) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  for (int i = 0; i < 50; ++i) add({ann.id, bob.id}, MatchStage::Ended);
  PvpMatch& running = add({ann.id, bob.id}, MatchStage::Running);
  PvpMatch& fresh = add({ann.id, bob.id});
  PvpMatch& odd = add({ann.id, bob.id});
  odd.seats[0].ticket = "m" + std::to_string(fresh.id) + "-held-by-another-match";
  odd.seats[1].ticket = "no-id-at-all";
  struct Case {
    const char* name;
    std::string ticket;
    PvpMatch* joins;  // null: refused
    int seat;
  };
  const Case cases[] = {
      {"its own ticket", fresh.seats[0].ticket, &fresh, 0},
      {"a running match's ticket", running.seats[0].ticket, nullptr, 0},
      {"a ticket naming another match", odd.seats[0].ticket, &odd, 0},
      {"a ticket naming none", odd.seats[1].ticket, &odd, 1},
      {"a ticket naming a missing match", "m999999-" + fresh.seats[0].ticket.substr(fresh.seats[0].ticket.find('-') + 1),
       nullptr, 0},
  };
  for (const Case& c : cases) {
    const int64_t userId = c.seat == 0 ? ann.id : bob.id;
    Session& session = addSession(userId);
    call(session, kCmdJoinMatch, ticketJson(c.ticket));
    if (c.joins == nullptr) {
      EXPECT_EQ(onlyReply(session, kCmdJoinMatch), R"({"status":"error","error":"match not found"})") << c.name;
      continue;
    }
    const std::vector<Reply> replies = TestServer::replies(session);
    ASSERT_FALSE(replies.empty()) << c.name;
    EXPECT_EQ(replies.front().command, kCmdJoinMatch) << c.name;
    EXPECT_EQ(replies.front().json().dump(), R"({"status":"ok","result":{}})") << c.name;
    EXPECT_TRUE(c.joins->seats[static_cast<size_t>(c.seat)].joined) << c.name;
    EXPECT_EQ(c.joins->seats[static_cast<size_t>(c.seat)].sessionId, session.id) << c.name;
  }
  EXPECT_EQ(matches->invariantFault(), "");
}

TEST_F(Joining, AnEndedFriendSeriesGoesOnWithTheSameTickets) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& match = add({ann.id, bob.id}, MatchStage::Ended);
  match.friendly = 1;
  match.seats[0].items = parsedJson(R"(["freeze"])");
  match.seats[1].ready = 1;
  const std::string ticket = match.seats[0].ticket;
  Session& first = addSession(ann.id);
  call(first, kCmdJoinMatch, ticketJson(ticket));
  EXPECT_EQ(onlyReply(first, kCmdJoinMatch), R"({"status":"ok","result":{}})");
  EXPECT_EQ(match.stage, MatchStage::Created);
  EXPECT_EQ(match.seats[0].ticket, ticket);
  EXPECT_TRUE(match.seats[0].joined);
  EXPECT_EQ(match.seats[0].items.dump(), "[]");
  EXPECT_FALSE(match.seats[1].ready);
  EXPECT_FALSE(match.seats[1].joined);

  // A series that is over takes no more joins.
  setStage(match, MatchStage::Ended, kNowMs);
  match.seriesOver = 1;
  Session& second = addSession(bob.id);
  call(second, kCmdJoinMatch, ticketJson(match.seats[1].ticket));
  EXPECT_EQ(onlyReply(second, kCmdJoinMatch), R"({"status":"error","error":"match not found"})");
  // Nor does an ended match that is not friendly.
  match.friendly = 0;
  match.seriesOver = 0;
  call(second, kCmdJoinMatch, ticketJson(match.seats[1].ticket));
  EXPECT_EQ(onlyReply(second, kCmdJoinMatch), R"({"status":"error","error":"match not found"})");
}

TEST_F(Joining, FourSeatsStartTwoSecondsAfterTheFourthReady) {
  int lobbyStates = 0;
  // The stub counts the lobby states in place of the lobbies.
  matches->removeListener(features->lobbies);
  stub.lobbyState = [&lobbyStates](const PvpMatch&, bool locked) {
    EXPECT_FALSE(locked);
    ++lobbyStates;
  };
  std::vector<int64_t> users;
  for (int k = 0; k < 4; ++k) users.push_back(addUser("four" + std::to_string(k)).id);
  PvpMatch& match = add(users, MatchStage::Waiting);
  std::vector<Session*> sessions;
  for (int k = 0; k < 4; ++k) sessions.push_back(&bind(match, k));
  const int64_t t = steadyMicros();
  for (int k = 0; k < 3; ++k) matches->handleMatchReady(*sessions[static_cast<size_t>(k)], t);
  EXPECT_EQ(match.startDeadlineUs, 0);
  EXPECT_EQ(lobbyStates, 3);
  matches->handleMatchReady(*sessions[3], t + 100);
  EXPECT_EQ(match.startDeadlineUs, t + 100 + 2000000);
  matches->handleMatchReady(*sessions[0], t + 500);
  EXPECT_EQ(match.startDeadlineUs, t + 100 + 2000000);
  EXPECT_EQ(lobbyStates, 5);
  EXPECT_EQ(match.stage, MatchStage::Waiting);  // the driver starts it

  // The users list of a four-seat match before the start brings the lobby.
  call(*sessions[2], kCmdMatchUsers);
  EXPECT_EQ(framesOf(*sessions[2], kCmdMatchUsers).size(), 1u);
  EXPECT_EQ(lobbyStates, 6);
}

// A player who watches one match and then takes a seat in another must be
// able to report ready there.
TEST_F(Joining, ReadyFindsTheSeatBeforeAWatcherEntry) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& watched = add({addUser("x").id, addUser("y").id}, MatchStage::Running);
  Session& session = addSession(ann.id);
  watched.spectators.push_back(Spectator{ann.id, "w1-abc", session.id, 0});
  PvpMatch& mine = add({ann.id, bob.id}, MatchStage::Waiting);
  mine.seats[0].sessionId = session.id;
  Session& other = bind(mine, 1);
  call(session, kCmdReady);
  EXPECT_TRUE(mine.seats[0].ready);
  EXPECT_FALSE(watched.spectators[0].ready);
  call(other, kCmdReady);
  EXPECT_EQ(mine.stage, MatchStage::Running);
  EXPECT_EQ(commandsOf(session), (std::vector<int32_t>{kCmdStartMessage, kCmdStarted}));
}

TEST_F(Joining, AWatcherGetsTheStartWhenReady) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  Session& early = addSession(addUser("early").id);
  Session& late = addSession(addUser("late").id);
  match.spectators.push_back(Spectator{early.userId, "w-early", 0, 0});
  match.spectators.push_back(Spectator{late.userId, "w-late", 0, 0});
  call(early, kCmdJoinMatch, ticketJson("w-early"));
  EXPECT_EQ(commandsOf(early), (std::vector<int32_t>{kCmdJoinMatch, kCmdAllJoined, hosting::kCmdWatchers}));
  EXPECT_EQ(early.iid, "w-early");
  // The seats hear the count of watchers with a connection.
  const std::vector<Reply> count = framesOf(*sessions[0], hosting::kCmdWatchers);
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(count[0].json().dump(), R"({"watching":1})");
  call(early, kCmdReady);
  const std::vector<Reply> start = replies(early);
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].command, kCmdStartMessage);
  EXPECT_EQ(start[0].json().dump(), match.startMessage.dump());
  EXPECT_EQ(start[1].command, kCmdStarted);
  // The users list of a watcher: nobody is "me".
  call(early, kCmdMatchUsers);
  EXPECT_EQ(onlyReply(early, kCmdMatchUsers), hosting::Matches::matchUsersJson(match, -1).dump());
  // Someone with neither seat nor watcher entry gets nothing.
  call(late, kCmdReady);
  call(late, kCmdMatchUsers);
  EXPECT_TRUE(replies(late).empty());
}

TEST_F(Joining, APlayerBackInItsMatchGetsTheStartOnce) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& match = add({ann.id, bob.id}, MatchStage::Waiting);
  Session& first = bind(match, 0);
  bind(match, 1);
  // Bob's connection was lost before the start (as the disconnect hook
  // leaves a seat: no session, away since then).
  match.seats[1].sessionId = 0;
  match.seats[1].awaySinceUs = kNowMs * 1000;
  match.seats[1].ready = 1;
  call(first, kCmdReady);
  ASSERT_EQ(match.stage, MatchStage::Running);
  EXPECT_FALSE(match.seats[1].startSent);

  Session& back = addSession(bob.id);
  // The join-room command of the accounts brings a player back by ticket.
  call(back, 201, ticketJson(match.seats[1].ticket));
  const std::vector<Reply> got = replies(back);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].command, 201);
  EXPECT_EQ(got[0].json().dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(got[1].command, kCmdStartMessage);
  EXPECT_EQ(got[2].command, kCmdStarted);
  EXPECT_EQ(match.seats[1].sessionId, back.id);
  EXPECT_EQ(match.seats[1].awaySinceUs, 0);
  EXPECT_EQ(back.iid, match.seats[1].ticket);
  // Again: the seat is already this session's; no second start.
  call(back, 201, ticketJson(match.seats[1].ticket));
  EXPECT_EQ(commandsOf(back), (std::vector<int32_t>{201}));
  // Another session of bob cannot take a seat that is not away.
  Session& third = addSession(bob.id);
  EXPECT_FALSE(matches->rejoinMatch(third, match.seats[1].ticket, 0));
  EXPECT_TRUE(replies(third).empty());
  // A seat of a match that has not been made Waiting is joined by 203 only.
  PvpMatch& created = add({ann.id, bob.id});
  created.seats[0].awaySinceUs = kNowMs * 1000;
  EXPECT_FALSE(matches->rejoinMatch(first, created.seats[0].ticket, 0));
}

TEST_F(Joining, ASecondJoinRebindsUntilEveryoneIsIn) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& match = add({ann.id, bob.id});
  Session& first = addSession(ann.id);
  Session& again = addSession(ann.id);
  call(first, kCmdJoinMatch, ticketJson(match.seats[0].ticket));
  call(again, kCmdJoinMatch, ticketJson(match.seats[0].ticket));
  EXPECT_EQ(onlyReply(again, kCmdJoinMatch), R"({"status":"ok","result":{}})");
  EXPECT_EQ(match.seats[0].sessionId, again.id);
  Session& other = addSession(bob.id);
  call(other, kCmdJoinMatch, ticketJson(match.seats[1].ticket));
  EXPECT_EQ(match.stage, MatchStage::Waiting);
  EXPECT_EQ(commandsOf(other), (std::vector<int32_t>{kCmdJoinMatch, kCmdAllJoined}));
  EXPECT_EQ(commandsOf(again), (std::vector<int32_t>{kCmdAllJoined}));
  EXPECT_EQ(commandsOf(first), (std::vector<int32_t>{kCmdJoinMatch}));
  call(again, kCmdJoinMatch, ticketJson(match.seats[0].ticket));
  EXPECT_EQ(onlyReply(again, kCmdJoinMatch), R"({"status":"error","error":"match not found"})");
}

}  // namespace
