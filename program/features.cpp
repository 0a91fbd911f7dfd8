// The wiring of the feature objects (see features.h).
#include "program/features.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "matchmaking/league_openness.h"

#include <utility>

namespace {

constexpr int32_t kSharedCommand = 5614;

}  // namespace

CommandHandler commandDispatcher5614(CommandHandler promo, CommandHandler matchmaking) {
  return [promo = std::move(promo), matchmaking = std::move(matchmaking)](Server& server, Session& session,
                                                                          const Message& message) {
    Json payload;
    if (!message.json(payload) || payload.type != Json::Object) payload = Json(Json::Object);
    const CommandHandler& chosen = payload.has("code") ? promo : matchmaking;
    if (chosen) {
      chosen(server, session, message);
      return;
    }
    logLine("WARN", "%s: unhandled command %d (%s)", sessionLabel(session).c_str(), message.command,
            payload.has("code") ? "promo code" : "matchmaking");
  };
}

Features::Features(Server& server, Database& database)
    : accounts(server, database),
      friends(server, accounts),
      // Missions ask matchmaking and teams, which are built after them; the
      // callables reach them only once everything stands.
      missions(server, accounts, friends,
               {.isLeagueIdOpen =
                    [&server](int64_t leagueId) { return matchmaking::isLeagueIdOpen(*server.settings, leagueId); },
                .findRobotProfile = [this](int64_t robotId) { return search.findRobotProfile(robotId); },
                .isInvited = [this](int64_t userId, int64_t otherId) { return teams.isInvited(userId, otherId); }}),
      // A logout lets go of the player's searches and room in matchmaking,
      // built after the rewards.
      rewards(server, accounts, missions,
              {.cancelSearches = [this](int64_t userId) { search.cancelSearches(userId); },
               .leavePlayerRoom = [this](int64_t userId) { playerRooms.leavePlayerRoom(userId); }}),
      news(server, accounts),
      store(server, accounts),
      skills(server, accounts),
      // The match history asks the replay store, built later with hosting,
      // only while a command runs.
      seasons(server, accounts, [this](const std::string& id) { return replays.replayExists(id); }),
      takeFive(server, accounts, seasons),
      teams(server, accounts, rewards),
      replays(server, accounts),
      matches(server, accounts, {teams, seasons, takeFive, missions, rewards}, replays),
      roomLists(server, matches),
      searchQueue(server, database, matches),
      pairRules(server, accounts.logins),
      robots(server, database, matches, takeFive, teams, pairRules),
      parties(server, accounts, matches, searchQueue, friends, robots),
      lobbies(server, database, matches, searchQueue, pairRules, parties),
      search(server, accounts, matches, takeFive, teams, searchQueue, pairRules, robots, parties, lobbies),
      friendMatches(server, accounts, matches, searchQueue, friends, teams),
      playerRooms(server, accounts, friends, matches, search),
      rematches(server, accounts, matches, pairRules, teams) {
  // A league search takes the searching player out of its player room.
  search.leavePlayerRoom = [this](int64_t userId) { playerRooms.leavePlayerRoom(userId); };
  parties.leavePlayerRoom = [this](int64_t userId) { playerRooms.leavePlayerRoom(userId); };
  // A player room's start makes its room match.
  playerRooms.startRoomMatch = [this](int64_t roomId, int64_t ownerId, int64_t guestId, const Json& rules) {
    return friendMatches.startRoomMatch(roomId, ownerId, guestId, rules, steadyMicros());
  };
  // 5614 is two commands: with a "code" member a promo code (behind
  // "promotion"), otherwise a matchmaking request (no gate).
  CommandHandler promo = server.gated({.feature = "promotion"}, rewards.promoCodeCommand);
  server.addCommand(kSharedCommand, {}, commandDispatcher5614(std::move(promo), rematches.askCommand));
  // Matches free their logs' buffers all day among records that live on:
  // the free pages go back to the kernel instead of piling up as resident.
  server.addTimer([this](Server&, int64_t nowUs) { return heapTrimmer.tick(nowUs); },
                  steadyMicros() + kHeapTrimEveryUs);
}
