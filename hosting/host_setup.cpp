// The host set-up of a match start: the simulation settings with each seat's
// skills and power-up slots, the replay holder, the plain match log, the
// input log with its header, the press checks and the host itself.
//
// Everything made here belongs to the match record and is replaced as a
// whole at the next start (a friend series starts every match of it): the
// old host goes (the old logs were closed at that match's end). Nothing here
// fails the start: a log that cannot be opened is not written, with a WARN
// line that says why.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/profile.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "hosting/match_history.h"
#include "hosting/match_log.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "hosting/replay_store.h"
#include "server/server.h"
#include "settings/settings.h"

namespace hosting {

namespace {

// The skill of a seat in the Config.
match::Skill& seatSkill(match::Config& config, int seat) {
  switch (seat) {
    case 0:
      return config.skill0;
    case 1:
      return config.skill1;
    case 2:
      return config.skill2;
    default:
      return config.skill3;
  }
}

// The power-up slots a seat may use, at most as many as it brings.
int32_t slotsFor(int64_t cap, size_t items) {
  const int64_t count = static_cast<int64_t>(items);
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(cap, count), 0, INT32_MAX));
}

std::string matchLogDir(const Json& server) { return server.get("matchLogDir").asString("matchlogs"); }

}  // namespace

void Matches::fillSeats(PvpMatch& match, match::Config& config) {
  const Settings& settings = *server_.settings;
  const bool custom = hasCustomRules(match);
  const bool customSkills = custom && match.rules.get("skillsMode").asString("") == "custom";
  const bool noSlots = match.randomPower || match.noPowers;
  const int64_t slots = powerSlotCount(settings, match);
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    MatchSeat& seat = match.seats[static_cast<size_t>(k)];
    seat.powerUpsLeft = 0;
    seat.loadout.clear();
    seat.left = 0;
    seat.leaveKind = 0;
    seat.usedPowerUp = 0;
    seat.firstEmote = 0;
    User* user = database_.findUser(seat.userId);
    const Json* profile = user ? nullptr : seatRobotProfile(match, k);
    const size_t items = seat.items.size();
    match::Skill& skill = seatSkill(config, k);
    if (customSkills) {
      // A player room gives everyone the first skills; otherwise each side its own.
      const size_t e = match.roomId != 0 ? 0 : static_cast<size_t>(k % 2);
      const Json& list = match.rules.get("skills");
      const Json& chosen = list.type == Json::Array && e < list.items.size() ? list.items[e] : nullJson;
      skill =
          match::Skill{configFloat(chosen.get("scale").asDouble(1.0)), configFloat(chosen.get("kick").asDouble(1.0)),
                       configFloat(chosen.get("move").asDouble(1.0)), configFloat(chosen.get("jump").asDouble(1.0))};
      if (user) {
        seat.powerUpsLeft = noSlots ? 0 : slotsFor(slots, items);
      } else if (profile) {
        seat.powerUpsLeft = noSlots ? 0 : slotsFor(INT64_MAX, items);
      }
      continue;
    }
    if (user) {
      skill = match::Skill{skillScales(skillPlayLevel(server_, *user, "scale")).scale,
                           skillScales(skillPlayLevel(server_, *user, "kick")).kick,
                           skillScales(skillPlayLevel(server_, *user, "move")).move,
                           skillScales(skillPlayLevel(server_, *user, "jump")).jump};
      const int64_t cap = slots + (!custom && hasSpecial(server_, *user, "extra_power") ? 1 : 0);
      seat.powerUpsLeft = noSlots ? 0 : slotsFor(cap, items);
    } else if (profile) {
      skill = match::Skill{skillScales(skillTableIndex(*profile, "scale") + 1).scale,
                           skillScales(skillTableIndex(*profile, "kick") + 1).kick,
                           skillScales(skillTableIndex(*profile, "move") + 1).move,
                           skillScales(skillTableIndex(*profile, "jump") + 1).jump};
      seat.powerUpsLeft = noSlots ? 0 : slotsFor(INT64_MAX, items);
    } else {
      skill = match::Skill{};
    }
  }
}

std::shared_ptr<MatchLog> Matches::openMatchLog(const PvpMatch& match, int64_t nowSec) {
  const std::string folder = matchLogDir(server_.settings->server());
  makeDirectory(folder);
  const std::string path = folder + "/match-" + std::to_string(match.id) + "-" + std::to_string(nowSec) + ".log";
  std::shared_ptr<MatchLog> log = MatchLog::open(path);
  if (log)
    logLine("INFO", "match %llu: log %s", static_cast<unsigned long long>(match.id), path.c_str());
  else
    logLine("WARN", "match %llu: log %s not opened: %s", static_cast<unsigned long long>(match.id), path.c_str(),
            std::strerror(errno));
  return log;
}

