// The life of a hosted match between its moves by players: the time-outs of
// its start, seats whose connection stays gone, the robot's chat and the
// purge of ended matches (see matches.h). Run by the match driver once every
// kTendingGapUs, on the steady time it is handed, the clock of
// `stageSinceUs`, `awaySinceUs`, `farewellAtUs` and the robot's messages.
//
// The rule that keeps it correct: the purge here is the only removal of a
// match from the table outside the tests, so a walk that calls into the
// steps below (which may end matches and tell players and the features
// above) may hold its iterator; the driver tends after its own walks.
#include <algorithm>

#include "foundation/log.h"
#include "foundation/random.h"
#include "hosting/matches.h"
#include "server/server.h"

namespace hosting {

namespace {

// Robot chat: while the player gets ready, now and then a greeting or a
// "waiting" emote; after the end, a farewell while the result shows.
constexpr int kRobotGreetingEmote = 2;
constexpr int kRobotWaitingEmote = 9;
constexpr int kRobotWaitingSituation = 4;
constexpr int kRobotFarewellSituation = 5;

}  // namespace

void Matches::tendMatches(int64_t nowUs) {
  const LogBatch logBatch;  // many matches may time out at once: one write
  bool purged = false;
  sortEndedMatches();
  for (auto it = table_.begin(); it != table_.end();) {
    PvpMatch& match = *it->second;
    if (match.bot) robotChat(match, nowUs);
    leaveGoneSeats(match, nowUs);
    enforceStartTimes(match, nowUs);
    if (match.stage != MatchStage::Ended || nowUs - match.stageSinceUs <= kEndedMatchKeptUs) {
      ++it;
      continue;
    }
    // A friend series nobody finished gives each player its stake back.
    end_.friendSeries().settle(match);
    forgetMatch(match);
    byId_.erase(it->first);
    it = table_.erase(it);
    purged = true;
  }
  if (purged) dropGoneLooks();
  checkInvariants();
}

void Matches::robotChat(PvpMatch& match, int64_t nowUs) {
  if (match.stage == MatchStage::Waiting) {
    if (random32() % 100 < 3)
      queueBotMessage(match, (random32() & 1u) != 0 ? kRobotWaitingEmote : kRobotGreetingEmote, kRobotWaitingSituation,
                      nullptr, nowUs);
  } else if (match.stage == MatchStage::Ended && nowUs < match.farewellAtUs) {
    if (random32() % 100 <= 5)
      queueBotMessage(match, match.bot->pickEmote(match.farewellKind), kRobotFarewellSituation, nullptr, nowUs);
  }
  // What is due goes to the human seat when it can be reached, and is
  // dropped otherwise: after the end, only while the player still looks at
  // this match's result.
  Session* session = nullptr;
  if (match.robotSeat == 0 || match.robotSeat == 1) session = seatSession(match, 1 - match.robotSeat);
  std::erase_if(match.botMessages, [&](const BotMessage& message) {
    if (message.dueUs > nowUs) return false;
    if (session != nullptr) server_.sendBinary(*session, kCmdEmote, {static_cast<uint8_t>(message.kind)});
    return true;
  });
}

void Matches::leaveGoneSeats(PvpMatch& match, int64_t nowUs) {
  for (int k = 0; k < std::min(match.seatCount, kMaxSeats); ++k) {
    if (match.stage != MatchStage::Waiting && match.stage != MatchStage::Running) return;
    const MatchSeat& seat = match.seats[static_cast<size_t>(k)];
    if (!seat.left && seat.awaySinceUs != 0 && nowUs - seat.awaySinceUs > kGoneSeatUs) seatLeft(match, k, nowUs);
  }
}

void Matches::enforceStartTimes(PvpMatch& match, int64_t nowUs) {
  const int64_t waited = nowUs - match.stageSinceUs;
  const int seats = std::clamp(match.seatCount, 1, kMaxSeats);
  if (match.stage == MatchStage::Created && waited > kJoinTimeoutUs) {
    int seat = seats - 1;
    for (int k = 0; k < seats; ++k) {
      if (!match.seats[static_cast<size_t>(k)].joined) {
        seat = k;
        break;
      }
    }
    cancelMatchBeforeStart(match, seat, nowUs);
  } else if (match.stage == MatchStage::Waiting && waited > kReadyTimeoutUs) {
    // Of two seats, the one not ready leaves (and loses); otherwise nobody
    // is to blame and the match is called off.
    if (match.seatCount == 4 || match.seats[0].ready == match.seats[1].ready)
      cancelMatchBeforeStart(match, 0, nowUs);
    else
      seatLeft(match, match.seats[0].ready ? 1 : 0, nowUs);
  }
}

}  // namespace hosting
