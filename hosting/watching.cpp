// Watching a match of others: the list of watchable matches and the watcher
// tickets (see matches.h).
#include <string>
#include <utility>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/random.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

namespace hosting {

namespace {

// Waiting or Running, and not against a robot opponent: a party match whose
// free seats bots play is watchable.
bool isWatchable(const PvpMatch& match) {
  return (match.stage == MatchStage::Waiting || match.stage == MatchStage::Running) && match.bot == nullptr;
}

// The user holds a seat of the match that it has not left.
bool playsIn(const PvpMatch& match, int64_t userId) {
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    if (seat.userId == userId && seat.left == 0) return true;
  }
  return false;
}

}  // namespace

int64_t Matches::matchSecond(const PvpMatch& match) {
  if (!match.host) return 0;
  const match::Config& config = match.host->config;
  const match::State& state = match.host->state;
  if (config.timed != 0) {
    // The clock counts the seconds left down; golden goal shows 0.
    const double second = static_cast<double>(config.lengthSeconds) - state.timeLeft;
    return second > 0 ? static_cast<int64_t>(second) : 0;
  }
  const int64_t played = state.time - (config.introMicros + config.countdownMicros);
  return played > 999999 ? played / 1000000 : 0;
}

bool Matches::mayWatch(const PvpMatch& match, int64_t userId) const {
  if (playsIn(match, userId)) return false;
  return match.roomId == 0 || listeners_.canSeeRoom(match.roomId, userId);
}

Json Matches::watchEntryJson(const PvpMatch& match, const Session& asking) const {
  const bool turkish = asking.language == "TR";
  const bool fourSeats = match.seatCount == kMaxSeats;
  Json entry(Json::Object);
  entry["id"] = match.id;
  for (int side = 0; side < 2; ++side) {
    const int64_t userId = match.seats[static_cast<size_t>(side)].userId;
    const User* user = database_.findUser(userId);
    Json player(Json::Object);
    player["id"] = std::to_string(userId);
    player["username"] = fourSeats ? seatName(match, side) + " & " + seatName(match, side + 2) : seatName(match, side);
    player["country"] = user != nullptr && isHumanSeat(match, side) ? user->country : std::string();
    player["device"] = sideDevices(match, side);
    entry[side == 0 ? "p1" : "p2"] = std::move(player);
  }
  const match::State* state = match.host ? &match.host->state : nullptr;
  entry["s1"] = state != nullptr ? int64_t{state->players[0].goals} : int64_t{0};
  entry["s2"] = state != nullptr ? int64_t{state->players[1].goals} : int64_t{0};
  entry["second"] = matchSecond(match);
  entry["golden"] = state != nullptr && state->overtime != 0;
  int64_t watching = 0;
  for (const Spectator& spectator : match.spectators)
    if (spectator.sessionId != 0) ++watching;
  entry["watching"] = watching;
  std::string room;
  if (match.roomId != 0) {
    room = listeners_.roomName(match.roomId);
  } else if (takeFiveLeague(*server_.settings, match.league) != nullptr) {
    room = turkish ? "Hedef 5" : "Target 5";
  } else if (isTeamMatchLeague(*server_.settings, match.league)) {
    room = turkish ? "Takım Maçı" : "Team Match";
  }
  entry["room"] = std::move(room);
  entry["watch"] = mayWatch(match, asking.userId);
  return entry;
}

Json Matches::watchableMatchesJson(const Session& asking, size_t maxBytes) const {
  const bool bounded = maxBytes != SIZE_MAX;
  Json list(Json::Array);
  size_t used = 2;  // the brackets
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    const PvpMatch& match = *it->second;
    if (!isWatchable(match)) continue;
    Json entry = watchEntryJson(match, asking);
    if (bounded) {
      // The older matches stay out rather than the list growing past what
      // a client takes in one frame.
      const size_t bytes = entry.dump().size() + (list.items.empty() ? 0 : 1);
      if (used + bytes > maxBytes) break;
      used += bytes;
    }
    list.push(std::move(entry));
  }
  return list;
}

std::string Matches::watchMatch(uint64_t matchId, int64_t userId, bool& arena, bool& fourSeats) {
  PvpMatch* match = findMatch(matchId);
  if (match == nullptr || !isWatchable(*match) || !mayWatch(*match, userId)) return "";
  arena = isArenaMatch(*server_.settings, *match);
  fourSeats = match->seatCount == kMaxSeats;
  for (const Spectator& spectator : match->spectators)
    if (spectator.userId == userId) return spectator.ticket;
  Spectator spectator;
  spectator.userId = userId;
  // Appended piece by piece: GCC 12 warns falsely of `"w" + string` when
  // optimising.
  spectator.ticket = "w";
  spectator.ticket += std::to_string(match->id);
  spectator.ticket += '-';
  spectator.ticket += randomToken(12);
  match->spectators.push_back(spectator);
  return spectator.ticket;
}

}  // namespace hosting
