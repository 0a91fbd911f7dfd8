// The end of a match (see match_end.h).
#include "hosting/match_end.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "hosting/match_history.h"
#include "hosting/match_rewards.h"
#include "hosting/matches.h"
#include "match/robot_level.h"
#include "progression/seasons.h"
#include "progression/take_five.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/missions.h"
#include "social/rewards.h"
#include "teams/teams.h"

namespace hosting {

namespace {

// Control records above this count decide a seat's control type.
constexpr int32_t kControlRecordsNeeded = 9;
// Goals a side that wins because the other left leads by at least.
constexpr int32_t kForfeitMargin = 3;

// The outcome of a seat of side (0 or 1) under the winner (0 draw, 1, 2).
int32_t outcomeOf(int side, int32_t winner) {
  // A draw gives 0 to both sides; otherwise the side whose number plus one equals the winner gets
  // 1, and the other gets -1. Example: side 1 under winner 2 gives 1, and under winner 1 it gives
  // -1.
  if (winner == 0) return 0;
  return winner == side + 1 ? 1 : -1;
}

// A decimal integer of a start-message text ("" or not a number: 0).
int64_t startInteger(const Json& startMessage, const char* key) {
  // A missing key reads as the empty string. strtoll parses leading digits and ignores what
  // follows, so "90s" gives 90. When no digit was consumed, end stays at the start and the result
  // is 0.
  const std::string text = startMessage.get(key).asString("");
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return text.empty() || end == text.c_str() ? 0 : value;
}

// A decimal fraction of a start-message text times 100, truncated.
int64_t startHundredths(const Json& startMessage, const char* key) {
  // Parsing works as in startInteger, but with strtod, so the text may carry a fraction.
  const std::string text = startMessage.get(key).asString("");
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str()) return 0;
  // The result is truncated toward zero, so "0.755" gives 75 and "-0.015" gives -1.
  const double scaled = value * 100.0;
  // This keeps the cast within int64 range; NaN fails both comparisons and also gives 0.
  if (!(scaled > -9.0e18 && scaled < 9.0e18)) return 0;
  return static_cast<int64_t>(scaled);
}

// The snapshot takes gold, diamond, points and supporters, in SeatCounters' field order.
SeatCounters countersOf(const User& user) { return {user.gold, user.diamond, user.points, user.supporters}; }

}  // namespace

// The features and services are held by reference, so they must outlive this object; the reward
// payer and the friend series are built here and owned by value.
MatchEnd::MatchEnd(Server& server, Database& database, const MatchFeatures& features, ReplayStore& replays,
                   MatchListeners& listeners, const Matches& table)
    : server_(server),
      database_(database),
      teams_(features.teams),
      seasons_(features.seasons),
      takeFive_(features.takeFive),
      missions_(features.missions),
      replays_(replays),
      listeners_(listeners),
      table_(table),
      payer_(server, database, features.seasons, features.rewards, features.teams),
      series_(database) {}

SeatResult MatchEnd::seatResultInfo(const PvpMatch& match, int seat, int32_t outcome, int64_t goalsFor,
                                    int64_t goalsAgainst, const std::string& reason,
                                    const SeatCounters& counters) const {
  const Settings& settings = *server_.settings;
  SeatResult result;
  result.outcome = outcome;
  result.goalsFor = goalsFor;
  result.goalsAgainst = goalsAgainst;
  // Any friendly flag or any room id marks the seat's result as friendly-or-room.
  result.friendlyOrRoom = match.friendly != 0 || match.roomId != 0;
  result.teamMatchLeague = isTeamMatchLeague(settings, match.league);
  result.timeUp = reason == "TimeUp";
  result.usedPowerUp = match.seats[static_cast<size_t>(seat)].usedPowerUp != 0;
  // Same-team is only checked for two-seat matches, between seats 0 and 1.
  result.sameTeam = match.seatCount == 2 && teams_.sameTeam(match.seats[0].userId, match.seats[1].userId);
  // A friendly match has no league of its own, so the league comes from its options' "leagueID" (0
  // when absent).
  result.league = match.friendly ? match.options.get("leagueID").asInt(0) : match.league;
  const User* user = database_.findUser(match.seats[static_cast<size_t>(seat)].userId);
  // The gain is the user's supporters now minus the snapshot taken before payment, so it counts
  // exactly what this end paid. Example: 120 now and 100 before gives 20. A seat without an
  // account gets 0.
  result.supportersGained = user != nullptr ? saturatingSub(user->supporters, counters.supporters) : 0;
  result.length = startInteger(match.startMessage, "time");
  result.goalArea = startHundredths(match.startMessage, "goalarea");
  return result;
}

