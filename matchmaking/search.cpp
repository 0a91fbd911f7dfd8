// Command 300, the cancel of searches and the hooks of the league search
// (see search.h); the pass is in pairing_pass.cpp.
#include "matchmaking/search.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/league_rules.h"
#include "hosting/matches.h"
#include "matchmaking/league_openness.h"
#include "matchmaking/lobbies.h"
#include "matchmaking/parties.h"
#include "matchmaking/robots.h"
#include "matchmaking/search_queue.h"
#include "progression/take_five.h"
#include "settings/settings.h"
#include "teams/teams.h"

namespace matchmaking {

namespace {

constexpr int32_t kCmdLeagueSearch = 300;

}  // namespace

bool searchTouch(const Json& payload, const Session& session, const User& user) {
  // Without "touch", only an "ANDROID" connection counts as touch; an explicit true still loses to
  // a "WINDOWS" device or key controls.
  const bool touch = payload.get("touch").asBool(session.device == "ANDROID");
  if (!touch) return false;
  if (session.device == "WINDOWS") return false;
  return !user.usesKeyControls(&session);
}

// Keeps references to all its collaborators and registers the command and hooks; every lambda
// captures this, so the object must outlive the server and the accounts.
Search::Search(Server& server, Accounts& accounts, hosting::Matches& matches, progression::TakeFive& takeFive,
               teams::Teams& teams, SearchQueue& queue, PairRules& pairs, Robots& robots, Parties& parties,
               Lobbies& lobbies)
    : server_(server),
      database_(accounts.database),
      matches_(matches),
      takeFive_(takeFive),
      teams_(teams),
      queue_(queue),
      pairs_(pairs),
      robots_(robots),
      parties_(parties),
      lobbies_(lobbies) {
  server.addCommand(
      kCmdLeagueSearch, {.versionGated = true},
      [this](Server&, Session& session, const Message& message) { handleLeagueSearch(session, message, nowMillis()); });
  // The tick hook hands over unix ms for the queue's times and steady microseconds for the matches
  // the pass makes.
  server.tickHooks.push_back([this](Server&, int64_t nowMs) { runPass(nowMs, steadyMicros()); });
  server.disconnectHooks.push_back([this](Server&, Session& session, int64_t nowMs) {
    // Nothing happens unless this connection had a search and a logged-in user; dequeueSearch
    // gives back held diamonds and remembers nothing.
    if (!queue_.dequeueSearch(session.id) || session.userId == 0) return;
    int slot = 0;
    Party* party = parties_.findPartyOfUser(session.userId, &slot);
    if (party != nullptr && party->team) parties_.endPartySearch(*party, session.userId);
    lobbies_.sweepLobbies(nowMs);
  });
  // Both hooks go through `cancelSearches`, which remembers the search so a quick re-search keeps
  // its queue time.
  accounts.lobbyHooks.push_back([this](Session& session, int64_t nowMs) { cancelSearches(session.userId, nowMs); });
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t nowMs) { cancelSearches(user.id, nowMs); });
  accounts.userBusyChecks.push_back([this](int64_t userId) { return queue_.isUserBusy(userId); });
}

