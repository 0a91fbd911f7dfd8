// The match record: the values every maker starts from, seat-swap ask lists,
// seat tickets and the side texts.
#include "hosting/pvp_match.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A default-built record must hold two seats, stage Created, robotSeat -1, empty objects for
// options and rules, a null start message, and no host, replay or input log. Every seat must hold
// an empty item array and no ticket.
TEST(PvpMatch, NewRecordHoldsTheCommonDefaults) {
  const PvpMatch match;
  EXPECT_EQ(match.seatCount, 2);
  EXPECT_EQ(match.stage, MatchStage::Created);
  EXPECT_EQ(match.robotSeat, -1);
  EXPECT_EQ(match.options, Json(Json::Object));
  EXPECT_EQ(match.rules, Json(Json::Object));
  EXPECT_EQ(match.startMessage.type, Json::Null);
  EXPECT_EQ(match.host, nullptr);
  EXPECT_EQ(match.replay, nullptr);
  EXPECT_EQ(match.inputLog, nullptr);
  for (const MatchSeat& seat : match.seats) {
    EXPECT_EQ(seat.items, Json(Json::Array));
    EXPECT_TRUE(seat.ticket.empty());
  }
  // Each seat's packet stats start at 4000 packet tokens and 400 input tokens, so a change to
  // either default fails here.
  for (const SeatPacketStats& stats : match.packetStats) {
    EXPECT_EQ(stats.packetTokens, 4000.0);
    EXPECT_EQ(stats.inputTokens, 400.0);
  }
  // The library's defaults, but the computer plays with the players' skills.
  match::Config expected;
  // The whole config is compared with a default match::Config that differs only in botSkill. Any
  // other field that drifts from the library default fails the comparison.
  expected.botSkill = match::Skill{1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(match.config, expected);
  // These checks pin the concrete values the record inherits: a 90-second match, power-up mask
  // 0xffff (all sixteen low bits), a 3 s intro and a 4 s countdown, both stored in microseconds.
  EXPECT_EQ(match.config.lengthSeconds, 90);
  EXPECT_EQ(match.config.powerUpMask, 0xffff);
  EXPECT_EQ(match.config.introMicros, 3000000);
  EXPECT_EQ(match.config.countdownMicros, 4000000);
}

// Records are recycled: whatever block a new record gets, it starts from
// the common defaults, never from what a deleted one held.
TEST(PvpMatch, ARecordMadeAfterOthersWereDeletedStartsAfresh) {
  // Fifty records stay alive in the vector during each round and are freed together by clear(), so
  // the next round's allocations can land in those freed blocks.
  std::vector<std::unique_ptr<PvpMatch>> made;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) {
      auto match = std::make_unique<PvpMatch>();
      EXPECT_EQ(match->stage, MatchStage::Created);
      EXPECT_EQ(match->robotSeat, -1);
      EXPECT_TRUE(match->seats[0].ticket.empty());
      EXPECT_TRUE(match->spectators.empty());
      // Each record is changed in every field the next round checks. The ticket is long enough to
      // need heap storage, so leftover contents would show if a block were reused without being
      // reset.
      match->stage = MatchStage::Ended;
      match->robotSeat = 1;
      match->seats[0].ticket = "m" + std::to_string(i) + "-a ticket longer than a short string";
      match->spectators.push_back({});
      made.push_back(std::move(match));
    }
    made.clear();
  }
}

