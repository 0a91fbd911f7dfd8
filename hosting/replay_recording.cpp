// Replay recording, a step of the match end (MatchEnd, match_end.h): at the
// end of a match that records a replay, a header that describes the match,
// its players and its outcome goes in front of the records the recorder
// collected, and the image is stored under the replay id the host set-up
// gave out. The holder goes either way: a replay is
// written once or not at all.
//
// Header, a JSON object with these members in this order:
//   "v" 1, "id", "time" (unix s of the set-up), "duration" (us since the
//   start: the wait for the players is not in it), "server" (serverName),
//   "match", "league" (a friendly match's mode code), "roomName" (the room's
//   name, else the league's "name_en"), "friendly", "playerRoom", "team",
//   "special", "takeFive", "entryType", "prize" (0 for room matches),
//   "prizeType", "stadium" (2 arena, else 1), "features" ([] when friendly),
//   "randomPower", "noPowers", "settings" (the start message as sent),
//   "users" (the users list seen by nobody), "cards" and "entry" (per seat),
//   "result" (the watchers' 5506) and "rewards" (per seat {"gold",
//   "diamond", "points", "fans", "pointsBefore", "fansBefore"}, what the
//   match end paid; {} for a seat whose account is gone).
// A friendly match looks up no league: its rows read as for a league that
// was not found.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "hosting/replay_store.h"
#include "match/recorder.h"
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

namespace hosting {

Json MatchEnd::replayHeader(const PvpMatch& match, const Json& result,
                            const std::array<SeatCounters, kMaxSeats>& counters, int64_t nowUs) const {
  const Settings& settings = *server_.settings;
  const ReplayInfo& replay = *match.replay;
  const Json* league = match.friendly ? nullptr : findLeague(settings, match.league);
  const int seats = std::min(match.seatCount, kMaxSeats);

  Json header(Json::Object);
  header["v"] = int64_t{1};
  header["id"] = replay.id;
  header["time"] = replay.createdAt;
  header["duration"] = saturatingSub(nowUs, replay.startMicros);
  header["server"] = settings.server().get("serverName").asString("");
  header["match"] = static_cast<int64_t>(match.id);
  header["league"] = match.league;
  if (match.roomId != 0)
    header["roomName"] = listeners_.roomName(match.roomId);
  else
    header["roomName"] = league != nullptr ? league->get("name_en").asString("") : std::string();
  header["friendly"] = match.friendly != 0;
  header["playerRoom"] = match.roomId != 0;
  header["team"] = isTeamMatchLeague(settings, match.league);
  header["special"] = isSpecialLeague(settings, match.league);
  header["takeFive"] = takeFiveLeague(settings, match.league) != nullptr;
  header["entryType"] = league != nullptr ? league->get("entryType").asString("gold") : std::string("gold");
  header["prize"] = league != nullptr && match.roomId == 0 ? league->get("price").asInt(0) : int64_t{0};
  header["prizeType"] = league != nullptr ? league->get("prizeType").asString("gold") : std::string("gold");
  header["stadium"] = int64_t{isArenaMatch(settings, match) ? 2 : 1};
  header["features"] = match.friendly ? Json(Json::Array) : leagueFeatures(settings, match.league);
  header["randomPower"] = match.randomPower != 0;
  header["noPowers"] = match.noPowers != 0;
  header["settings"] = match.startMessage;
  header["users"] = Matches::matchUsersJson(match, -1).get("users");
  Json cards(Json::Array);
  Json entries(Json::Array);
  Json rewards(Json::Array);
  for (int i = 0; i < seats; ++i) {
    const size_t k = static_cast<size_t>(i);
    cards.push(Json(replay.cards[k]));
    entries.push(Json(match.seats[k].entryPaid));
    Json reward(Json::Object);
    if (const User* user = database_.findUser(match.seats[k].userId)) {
      const SeatCounters& before = counters[k];
      reward["gold"] = saturatingSub(user->gold, before.gold);
      reward["diamond"] = saturatingSub(user->diamond, before.diamond);
      reward["points"] = saturatingSub(user->points, before.points);
      reward["fans"] = saturatingSub(user->supporters, before.supporters);
      reward["pointsBefore"] = before.points;
      reward["fansBefore"] = before.supporters;
    }
    rewards.push(std::move(reward));
  }
  header["cards"] = std::move(cards);
  header["entry"] = std::move(entries);
  header["result"] = result;
  header["rewards"] = std::move(rewards);
  return header;
}

void MatchEnd::recordReplay(PvpMatch& match, const Json& result, const std::array<SeatCounters, kMaxSeats>& counters,
                            int64_t nowUs) {
  if (!match.replay) return;
  Matches::recordReplayFrame(match, nowUs, true);
  const Json header = replayHeader(match, result, counters, nowUs);
  const match::Bytes image = match::replayFile(match.replay->recorder, header.dump());
  const std::string& id = match.replay->id;
  if (replays_.saveReplay(id, image))
    logLine("INFO", "match %llu: replay %s, %zu bytes", static_cast<unsigned long long>(match.id), id.c_str(),
            image.size());
  else
    logLine("WARN", "match %llu: replay %s not written", static_cast<unsigned long long>(match.id), id.c_str());
  match.replay.reset();
}

}  // namespace hosting
