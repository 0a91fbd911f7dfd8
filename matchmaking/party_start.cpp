// Command 5539: a party starts what it was made for.
// - A friend room's owner starts a four-seat match at once: the members
//   take their slots as seats, bots of the room's bot level fill the empty
//   ones, and each member hears 5543 with its ticket. The room plays while
//   a member holds a live seat of it; match hosting sends the party state
//   again when the match ends or is cancelled.
// - Either member of a team party starts the pair's search of a two-a-side
//   league: both hear 5542 {"league"} and search it with command 300, which
//   seats them on one side of a lobby.
// A refused start changes nothing (a refused charge leaves the robot
// profiles it made).
#include <memory>
#include <string>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "hosting/league_rules.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "match/power_ups.h"
#include "matchmaking/friend_matches.h"
#include "matchmaking/league_openness.h"
#include "matchmaking/parties.h"
#include "matchmaking/robots.h"
#include "matchmaking/search_queue.h"
#include "server/server.h"
#include "settings/settings.h"

namespace matchmaking {

namespace {

constexpr const char* kNotAvailable = "Game is not available.";
constexpr const char* kBusy = "User is busy.";

}  // namespace

void Parties::handlePartyStart(Session& session, const Message& message, int64_t nowMs) {
  const User* user = sessionUser(session);
  Party* party = user != nullptr ? findPartyOfUser(user->id) : nullptr;
  std::string refusal;
  if (party == nullptr || partyInMatch(*party))
    refusal = kNotAvailable;
  else if (party->team)
    refusal = startTeamSearch(session, *party, message.object().get("league").asInt(0), nowMs);
  else
    refusal = startFriendRoomMatch(*user, *party, steadyMicros());
  if (!refusal.empty()) {
    server_.sendJson(session, message.command, replyError(refusal));
    return;
  }
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  if (!party->team) sendPartyState(*party, nowMs);
}

std::string Parties::startTeamSearch(Session& session, Party& party, int64_t league, int64_t nowMs) {
  if (party.league != 0) return "";
  if (party.seats[0] == 0 || party.seats[2] == 0) return kNotAvailable;
  const Json* found = findLeague(*server_.settings, league);
  if (!isTwoAsideLeague(*server_.settings, league) || found == nullptr || !isLeagueOpen(*server_.settings, *found))
    return kNotAvailable;
  for (const size_t slot : {size_t{0}, size_t{2}}) {
    User* member = database_.findUser(party.seats[slot]);
    if (member == nullptr || server_.findUserSession(member->id, nullptr) == nullptr || queue_.isUserBusy(member->id))
      return kBusy;
    if (!canPayEntry(server_, league, *member))
      return member->username +
             (session.language == "TR" ? " oda giriş ücretini ödeyemiyor." : " cannot pay the room's entry.");
  }
  party.league = league;
  party.searchStartMs = nowMs;
  party.asks.clear();
  logLine("INFO", "party %llu: the team searches league %lld", static_cast<unsigned long long>(party.id),
          static_cast<long long>(league));
  Json begins(Json::Object);
  begins["league"] = league;
  for (const size_t slot : {size_t{0}, size_t{2}}) {
    if (Session* to = server_.findUserSession(party.seats[slot], nullptr))
      server_.sendJson(*to, kCmdTeamSearch, begins);
  }
  return "";
}

std::string Parties::startFriendRoomMatch(const User& user, Party& party, int64_t nowUs) {
  if (user.id != party.owner) return kNotAvailable;
  for (const int64_t member : party.seats) {
    if (member == 0) continue;
    if (server_.findUserSession(member, nullptr) == nullptr || queue_.isUserBusy(member)) return kBusy;
  }
  const User* owner = database_.findUser(party.owner);
  if (owner == nullptr) return kNotAvailable;

  MatchOrder order;
  order.friendly = 1;
  order.partyId = party.id;
  order.seriesOver = 1;
  order.rules = party.rules;
  order.options = friendMatchRules(party.rules, 0);
  order.options["matches"] = 1;
  order.league = order.options.get("leagueID").asInt(0);
  order.seatCount = 4;
  order.arena = party.rules.get("players").asString("") == "arena";
  const int level = roomBotLevel(party.rules);
  for (size_t slot = 0; slot < 4; ++slot) {
    if (party.seats[slot] != 0) {
      order.users[slot] = party.seats[slot];
      continue;
    }
    const int64_t robot = robots_.robotProfile(*owner);
    if (Json* profile = robots_.editRobotProfile(robot)) {
      (*profile)["user"]["username"] = "Bot";
      (*profile)["preferences"] = party.botPreferences[slot];
      for (const char* skill : {"scale", "jump", "kick", "move"}) (*profile)["skill"][skill]["level"] = level;
    }
    order.botSeats = static_cast<uint8_t>(order.botSeats | (1u << slot));
    order.users[slot] = robot;
    order.seatBots[slot] = std::make_unique<BotPlayer>(static_cast<int>(slot % 2),
                                                       static_cast<float>(10 - level) / 9.0f, false, random32());
  }
  setFriendlyPowers(order, order.league);

  // The configuration the match will play by, for the bots' choice of
  // power-ups.
  match::Config config = newMatchConfig();
  applyRoomRules(order.rules, config);
  config.arena = order.arena;
  config.keepers = !order.arena;
  const int64_t slots = powerSlotCount(*server_.settings, order.rules, order.roomId);
  for (size_t seat = 0; seat < 4; ++seat) {
    if (!order.seatBots[seat] || order.randomPower) continue;
    std::vector<uint8_t>& items = order.items[seat];
    for (const uint8_t kind : order.seatBots[seat]->choosePowerUps(config, order.noPowers != 0)) {
      if (config.allowsPowerUp(kind) && static_cast<int64_t>(items.size()) < slots) items.push_back(kind);
    }
  }
  const PvpMatch* made = matches_.create(std::move(order), nowUs);
  if (made == nullptr) return kNotAvailable;
  logLine("INFO", "match %llu: friend room %llu, %s, users %lld %lld %lld %lld, bots %d (level %d)",
          static_cast<unsigned long long>(made->id), static_cast<unsigned long long>(party.id),
          made->arena ? "arena" : "2v2", static_cast<long long>(party.seats[0]), static_cast<long long>(party.seats[1]),
          static_cast<long long>(party.seats[2]), static_cast<long long>(party.seats[3]), made->botSeats, level);
  for (size_t slot = 0; slot < 4; ++slot) {
    if (party.seats[slot] == 0) continue;
    Session* to = server_.findUserSession(party.seats[slot], nullptr);
    if (to == nullptr) continue;
    Json join(Json::Object);
    join["iid"] = made->seats[slot].ticket;
    join["server"] = joinServerJson(server_);
    join["rules"] = party.rules;
    server_.sendJson(*to, kCmdFriendRoomMatch, join);
  }
  party.asks.clear();
  party.invited.clear();
  return "";
}

}  // namespace matchmaking