// erasePairsWith removes every ask whose from or to equals the slot and keeps the rest in their
// order. With slot 0, {0,1} and {3,0} go and {2,3} stays. Slot 1 removes only {0,1}. A slot found
// nowhere, or an empty list, leaves the list as it was.
TEST(SeatAsks, ErasePairsWithKeepsTheOthersInOrder) {
  struct Case {
    const char* name;
    std::vector<SeatAsk> asks;
    int32_t slot;
    std::vector<SeatAsk> left;
  };
  const std::vector<SeatAsk> three = {{0, 1, 10}, {2, 3, 20}, {3, 0, 30}};
  const Case cases[] = {
      {"from or to", three, 0, {{2, 3, 20}}},
      {"only to", three, 1, {{2, 3, 20}, {3, 0, 30}}},
      {"none", three, 5, three},
      {"empty", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SeatAsk> asks = c.asks;
    erasePairsWith(asks, c.slot);
    // ASSERT ends the case before the index loop when the sizes differ, so the loop cannot read
    // past either vector.
    ASSERT_EQ(asks.size(), c.left.size());
    for (size_t i = 0; i < asks.size(); ++i) {
      EXPECT_EQ(asks[i].from, c.left[i].from);
      EXPECT_EQ(asks[i].to, c.left[i].to);
    }
  }
}

// An ask is stale once nowMs - askedAtMs reaches 10000. At 11000 the ask from 1000 is exactly
// 10000 ms old and goes, while the one from 2000 stays. At 14999 the one from 2000 is 12999 ms old
// and goes too. The result is true only when something was removed.
TEST(SeatAsks, DropStaleEntriesAfterTenSeconds) {
  struct Case {
    int64_t nowMs;
    bool removed;
    std::vector<int64_t> kept;  // askedAtMs of the asks left
  };
  const Case cases[] = {
      {10000, false, {1000, 2000, 5000}},  // 9000 ms at most: all stay
      {10999, false, {1000, 2000, 5000}},  // 9999 ms: still fresh
      {11000, true, {2000, 5000}},         // 10000 ms: the oldest goes
      {14999, true, {5000}},
      {100000, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nowMs);
    // The list is rebuilt for each case because dropStaleEntries changes it in place.
    std::vector<SeatAsk> asks = {{0, 1, 1000}, {1, 2, 2000}, {2, 3, 5000}};
    EXPECT_EQ(dropStaleEntries(asks, c.nowMs), c.removed);
    std::vector<int64_t> kept;
    for (const SeatAsk& ask : asks) kept.push_back(ask.askedAtMs);
    EXPECT_EQ(kept, c.kept);
  }
}

// A ticket passes only as the prefix followed by exactly twelve characters, each a lower-case
// ASCII letter or digit. An upper-case letter, a missing character or a thirteenth character
// fails.
bool ticketShape(const std::string& ticket, const std::string& prefix) {
  if (ticket.size() != prefix.size() + 12 || ticket.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < ticket.size(); ++i) {
    const char c = ticket[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// resetMatch runs twice for both two and four seats. Seats below seatCount must get a ticket of
// the form "m" + id + "-" plus twelve characters, and seats at or above seatCount must stay empty.
TEST(ResetMatch, GivesEverySeatInUseAFreshTicket) {
  for (const int seatCount : {2, 4}) {
    SCOPED_TRACE(seatCount);
    PvpMatch match;
    match.id = 4711;
    match.seatCount = seatCount;
    std::set<std::string> tickets;
    for (int round = 0; round < 2; ++round) {
      resetMatch(match);
      for (int i = 0; i < kMaxSeats; ++i) {
        const std::string& ticket = match.seats[static_cast<size_t>(i)].ticket;
        if (i < seatCount) {
          EXPECT_TRUE(ticketShape(ticket, "m4711-")) << ticket;
          tickets.insert(ticket);
        } else {
          EXPECT_TRUE(ticket.empty()) << i;
        }
      }
    }
    // Every seat and every reset gets its own ticket.
    EXPECT_EQ(tickets.size(), static_cast<size_t>(2 * seatCount));
  }
}

// Every field gets a non-default value first. resetMatch must then drop host and replay and leave
// stage, stage time, user, session, away time and entry payment untouched. It clears the joined,
// ready and rematch flags, items and loadout only in the first two seats, because seatCount keeps
// its default of 2.
TEST(ResetMatch, ClearsTheSeatsForANewStartAndKeepsTheRest) {
  PvpMatch match;
  match.id = 9;
  match.stage = MatchStage::Ended;
  match.stageSinceUs = 1234;
  // A real host is built from the match's own config, with default limits and callbacks, so the
  // reset has a host to release.
  match.host = std::make_unique<match::Host>(match.config, match::HostLimits{}, match::HostCallbacks{});
  match.replay = std::make_unique<ReplayInfo>();
  for (MatchSeat& seat : match.seats) {
    seat.userId = 5;
    seat.sessionId = 6;
    seat.awaySinceUs = 7;
    seat.entryPaid = 8;
    seat.joined = seat.ready = seat.rematchAsked = 1;
    seat.items.push(Json("freeze"));
    seat.loadout.push_back(LoadoutEntry{1, 1, 0, 0});
  }
  resetMatch(match);
  EXPECT_EQ(match.host, nullptr);
  EXPECT_EQ(match.replay, nullptr);
  EXPECT_EQ(match.stage, MatchStage::Ended);
  EXPECT_EQ(match.stageSinceUs, 1234);
  for (int i = 0; i < kMaxSeats; ++i) {
    SCOPED_TRACE(i);
    const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    EXPECT_EQ(seat.userId, 5);
    EXPECT_EQ(seat.sessionId, 6u);
    EXPECT_EQ(seat.awaySinceUs, 7);
    EXPECT_EQ(seat.entryPaid, 8);
    const bool inUse = i < 2;
    EXPECT_EQ(seat.joined, inUse ? 0 : 1);
    EXPECT_EQ(seat.ready, inUse ? 0 : 1);
    EXPECT_EQ(seat.rematchAsked, inUse ? 0 : 1);
    EXPECT_EQ(seat.items.size(), inUse ? 0u : 1u);
    EXPECT_EQ(seat.loadout.size(), inUse ? 0u : 1u);
  }
}

// With two seats, each side's text is that seat's device alone. With four, side 0 joins seats 0
// and 2 and side 1 joins seats 1 and 3 with " & ", keeping empty devices, so four empty devices
// give " & " on both sides.
TEST(SideDevices, TwoSeatsShowTheSeatFourSeatsJoinTheSide) {
  struct Case {
    int seatCount;
    const char* devices[4];
    const char* side0;
    const char* side1;
  };
  const Case cases[] = {
      {2, {"ANDROID", "WINDOWS", "PC", "PC"}, "ANDROID", "WINDOWS"},
      {2, {"", "PC", "", ""}, "", "PC"},
      {4, {"ANDROID", "WINDOWS", "PC", ""}, "ANDROID & PC", "WINDOWS & "},
      {4, {"", "", "", ""}, " & ", " & "},
  };
  for (const Case& c : cases) {
    PvpMatch match;
    match.seatCount = c.seatCount;
    for (size_t i = 0; i < 4; ++i) match.seats[i].device = c.devices[i];
    EXPECT_EQ(sideDevices(match, 0), c.side0);
    EXPECT_EQ(sideDevices(match, 1), c.side1);
  }
}

}  // namespace