// The loop is bounded by both the seat count and kMaxSeats, so a larger seat count cannot read
// past the record arrays.
void MatchEnd::recordControls(const PvpMatch& match) {
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Keyboard wins when both qualify, so 12 keyboard and 20 touch records give "keys". Exactly 9
    // records of each gives no type, and the seat is skipped.
    const char* type = match.keyboardRecords[k] > kControlRecordsNeeded ? "keys"
                       : match.touchRecords[k] > kControlRecordsNeeded  ? "touch"
                                                                        : nullptr;
    if (type == nullptr) continue;
    User* user = database_.findUser(match.seats[k].userId);
    if (user == nullptr) continue;
    // The install comes from the user's current session; with no session it is the empty string.
    const Session* session = server_.findUserSession(user->id, nullptr);
    const std::string install = session != nullptr ? session->installId : std::string();
    // When both the type and the install match what is stored, there is nothing to write and
    // nothing to log.
    if (user->state.get("controls").asString("") == type && user->state.get("controlsInstall").asString("") == install)
      continue;
    logLine("INFO", "match %llu: %s plays with %s (%d keys, %d touches)", static_cast<unsigned long long>(match.id),
            user->username.c_str(), type, match.keyboardRecords[k], match.touchRecords[k]);
    user->state["controls"] = type;
    user->state["controlsInstall"] = install;
    // The change is marked so that the database persists it.
    database_.markDirty(*user);
  }
}

// A seat id of 0 means no bound session. A session id that can no longer be found is skipped
// without an error.
void MatchEnd::sendResult(const PvpMatch& match, int seat, const Json& result) {
  const uint64_t sessionId = match.seats[static_cast<size_t>(seat)].sessionId;
  if (sessionId == 0) return;
  if (Session* session = server_.findSession(sessionId)) server_.sendJson(*session, kCmdResult, result);
}

// Watchers with no session id, or whose session is gone, are skipped.
void sendToWatchers(Server& server, const PvpMatch& match, int32_t command, const Json& message) {
  for (const Spectator& watcher : match.spectators) {
    if (watcher.sessionId == 0) continue;
    if (Session* session = server.findSession(watcher.sessionId)) server.sendJson(*session, command, message);
  }
}

