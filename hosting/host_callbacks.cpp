// The ten callbacks through which a match's host reaches the server, and the
// seat helpers they share with the commands of a match.
//
// Slot order (match::HostCallbacks), and what each does here:
//   0 send          a snapshot (5321) or relayed inputs (5322) to the seat's
//                   session as a datagram; the watched seat's snapshots also
//                   to every watcher
//   1 onEvent       the input log, the replay, power-up settlement, missions,
//                   the sides' power-ups left after a reset (four seats) and
//                   the one use of random power-ups at every reset and kick-off
//   2 onSeatGone    a seat quiet too long leaves a running match
//   3 log           one line of the plain match log, flushed (when it opened)
//   4 checkPress    the press check of the seat's pair (when pair 0 has one)
//   5 onInputRecord quick-press and control-type counts, the "c" input-log line
//   6 onInputLog    the "i" input-log line (when the input log is open)
//   7 onReplayInput one unit off the seat's event bucket, the replay's input
//   8 onReplayFrame a thinned replay snapshot (when the match records one)
//   9 botInput      the robot's or a bot seat's input (when bots play)
// Each holds the match id (and the shared files it writes), never the
// record: it looks the match up at every call and does nothing when it is
// gone. The send callback allocates nothing of its own: it runs for every
// snapshot of every seat. The callbacks read no clock: a host calls them
// from inside a call that was given the steady time (Host::callTime).
#include <algorithm>
#include <cstdio>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "hosting/input_log.h"
#include "hosting/match_log.h"
#include "hosting/matches.h"
#include "match/power_ups.h"
#include "match/state.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/mission_kinds.h"
#include "social/missions.h"

namespace hosting {

namespace {

using match::EventKind;
using social::kMissionGoal;
using social::kMissionGoalUnderPowerUp;
using social::kMissionKnockOut;

// A robot's reaction to a goal waits this long (either at random).
constexpr int64_t kBotReactionUs = 2000000;
constexpr int64_t kBotSlowReactionUs = 3000000;
// The robot is not seen reacting while invisible or high in the air.
constexpr double kBotVisibleBelowY = -20;

bool validSeat(const PvpMatch& match, int seat) { return seat >= 0 && seat < match.seatCount && seat < kMaxSeats; }

bool hasPending(const MatchSeat& seat, int kind) {
  return std::any_of(seat.loadout.begin(), seat.loadout.end(),
                     [kind](const LoadoutEntry& entry) { return entry.kind == kind; });
}

// The seat that plays side s now, as the host's modes see it.
int playingSeatOf(const PvpMatch& match, int side) {
  const match::State& state = match.host->state;
  return match.arena ? match::playingSeat(match.config, state, side) : match::controllingSeat(state, side);
}

// Under random power-ups a bot's list holds one fresh pick after every
// reset and kick-off.
void refillRandomPowerUp(BotPlayer& bot, const match::Config& config, const match::Event* events, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if (events[i].kind != EventKind::Reset && events[i].kind != EventKind::Kickoff) continue;
    bot.powerUps.clear();
    if (const uint8_t kind = bot.pickPowerUp(config)) bot.powerUps.push_back(kind);
  }
}

}  // namespace

// The uses a side has left on the host: its playing seat's, less its pending.
void Matches::showSidePowerUps(PvpMatch& match) {
  for (int side = 0; side < 2; ++side) {
    const int seat = playingSeatOf(match, side);
    if (seat < 0 || seat >= kMaxSeats) continue;
    const MatchSeat& s = match.seats[static_cast<size_t>(seat)];
    match.host->powerUpsLeft[side] = s.powerUpsLeft - static_cast<int32_t>(s.loadout.size());
  }
}