void Search::handleLeagueSearch(Session& session, const Message& message, int64_t nowMs) {
  // A connection without a logged-in, known user is ignored without a reply.
  if (session.userId == 0) return;
  User* user = database_.findUser(session.userId);
  if (user == nullptr) return;
  const Json payload = message.object();
  const std::string label = sessionLabel(session);
  int partySlot = 0;
  Party* party = parties_.findPartyOfUser(user->id, &partySlot);
  const bool teamParty = party != nullptr && party->team;

  // A stop also forgets the remembered cancel, so a later search starts with a new queue time.
  if (!payload.get("active").asBool(false)) {
    queue_.dequeueSearch(session.id);
    queue_.forgetCancelled(user->id);
    if (teamParty) parties_.endPartySearch(*party, user->id);
    lobbies_.sweepLobbies(nowMs);
    return;
  }
  const int64_t league = payload.get("leagueID").asInt(0);
  // A team party with no league set refuses every league. The connection's old search is dropped
  // as well, and the 5542 cancel reaches the client.
  if (teamParty && (party->league == 0 || party->league != league)) {
    queue_.dequeueSearch(session.id);
    Json cancel(Json::Object);
    cancel["cancel"] = true;
    cancel["username"] = "";
    server_.sendJson(session, kCmdTeamSearch, cancel);
    logLine("WARN", "%s: a team's player searches league %lld, not its team's", label.c_str(),
            static_cast<long long>(league));
    return;
  }
  // An empty std::function means player rooms are absent, so the call is skipped.
  if (leavePlayerRoom) leavePlayerRoom(user->id);
  int seat = 0;
  // A player still seated in a live match cannot search; a finished match only has its result
  // screen left first.
  if (matches_.findLiveMatchOfUser(user->id, seat) != nullptr) return;
  if (const PvpMatch* ended = matches_.findMatchOfUser(user->id, seat)) matches_.leaveResultScreen(ended->id, seat);
  const Json* room = findLeague(server_, league);
  if (room == nullptr || !isLeagueOpen(*server_.settings, *room)) {
    logLine("WARN", "%s: no open room for league %lld", label.c_str(), static_cast<long long>(league));
    return;
  }
  LeagueSearch* current = queue_.find(session.id);
  const bool twoAside = isTwoAsideLeague(server_, league);
  // A refresh of a team-match search does not pay the team match again: the
  // search already holds what it paid. A search of another account on this
  // connection is not a refresh.
  const bool refresh = current != nullptr && current->league == league && SearchQueue::paidBy(*current, user->id);
  int64_t paid = 0;  // the diamonds of the team match, held by the search from here
  if (isTeamMatchLeague(server_, league) && !refresh) {
    const int64_t before = user->diamond;
    if (!teams_.payTeamMatch(*user)) {
      logLine("WARN", "%s: no team match (not chosen by the captain, none left, or closed on weekdays)",
              label.c_str());
      return;
    }
    // The charge is measured as the balance difference, so paid is whatever payTeamMatch took: 500
    // before and 400 after gives 100.
    paid = before - user->diamond;
  }
  if (takeFive_.takeFiveRoom(league) != nullptr &&
      !takeFive_.startTakeFiveRun(*user, league, hasSpecial(server_, *user, "combined_ticket"), nowMs / 1000)) {
    logLine("WARN", "%s: cannot start a Target 5 run in league %lld (gold, or season wins)", label.c_str(),
            static_cast<long long>(league));
    // A refused Target 5 run undoes this call's charge; a refresh took nothing, so paid stays 0
    // and nothing is returned.
    if (paid != 0) {
      user->diamond = saturatingAdd(user->diamond, paid);
      database_.markDirty(*user);
    }
    return;
  }
  const bool touch = searchTouch(payload, session, *user);
  const bool expand = payload.get("expand").asBool(false);

  if (refresh) {
    // With unchanged controls a refresh only re-seats a two-a-side search, keeping its queue
    // place.
    if (current->touch == touch && current->expand == expand) {
      if (twoAside) seatSearch(session, league, nowMs);
      return;
    }
    // The stored search is changed in place, so its queue time and held diamonds stay.
    current->touch = touch;
    current->expand = expand;
    if (!twoAside) return;
    // The lobby is left before re-seating, so the player is not kept beside others whose controls
    // no longer suit.
    controlsChanged(user->id, nowMs);
    seatSearch(session, league, nowMs);
    return;
  }
  // Replaces any earlier search on this connection, giving back what that one held.
  LeagueSearch& search = queue_.queueSearch(session.id, {.league = league,
                                                         .queuedAtMs = nowMs,
                                                         .touch = touch,
                                                         .expand = expand,
                                                         .payerId = user->id,
                                                         .heldDiamond = paid});
  if (const CancelledSearch* old = queue_.cancelled(user->id)) {
    // The old queue time comes back only for the same league within kCancelledSearchKeepMs:
    // cancelled at 10,000 and searched at 25,000 is 15,000 apart, so it is kept. The memory is
    // dropped either way.
    if (old->league == league && nowMs - old->cancelledAtMs <= kCancelledSearchKeepMs)
      search.queuedAtMs = old->queuedAtMs;
    queue_.forgetCancelled(user->id);
  }
  // One-against-one searches wait for the pairing pass; only two-a-side ones are seated now.
  if (!twoAside) return;
  lobbies_.sweepLobbies(nowMs);
  seatSearch(session, league, nowMs);
}

void Search::controlsChanged(int64_t userId, int64_t nowMs) {
  std::vector<int64_t> ids{userId};
  int slot = 0;
  if (const Party* party = parties_.findPartyOfUser(userId, &slot); party != nullptr && party->team) {
    // The partner is the seat across: slot 0 pairs with 2, slot 1 with 3.
    const int64_t partner = party->seats[static_cast<size_t>(slot ^ 2)];
    if (partner != 0) ids.push_back(partner);
  }
  lobbies_.leaveForControls(ids, nowMs);
}

void Search::seatSearch(Session& session, int64_t league, int64_t nowMs) {
  Party* party = parties_.findPartyOfUser(session.userId);
  if (party != nullptr && party->team)
    lobbies_.seatTeamInLobby(*party, nowMs);
  else
    lobbies_.seatInLobby(session, league, nowMs);
}

void Search::cancelSearches(int64_t userId, int64_t nowMs) {
  // With remember set, each removed search becomes the user's cancelled search.
  const int removed = queue_.removeSearchesOf(userId, nowMs, true);
  // The party's search ends only when something was removed, but the lobbies are swept in every
  // case.
  if (removed > 0 && userId != 0) {
    Party* party = parties_.findPartyOfUser(userId);
    if (party != nullptr && party->team) parties_.endPartySearch(*party, userId);
  }
  lobbies_.sweepLobbies(nowMs);
}

// Same as the two-argument form, stamped with the current clock.
void Search::cancelSearches(int64_t userId) { cancelSearches(userId, nowMillis()); }

const Json* Search::findRobotProfile(int64_t robotId) const { return robots_.findRobotProfile(robotId); }

}  // namespace matchmaking