void MatchEnd::finish(PvpMatch& match, const std::string& reason, int32_t winner, int64_t nowUs) {
  // This early return makes a second finish on the same match do nothing, so nothing is paid
  // twice.
  if (match.stage == MatchStage::Ended) return;
  recordControls(match);
  // The calendar clock is read once here; nowUs stays the steady clock for the match's own
  // timings.
  const int64_t nowMs = nowMillis();  // the calendar: seasons, bags, missions, history, the party
  const int64_t nowSec = nowMs / 1000;
  const Settings& settings = *server_.settings;
  // Any seat count other than 4 is handled as a two-seat match.
  const bool fourSeats = match.seatCount == 4;
  const int seats = fourSeats ? 4 : 2;

  // Input statistics: the match log, then the input log's "s" lines.
  if (match.host) {
    match.host->logInputStats();
    // The per-player "inputs" log lines are written for two-seat matches only, because the loop
    // condition stops at once for four seats.
    for (int i = 0; i < seats && !fourSeats; ++i) {
      if (const User* user = database_.findUser(match.seats[static_cast<size_t>(i)].userId))
        logLine("INFO", "match %llu: p%d %s inputs: %s | quick %d", static_cast<unsigned long long>(match.id), i + 1,
                user->username.c_str(), match.host->inputStats(i).c_str(), match.markedPresses[static_cast<size_t>(i)]);
    }
    if (match.inputLog) {
      // Unlike the log lines above, the input log gets an "s" line for every seat, four-seat
      // matches included.
      for (int i = 0; i < seats; ++i) match.inputLog->line("s\t%d\t%s", i, match.host->inputStats(i).c_str());
    }
  }

  // The score, the winner and the forfeit.
  int32_t s1 = match.host ? match.host->state.players[0].goals : 0;
  // The scores come from the host's players 0 and 1, which are the two sides. Without a host the
  // score is 0-0.
  int32_t s2 = match.host ? match.host->state.players[1].goals : 0;
  // Any negative winner lets the score decide. Example: 2-1 gives 1, and 1-1 gives 0.
  if (winner < 0) winner = s1 > s2 ? 1 : (s2 > s1 ? 2 : 0);
  int32_t leaverSide = 0;
  int32_t leave = 0;
  bool counts = true;
  // The forfeit rule applies only to a disconnect that has a winning side.
  if (reason == "PlayerDisconnected" && (winner == 1 || winner == 2)) {
    // This is a reference to s1 or s2, so raising it changes the score that is logged, sent and
    // stored. Example: winner 1 at 1-2 becomes 5-2, while 4-0 stays 4-0.
    int32_t& won = winner == 1 ? s1 : s2;
    const int32_t lost = winner == 1 ? s2 : s1;
    if (won < lost + kForfeitMargin) won = lost + kForfeitMargin;
    if (!fourSeats) {
      // The leaver is the other side: winner 1 gives leaverSide 2, which is seat index 1.
      leaverSide = 3 - winner;
      const MatchSeat& loser = match.seats[static_cast<size_t>(leaverSide - 1)];
      // The leave time is the match time at which the loser went away, or else the host's current
      // match time, or else 0. Both are converted from microseconds to seconds.
      const double seconds = loser.awaySinceUs != 0 ? static_cast<double>(loser.lostAtMatchUs) * 0.000001
                             : match.host           ? static_cast<double>(match.host->state.time) * 0.000001
                                                    : 0.0;
      leave = leaveKind(settings, match.stage == MatchStage::Running, seconds);
      // A kind-1 leave under an active penalty clears counts, which suppresses the two-seat
      // history entries and the head-to-head record.
      if (leave == 1) counts = !leavePenaltyOn(settings, 1, match.league);
    }
  }
  // The "r" line records the final, post-forfeit score and winner. The flush takes milliseconds
  // from the steady clock.
  if (match.inputLog) {
    match.inputLog->line("r\t%s\t%d\t%d\t%d\t%lld", reason.c_str(), s1, s2, winner,
                         static_cast<long long>(match.host ? match.host->state.time : 0));
    match.inputLog->flush(nowUs / 1000);
  }

  // These arrays are value-initialized, so seats without an account keep zero counters and zero
  // room points.
  std::array<SeatCounters, kMaxSeats> counters{};
  std::array<Json, kMaxSeats> boosts;
  std::array<int64_t, kMaxSeats> roomPoints{};
  // A match without a replay passes an empty replay id to the history.
  const std::string replayId = match.replay ? match.replay->id : std::string();
  if (fourSeats)
    payFourSeats(match, reason, winner, s1, s2, replayId, counters, boosts, nowSec);
  else
    payTwoSeats(match, reason, winner, s1, s2, leaverSide, leave, counts, replayId, counters, boosts, roomPoints,
                nowSec, nowUs);

  // The result, to the players and then the watchers.
  Json result(Json::Object);
  result["type"] = reason;
  result["won"] = int64_t{winner};
  result["p1Score"] = int64_t{s1};
  result["p2Score"] = int64_t{s2};
  // Series and wins are added only for two-seat room matches, and only when the room reports them.
  if (!fourSeats && match.roomId != 0) {
    std::array<int64_t, 2> series{0, 0};
    std::array<int64_t, 2> wins{0, 0};
    if (listeners_.roomScoreAfter(match.roomId, winner, series, wins)) {
      Json seriesJson(Json::Array);
      Json winsJson(Json::Array);
      for (size_t i = 0; i < 2; ++i) {
        seriesJson.push(Json(series[i]));
        winsJson.push(Json(wins[i]));
      }
      result["series"] = std::move(seriesJson);
      result["wins"] = std::move(winsJson);
    }
  }
  // One result object is reused for every seat. Boosts and points are overwritten each time, so
  // each player gets their own copy. In four-seat matches, seats that left get nothing.
  for (int i = 0; i < seats; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (fourSeats && match.seats[k].left) continue;
    // A seat whose boosts were never filled in gets an empty object.
    result["boosts"] = boosts[k].type == Json::Object ? boosts[k] : Json(Json::Object);
    if (!fourSeats && match.roomId != 0) result["points"] = roomPoints[k];
    sendResult(match, i, result);
  }
  // The watchers' copy drops the boosts. For every two-seat match its points are 0, even outside
  // rooms.
  result.erase("boosts");
  if (!fourSeats) result["points"] = int64_t{0};
  sendToWatchers(server_, match, kCmdResult, result);

  // The replay receives the watchers' copy, after the players and watchers have been sent the
  // result.
  recordReplay(match, result, counters, nowUs);
  // The spectators are dropped only after the result and the replay have gone out.
  match.spectators.clear();
  // From this point on, finish returns early for this match.
  setStage(match, MatchStage::Ended, nowUs);
  for (int i = 0; i < seats; ++i) {
    MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    seat.searchDiamonds = 0;  // the result spends what the searches took
    if (fourSeats) {
      seat.rematchAsked = 0;
      // In four-seat matches the rematch request is reset, and a seat that left is not put on the
      // result screen.
      seat.onResultScreen = seat.left ? 0 : 1;
    } else {
      seat.onResultScreen = 1;
    }
  }
  // The room or the party hears of the end last, once the match is already Ended.
  if (!fourSeats && match.roomId != 0) listeners_.roomMatchEnded(match.roomId, winner, s1, s2, reason);
  if (fourSeats && match.partyId != 0) listeners_.partyMatchEnded(match.partyId, nowMs);
}