match::HostCallbacks Matches::hostCallbacks(const PvpMatch& match) {
  const uint64_t id = match.id;
  match::HostCallbacks callbacks;
  callbacks.send = [this, id](int seat, int command, const match::Bytes& payload) {
    sendToSeat(id, seat, command, payload);
  };
  callbacks.onEvent = [this, id](const match::Event& event) { onHostEvent(id, event); };
  callbacks.onSeatGone = [this, id](int seat) {
    PvpMatch* found = findMatch(id);
    if (found && found->stage == MatchStage::Running) seatLeft(*found, seat, found->host->callTime);
  };
  if (const std::shared_ptr<MatchLog> matchLog = match.matchLog) {
    // Buffered: the lines reach the file once a second (flushMatchLogs) and
    // when the log closes at the end, not with a write of their own each; a
    // burst of late inputs across many matches costs no system call per line.
    callbacks.log = [matchLog](const std::string& line) { matchLog->line(line); };
  }
  if (match.pressChecks[0]) {
    callbacks.checkPress = [this, id](int seat, const match::InputEntry& entry) {
      const PvpMatch* found = findMatch(id);
      if (!found || seat < 0 || seat >= kMaxSeats || !found->pressChecks[static_cast<size_t>(seat / 2)]) return ~0;
      return found->pressChecks[static_cast<size_t>(seat / 2)]->check(seat % 2, entry);
    };
  }
  const std::shared_ptr<InputLog> inputLog = match.inputLog;
  callbacks.onInputRecord = [this, id, inputLog](int seat, const match::InputRecord& record) {
    onInputRecord(id, inputLog, seat, record);
  };
  if (inputLog) {
    callbacks.onInputLog = [inputLog](int seat, const match::InputEvent& received, uint8_t accepted,
                                      int64_t matchClock) { inputLog->input(seat, received, accepted, matchClock); };
  }
  callbacks.onReplayInput = [this, id](int seat, const match::InputEvent& input, int64_t arrival) {
    PvpMatch* found = findMatch(id);
    if (!found || seat < 0 || seat >= kMaxSeats) return;
    if (input.powerUp == 0) found->packetStats[static_cast<size_t>(seat)].inputTokens -= 1;
    if (found->replay) found->replay->recorder.input(found->replay->recordTime(arrival), seat, input);
  };
  if (match.replay) {
    callbacks.onReplayFrame = [this, id](int64_t now) {
      if (PvpMatch* found = findMatch(id)) recordReplayFrame(*found, now, false);
    };
  }
  if (match.bot || match.botSeats != 0) {
    callbacks.botInput = [this, id](int seat, const match::State& state, const match::Event* events, uint64_t count) {
      return botInput(id, seat, state, events, count);
    };
  }
  return callbacks;
}

int Matches::watchedSeat(const PvpMatch& match) {
  if (match.seatCount < 2) return 0;
  for (int k = 0; k < match.seatCount - 1 && k < kMaxSeats; ++k) {
    if (!match.seats[static_cast<size_t>(k)].left && isHumanSeat(match, k)) return k;
  }
  return std::min(match.seatCount, kMaxSeats) - 1;
}

int Matches::sidePlayerSeat(const PvpMatch& match, int side) {
  if (!match.host || match.seatCount != 4) return side;
  return playingSeatOf(match, side);
}

void Matches::sendToSeat(uint64_t matchId, int seat, int command, const match::Bytes& payload) {
  const PvpMatch* match = findMatch(matchId);
  if (!match || seat < 0 || seat >= kMaxSeats) return;
  const uint64_t bound = match->seats[static_cast<size_t>(seat)].sessionId;
  if (Session* session = bound != 0 ? server_.findSession(bound) : nullptr)
    server_.sendDatagram(*session, command, payload);
  if (command != match::kCommandSnapshot || seat != watchedSeat(*match)) return;
  for (const Spectator& watcher : match->spectators) {
    if (Session* session = watcher.sessionId != 0 ? server_.findSession(watcher.sessionId) : nullptr)
      server_.sendDatagram(*session, command, payload);
  }
}

void Matches::onHostEvent(uint64_t matchId, const match::Event& event) {
  PvpMatch* found = findMatch(matchId);
  if (!found) return;
  PvpMatch& match = *found;
  if (match.inputLog) match.inputLog->event(event);
  if (match.replay && match.host) match.replay->recorder.event(match.replay->recordTime(match.host->callTime), event);

  if (event.kind == EventKind::Powerup || event.kind == EventKind::PowerupRejected) {
    const int kind = event.arg;
    const bool done = event.kind == EventKind::Powerup;
    const int player = event.player;
    if (match.arena) {
      if (validSeat(match, player)) settlePowerUp(match, player, kind, done);
    } else if (player >= 0 && player < 2) {
      // In keepers mode the side's field player may be either seat of the
      // side; the partner pays when the one in front has nothing pending.
      const int first = match.host && match.seatCount == 4 ? match::controllingSeat(match.host->state, player) : player;
      const int partner = match.seatCount == 4 ? sidePlayerSeat(match, player) ^ 2 : -1;
      if (validSeat(match, first) && hasPending(match.seats[static_cast<size_t>(first)], kind)) {
        settlePowerUp(match, first, kind, done);
      } else if (validSeat(match, partner) && hasPending(match.seats[static_cast<size_t>(partner)], kind)) {
        settlePowerUp(match, partner, kind, done);
      }
    }
  }
  eventMissions(match, event);
  if (event.kind == EventKind::Reset && match.seatCount == 4 && match.host) showSidePowerUps(match);
  if ((event.kind == EventKind::Reset || event.kind == EventKind::Kickoff) && match.randomPower) {
    for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) match.seats[static_cast<size_t>(k)].powerUpsLeft = 1;
    if (match.host) match.host->powerUpsLeft[0] = match.host->powerUpsLeft[1] = 1;
  }
}