void Matches::writeInputLogHeader(const PvpMatch& match, const match::HostLimits& limits) {
  InputLog& log = *match.inputLog;
  const match::Config& config = match.config;
  log.line("v\t1");
  log.line("m\t%llu\t%lld\t%lld\t%d\t%lld\t%d\t%d", static_cast<unsigned long long>(match.id),
           static_cast<long long>(nowSeconds()), static_cast<long long>(match.league), match.friendly ? 1 : 0,
           static_cast<long long>(match.roomId), config.lengthSeconds, config.preciseSimulation ? 1 : 0);
  log.line("limits\t%d\t%d\t%d\t%d\t%d\t%d", limits.jump.minGapMs, limits.jump.burst, limits.jump.refillMs,
           limits.kick.minGapMs, limits.kick.burst, limits.kick.refillMs);
  if (match.pressChecks[0]) {
    log.line("%s", match.pressChecks[0]->params().c_str());
  } else {
    log.line("%s", macrosMode(match) == 2 ? "macros\ton" : "macros\thalf");
  }
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    const MatchSeat& seat = match.seats[static_cast<size_t>(k)];
    const User* user = database_.findUser(seat.userId);
    const Session* session = seat.sessionId != 0 ? server_.findSession(seat.sessionId) : nullptr;
    log.player(k, seat.userId, user ? user->username : std::string(), session);
  }
  if (match.replay) log.line("replay\t%s", match.replay->id.c_str());
  if (match.seatCount == 4) log.line("%s", match.arena ? "arena" : "keepers");
  if (match.bot) log.line("robot\t%d\t%.3f", match.robotSeat, static_cast<double>(match.bot->mistakeRate));
}

void Matches::startHost(PvpMatch& match) {
  const Settings& settings = *server_.settings;
  const Json& server = settings.server();
  const int64_t nowSec = nowSeconds();

  match::Config config = hostConfig(settings, match);
  fillSeats(match, config);
  match.config = config;

  // The replay: none with a robot or bots, for a friendly match only while
  // friend matches leave history.
  match.replay.reset();
  if (friendHistoryOn(settings, match.friendly) && match.robotSeat < 0 && match.botSeats == 0 &&
      server.get("matchReplay").asBool(true)) {
    replays_.pruneReplays(nowSec);
    match.replay = std::make_unique<ReplayInfo>();
    match.replay->id = newReplayId();
    match.replay->createdAt = nowSec;
    for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
      const User* user = database_.findUser(match.seats[static_cast<size_t>(k)].userId);
      if (!user) continue;
      Json card = profileJson(accounts_, *user);
      card["user"].erase("gold");
      card["user"].erase("diamond");
      match.replay->cards[static_cast<size_t>(k)] = std::move(card);
    }
  }

  // The logs of a previous match of the series were closed at its end.
  match.matchLog.reset();
  if (server.get("matchLog").asBool(true)) match.matchLog = openMatchLog(match, nowSec);

  const match::HostLimits limits = matchHostLimits(server, match);
  match.pressChecks = {};
  for (int pair = 0; pair < 2; ++pair) {
    if (pair * 2 < match.seatCount && macrosMode(match) == 0)
      match.pressChecks[static_cast<size_t>(pair)] = makePressCheck(server);
  }

  match.inputLog.reset();
  if (server.get("matchInputLog").asBool(true)) {
    const std::string folder = matchLogDir(server);
    makeDirectory(folder);
    pruneOldInputLogs(nowSec);
    match.inputLog = openInputLog(folder + "/match-" + std::to_string(match.id) + "-" + std::to_string(nowSec));
    if (!match.inputLog)
      logLine("WARN", "match %llu: input log not opened: %s", static_cast<unsigned long long>(match.id),
              std::strerror(errno));
  }
  if (match.inputLog) writeInputLogHeader(match, limits);

  match.packetStats = {};
  match.markedPresses = {};
  match.keyboardRecords = {};
  match.touchRecords = {};
  match.loggedPause = 0;

  match.host = std::make_unique<match::Host>(match.config, limits, hostCallbacks(match));
  match.host->powerUpsLeft[0] = match.seats[0].powerUpsLeft;
  match.host->powerUpsLeft[1] = match.seats[1].powerUpsLeft;
  if (match.bot && match.robotSeat >= 0 && match.robotSeat < kMaxSeats) match.host->setBot(match.robotSeat);
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    if ((match.botSeats >> k) & 1u) match.host->setBot(k);
  }
}

}  // namespace hosting