void MatchEnd::payTwoSeats(PvpMatch& match, const std::string& reason, int32_t winner, int32_t s1, int32_t s2,
                           int32_t leaverSide, int32_t leave, bool counts, const std::string& replayId,
                           std::array<SeatCounters, kMaxSeats>& counters, std::array<Json, kMaxSeats>& boosts,
                           std::array<int64_t, kMaxSeats>& roomPoints, int64_t nowSec, int64_t nowUs) {
  const Settings& settings = *server_.settings;
  // An unknown league passes an empty object to the reward rules.
  const Json* league = findLeague(settings, match.league);
  const Json emptyLeague(Json::Object);

  // The players as the history shows them, and their counters before.
  std::array<Json, 2> players;
  // The history shows a player with an account by their account data, and a robot seat by its
  // profile. A seat with neither keeps a default Json.
  for (size_t i = 0; i < 2; ++i) {
    const MatchSeat& seat = match.seats[i];
    if (const User* user = database_.findUser(seat.userId)) {
      players[i] = playerResultJson(std::to_string(user->id), user->username, user->preferences, seat.device);
      // Only account seats get a counter snapshot, so robot seats stay at zero.
      counters[i] = countersOf(*user);
    } else if (const Json* profile = table_.seatRobotProfile(match, static_cast<int>(i))) {
      players[i] = playerResultJson(std::to_string(seat.userId), profile->get("user").get("username").asString(""),
                                    profile->get("preferences"), seat.device);
    }
  }

  for (int i = 0; i < 2; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Only seats with an account are paid, so robot seats are skipped here.
    User* user = database_.findUser(match.seats[k].userId);
    if (user == nullptr) continue;
    const int32_t outcome = outcomeOf(i, winner);
    const int32_t own = i == 0 ? s1 : s2;
    const int32_t other = i == 0 ? s2 : s1;
    std::string text;
    if (match.friendly) {
      text = "friend match";
      recordPlayed(*user, outcome, own, other, false);
      // Counting a friendly win toward the timed bag is off unless the setting is on.
      if (outcome == 1 && settings.server().get("timedBagFriendMatches").asBool(false))
        payer_.countWinForBag(*user, nowSec);
      database_.markDirty(*user);
    } else {
      if (match.roomId != 0) {
        // The points are the player rooms' rule.
        const int64_t points = listeners_.roomPoints(outcome);
        // A win still blocks the bag when the leave penalty applies to this leave kind, except for
        // kind 3.
        const bool bagBlocked = outcome == 1 && leavePenaltyOn(settings, leave, match.league) && leave != 3;
        // Room points never go below zero: 5 points plus -8 gives 0.
        user->points = std::max<int64_t>(0, saturatingAdd(user->points, points));
        social::Rewards::setVideoReward(*user, 0, points);
        // The season result is only recorded when this leave counts for the season.
        if (countsForSeason(settings, leave, match.league)) seasons_.recordSeasonResult(*user, outcome, nowSec);
        recordPlayed(*user, outcome, own, other, true);
        if (outcome == 1 && !bagBlocked && settings.server().get("timedBagPlayerRooms").asBool(true))
          payer_.countWinForBag(*user, nowSec);
        database_.markDirty(*user);
        text = "room match, +" + std::to_string(points) + " points";
        // The seat's room points are kept for the "points" member of its result message.
        roomPoints[k] = points;
      } else {
        // The opponent is the other seat: 0 and 1 swap.
        const int o = i ^ 1;
        const User* opponent = database_.findUser(match.seats[static_cast<size_t>(o)].userId);
        const bool opponentRobot = !isHumanSeat(match, o);
        const Json* profile = table_.seatRobotProfile(match, o);
        // A robot's supporters come from its profile, clamped at 0. A human's come from the
        // snapshot, so seat 1's payment does not see what seat 0 was just paid.
        const int64_t opponentSupporters = profile != nullptr
                                               ? std::max<int64_t>(0, profile->get("user").get("supporters").asInt(0))
                                               : counters[static_cast<size_t>(o)].supporters;
        text = payer_.payMatchRewards(*user, league != nullptr ? *league : emptyLeague, match.seats[k].entryPaid,
                                      outcome, own, other, opponentSupporters, opponentRobot, leave, boosts[k], nowSec);
        if (takeFiveLeague(settings, match.league) != nullptr) {
          // The take-five gold comes from the opponent's account, else from the robot profile's
          // "tfGold", else 0.
          const int64_t gold = opponent != nullptr  ? progression::TakeFive::takeFiveGold(*opponent)
                               : profile != nullptr ? profile->get("user").get("tfGold").asInt(0)
                                                    : 0;
          text += takeFive_.takeFiveAfterMatch(*user, outcome, gold);
        }
      }
      // The robot level is updated for league and room matches, using the supporters from before
      // payment.
      updateRobotLevel(user->state, outcome, counters[k].supporters, match.bot != nullptr);
    }
    // The missions get the pre-payment counters, so supportersGained counts this end's payment.
    missions_.missionsAfterMatch(*user, seatResultInfo(match, i, outcome, own, other, reason, counters[k]), nowSec);
    if (match.bot) {
      // This is written on each account seat's pass, so the last such seat's view stands: 1 for a
      // win, 2 for a loss, 3 for a draw.
      match.farewellKind = outcome == 1 ? 1 : (outcome == -1 ? 2 : 3);
      match.farewellAtUs = nowUs + kFarewellUs;
    }
    // A history entry requires both the friend-history setting for this match and counts.
    if (friendHistoryOn(settings, match.friendly) && counts)
      addMatchHistory(database_, *user, seasons_.currentSeason(nowSec), players[0], players[1], s1, s2, replayId,
                      leaverSide, leave);
    logLine("INFO", "match %llu: %s %d-%d, user %lld %s", static_cast<unsigned long long>(match.id), reason.c_str(), s1,
            s2, static_cast<long long>(user->id), text.c_str());
  }

  // Head to head: the winner's wins over a human loser.
  if ((winner == 1 || winner == 2) && counts) {
    // The loser is the other seat: winner 1 gives seat 1, and winner 2 gives seat 0.
    const int loserSeat = 2 - winner;
    User* winnerUser = database_.findUser(match.seats[static_cast<size_t>(winner - 1)].userId);
    const int64_t loserId = match.seats[static_cast<size_t>(loserSeat)].userId;
    // The head-to-head is only counted over a human loser with a nonzero id, and only when the
    // winner has an account.
    if (winnerUser != nullptr && loserId != 0 && isHumanSeat(match, loserSeat)) {
      social::Rewards::countVersus(*winnerUser, loserId);
      database_.markDirty(*winnerUser);
    }
  }

  // The friend series: paid at once after a leave, else when a side reached
  // the series length.
  series_.afterMatch(match, reason, winner);
}