void Matches::settlePowerUp(PvpMatch& match, int seat, int kind, bool done) {
  if (!validSeat(match, seat)) return;
  MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  const auto pending =
      std::find_if(s.loadout.begin(), s.loadout.end(), [kind](const LoadoutEntry& e) { return e.kind == kind; });
  if (pending == s.loadout.end()) return;
  const LoadoutEntry entry = *pending;
  s.loadout.erase(pending);
  if (!done) {
    if (Session* session = seatSession(match, seat)) {
      Json refused(Json::Object);
      refused["item"] = match::powerUpName(kind);
      refused["price"] = entry.clientPrice;
      server_.sendJson(*session, kCmdPowerUp, refused);
    }
    return;
  }
  if (User* user = database_.findUser(s.userId)) {
    const char* name = match::powerUpName(kind);
    if (entry.fromStock) {
      if (user->powerups.has(name)) user->powerups[name] = std::max<int64_t>(user->powerups.get(name).asInt(0) - 1, 0);
    } else if (entry.diamonds > 0) {
      user->diamond = std::max<int64_t>(user->diamond - entry.diamonds, 0);
    }
    database_.markDirty(*user);
  }
  s.powerUpsLeft = std::max(s.powerUpsLeft - 1, 0);
  if (match.host && seat == sidePlayerSeat(match, seat % 2)) match.host->powerUpsLeft[seat % 2] = s.powerUpsLeft;
}

void Matches::eventMissions(PvpMatch& match, const match::Event& event) {
  if (event.kind == EventKind::Powerup) {
    if (validSeat(match, event.player)) match.seats[event.player].usedPowerUp = 1;
    return;
  }
  if (!match.host) return;
  if (event.kind != EventKind::Goal && event.kind != EventKind::ComaIn) return;
  const match::State& state = match.host->state;
  const int64_t nowSec = nowSeconds();
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    if (seat.left) continue;
    User* user = database_.findUser(seat.userId);
    if (!user) continue;
    if (event.kind == EventKind::ComaIn) {
      const int side = event.arg == 1 ? event.player : event.player % 2;
      if (i % 2 != side) missions_.progressMission(*user, kMissionKnockOut, 1, "", nowSec);
      continue;
    }
    if (i % 2 != event.player) continue;
    missions_.progressMission(*user, kMissionGoal, 1, "", nowSec);
    const match::PlayerState& own = state.players[i % 2];
    const match::PlayerState& other = state.players[1 - i % 2];
    if (own.invisibleFor > 0) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Invisibility", nowSec);
    if (own.bigFor > 0) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Giant Player", nowSec);
    if (other.frozenFor > 0) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Freeze", nowSec);
    if (other.goalScale > 1.0f) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Large Goal", nowSec);
    if (other.reversedFor > 0) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Move Reverse", nowSec);
    if (state.powershotFlying) missions_.progressMission(*user, kMissionGoalUnderPowerUp, 1, "Power Shot", nowSec);
  }
}

void Matches::onInputRecord(uint64_t matchId, const std::shared_ptr<InputLog>& log, int seat,
                            const match::InputRecord& record) {
  PvpMatch* found = findMatch(matchId);
  if (!found || seat < 0 || seat >= kMaxSeats) return;
  PvpMatch& match = *found;
  const size_t k = static_cast<size_t>(seat);
  match::InputRecord copy = record;
  const PressCheck* check = match.pressChecks[k / 2].get();
  const PressCheck::SeatState state = check ? check->seatState(seat % 2) : PressCheck::SeatState{};

  // The record's members by their roles: flag is pressed, eventSequence the
  // hold value, verdict the quick tag, code the action kind, code2 the
  // control type.
  if (check && state.refused && copy.flag && copy.eventSequence != 0 && copy.verdict == 0) {
    copy.verdict = match::kVerdictMarked;
    ++match.markedPresses[k];
  } else if (copy.verdict == match::kVerdictMarked) {
    ++match.markedPresses[k];
  }
  if (copy.flag && copy.code >= 1 && copy.code <= 5) {
    if (copy.code2 == 1) ++match.keyboardRecords[k];
    if (copy.code2 == 2) ++match.touchRecords[k];
  }
  if (!log || !match.host) return;
  const uint32_t stampDelta =
      static_cast<uint32_t>(match.packetStats[k].headerStamp) - static_cast<uint32_t>(copy.stamp);
  const int64_t nowUs = match.host->callTime;
  log->check(seat, copy, nowUs - match.startedAtUs, static_cast<int32_t>(stampDelta),
             {state.detail1, state.detail2, state.detail3}, nowUs / 1000);
}