void MatchEnd::payFourSeats(PvpMatch& match, const std::string& reason, int32_t winner, int32_t s1, int32_t s2,
                            const std::string& replayId, std::array<SeatCounters, kMaxSeats>& counters,
                            std::array<Json, kMaxSeats>& boosts, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  // Friendly four-seat matches use no league.
  const Json* league = match.friendly ? nullptr : findLeague(settings, match.league);
  const Json emptyLeague(Json::Object);
  // Every seat's counters are taken before any seat is paid, because each seat's reward reads the
  // opponents' supporters from these snapshots.
  for (size_t i = 0; i < kMaxSeats; ++i) {
    if (const User* user = database_.findUser(match.seats[i].userId)) counters[i] = countersOf(*user);
  }

  for (int i = 0; i < kMaxSeats; ++i) {
    const size_t k = static_cast<size_t>(i);
    const MatchSeat& seat = match.seats[k];
    User* user = database_.findUser(seat.userId);
    if (user == nullptr) continue;
    // Seats 0 and 2 play as side 0 (p1), and seats 1 and 3 as side 1.
    const int side = i & 1;
    // A seat that left always loses, whatever the winner.
    const int32_t outcome = seat.left ? -1 : outcomeOf(side, winner);
    const int32_t own = side == 0 ? s1 : s2;
    const int32_t other = side == 0 ? s2 : s1;
    std::string text;
    if (!match.friendly) {
      // The opponents' supporters: the average over the other side's people.
      int64_t sum = 0;
      int64_t people = 0;
      for (const int o : {i ^ 1, (i ^ 1) + 2}) {
        // Opponent seats at or beyond the seat count, and robot seats, are left out of the
        // average.
        if (o >= match.seatCount || !isHumanSeat(match, o)) continue;
        sum = saturatingAdd(sum, counters[static_cast<size_t>(o)].supporters);
        ++people;
      }
      text =
          payer_.payMatchRewards(*user, league != nullptr ? *league : emptyLeague, seat.entryPaid, outcome, own, other,
                                 people > 0 ? sum / people : 0, people == 0, seat.leaveKind, boosts[k], nowSec);
    } else {
      text = "friend match";
      recordPlayed(*user, outcome, own, other, false);
      database_.markDirty(*user);
    }
    // A seat that left is still paid, but its missions are not advanced.
    if (!seat.left)
      missions_.missionsAfterMatch(*user, seatResultInfo(match, i, outcome, own, other, reason, counters[k]), nowSec);
    // Friendly history follows "matchFriendHistory" (on by default). Otherwise a kind-1 leave
    // under the penalty gets no entry.
    const bool history = match.friendly ? settings.server().get("matchFriendHistory").asBool(true)
                                        : !(seat.leaveKind == 1 && leavePenaltyOn(settings, 1, match.league));
    if (history) {
      auto [side1, side2] = table_.sideResults(match, i);
      // A seat that left records its own side (1 or 2) as the leaver; every other seat records 0.
      addMatchHistory(database_, *user, seasons_.currentSeason(nowSec), std::move(side1), std::move(side2), s1, s2,
                      replayId, seat.left ? side + 1 : 0, seat.leaveKind);
    }
    logLine("INFO", "match %llu: %s %d-%d, seat %d user %lld %s", static_cast<unsigned long long>(match.id),
            reason.c_str(), s1, s2, i, static_cast<long long>(user->id), text.c_str());
  }
}

}  // namespace hosting