match::InputEvent Matches::botInput(uint64_t matchId, int seat, const match::State& state, const match::Event* events,
                                    uint64_t count) {
  PvpMatch* found = findMatch(matchId);
  if (!found) return {};
  PvpMatch& match = *found;
  if (seat != match.robotSeat) return seatBotInput(match, seat, state, events, count);
  if (!match.bot || !validSeat(match, seat)) return {};
  BotPlayer& bot = *match.bot;
  int opponents = 1;
  if (match.randomPower) {
    refillRandomPowerUp(bot, match.config, events, count);
  } else {
    opponents = static_cast<int>(match.seats[static_cast<size_t>(1 - seat % 2)].items.size());
  }
  const match::InputEvent input = bot.update(match.config, state, events, count, opponents, match.randomPower);
  if (input.powerUp != 0) match.seats[static_cast<size_t>(seat)].loadout.push_back({input.powerUp, 0, 0, 0});
  if (!bot.emoteQueue.empty()) {
    const int64_t nowUs = match.host ? match.host->callTime : 0;
    for (const BotEmote& emote : bot.emoteQueue) queueBotMessage(match, emote.emote, emote.reason, &state, nowUs);
    bot.emoteQueue.clear();
  }
  return input;
}

match::InputEvent Matches::seatBotInput(PvpMatch& match, int seat, const match::State& state,
                                        const match::Event* events, uint64_t count) {
  if (seat < 0 || seat >= kMaxSeats || !match.seatBots[static_cast<size_t>(seat)]) return {};
  BotPlayer& bot = *match.seatBots[static_cast<size_t>(seat)];
  const int side = seat % 2;
  const auto playing = [&](int s) {
    return match.arena ? match::playingSeat(match.config, state, s) : match::controllingSeat(state, s);
  };
  // A bot seat moves only while it plays its side's field player.
  if (playing(side) != seat) return {};
  if (match.randomPower) refillRandomPowerUp(bot, match.config, events, count);
  match::State view = state;
  if (match.arena) {
    for (int s = 0; s < 2; ++s) {
      const int p = playing(s);
      if (p == s || p < 0 || p >= match::kSlots) continue;
      // The playing seat's record in the side's slot, with the slot's goals.
      const match::PlayerState& slot = state.players[s];
      view.players[s] = state.players[p];
      view.players[s].goals = slot.goals;
      view.players[s].goalScale = slot.goalScale;
      view.players[s].goalSizeFor = slot.goalSizeFor;
    }
  }
  int opponents = 1;
  if (!match.randomPower) {
    const int other = playing(1 - side);
    opponents =
        other >= 0 && other < kMaxSeats ? static_cast<int>(match.seats[static_cast<size_t>(other)].items.size()) : 0;
  }
  const match::InputEvent input = bot.update(match.config, view, events, count, opponents, match.randomPower);
  if (input.powerUp != 0) match.seats[static_cast<size_t>(seat)].loadout.push_back({input.powerUp, 0, 0, 0});
  bot.emoteQueue.clear();
  return input;
}

void Matches::queueBotMessage(PvpMatch& match, int kind, int situation, const match::State* state, int64_t nowUs) {
  if (!match.bot || match.bot->beginner) return;
  if (!server_.settings->game().get("botMessages").asBool(true)) return;
  if (state && match.robotSeat >= 0 && match.robotSeat < match::kSlots) {
    const match::PlayerState& robot = state->players[match.robotSeat];
    if (robot.invisibleFor > 0 || robot.y > kBotVisibleBelowY) return;
  }
  int64_t delay = 0;
  if (situation >= 1 && situation <= 3) delay = (random32() & 1u) ? kBotSlowReactionUs : kBotReactionUs;
  match.botMessages.push_back({nowUs + delay, kind});
}

void Matches::recordReplayFrame(PvpMatch& match, int64_t nowUs, bool force) {
  if (!match.replay || !match.host) return;
  const match::Host& host = *match.host;
  if (!force && match::countdownNumber(match.config, host.state) == 3) return;
  const uint8_t left[2] = {static_cast<uint8_t>(std::clamp(host.powerUpsLeft[0], 0, 255)),
                           static_cast<uint8_t>(std::clamp(host.powerUpsLeft[1], 0, 255))};
  const int64_t matchClock = host.matchTime(nowUs);
  match.replay->recorder.snapshot(match.replay->recordTime(nowUs),
                                  matchClock > 0 ? static_cast<uint64_t>(matchClock) : 0, host.state,
                                  host.statusFlags(), left, force);
}

}  // namespace hosting
