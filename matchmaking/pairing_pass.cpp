// The pairing pass (see search.h).
#include <algorithm>
#include <climits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "hosting/league_rules.h"
#include "hosting/match_rewards.h"
#include "hosting/matches.h"
#include "matchmaking/lobbies.h"
#include "matchmaking/pair_rules.h"
#include "matchmaking/parties.h"
#include "matchmaking/robots.h"
#include "matchmaking/search.h"
#include "matchmaking/search_queue.h"
#include "settings/settings.h"
#include "teams/teams.h"

namespace matchmaking {

namespace {

PairFacts factsOf(const PairCandidate& entry, const std::vector<uint32_t>& installs) {
  return {.connected = entry.session != nullptr,
          .address = entry.address,
          .installs = std::span<const uint32_t>(installs.data() + entry.installsBegin,
                                                entry.installsEnd - entry.installsBegin)};
}

}  // namespace

void Search::runPass(int64_t nowMs, int64_t nowUs) {
  const LogBatch logBatch;  // a full queue logs thousands of pairs: one write
  pairSearches(nowMs, nowUs);
  robotFallback(nowMs, nowUs);
  queue_.dropOldCancelled(nowMs);
  lobbies_.sweepLobbies(nowMs);
  parties_.applyLifetimes(nowMs, [this](int64_t userId) { return lobbies_.sitsInLobby(userId); });
  lobbies_.tendMatchAsks(nowMs);
}

void Search::pairSearches(int64_t nowMs, int64_t nowUs) {
  if (queue_.searches().empty()) return;
  const PairSettings rules = pairs_.settings();
  InstallNumbers installNumbers;
  std::vector<uint32_t> installs;
  // Every search, kept between passes so that a full queue costs no
  // allocation; then sorted by league, and in a league by waiting time
  // (ties by connection).
  std::vector<PairCandidate>& candidates = candidates_;
  candidates.clear();
  candidates.reserve(queue_.searches().size());
  for (const auto& [sessionId, search] : queue_.searches()) {
    PairCandidate& entry = candidates.emplace_back();
    entry.league = search.league;
    entry.queuedAtMs = search.queuedAtMs;
    entry.sessionId = sessionId;
    entry.session = server_.findSession(sessionId);
    entry.userId = entry.session != nullptr ? entry.session->userId : 0;
    // Resolved here, in one sweep, rather than one at a time while matches
    // are made; a search whose account is gone could pay for nothing.
    if (entry.userId != 0) entry.user = database_.findUser(entry.userId);
    entry.touch = search.touch;
    entry.expand = search.expand;
    entry.heldDiamond = search.heldDiamond;
    // A search paid by another account than the connection's now is
    // dropped by the robot step, its diamonds given back.
    entry.taken = entry.user == nullptr || !SearchQueue::paidBy(search, entry.userId);
  }
  std::sort(candidates.begin(), candidates.end(), [](const PairCandidate& x, const PairCandidate& y) {
    if (x.league != y.league) return x.league < y.league;
    return x.queuedAtMs != y.queuedAtMs ? x.queuedAtMs < y.queuedAtMs : x.sessionId < y.sessionId;
  });
  const bool mixed = server_.settings->game().get("mixedControls").asBool(false);
  const int64_t nowSec = nowMs / 1000;
  pairs_.holdSessions();
  std::vector<uint64_t> paired;  // leave the queue together after the pairing
  // The pair being tried: its accounts are at hand, without a lookup.
  const PairCandidate* trying[2] = {nullptr, nullptr};
  const AccountAccess accounts{[this, &trying](int64_t userId) {
                                 for (const PairCandidate* side : trying)
                                   if (side != nullptr && side->userId == userId) return side->user;
                                 return database_.findUser(userId);
                               },
                               [this](const User& user) { database_.markDirty(user); }};

  for (size_t begin = 0, end = 0; begin < candidates.size(); begin = end) {
    const int64_t league = candidates[begin].league;
    end = begin;
    while (end < candidates.size() && candidates[end].league == league) ++end;
    const std::span<PairCandidate> list(candidates.data() + begin, end - begin);
    if (list.size() < 2 || isTwoAsideLeague(server_, league)) continue;
    // What the pair rules read of each search, gathered once: the searches
    // of a league are tried against each other, up to every pair.
    for (PairCandidate& entry : list) {
      if (entry.taken) continue;
      if (!rules.sameIp) entry.address = sessionAddress(*entry.session);
      entry.installsBegin = static_cast<uint32_t>(installs.size());
      pairs_.appendInstalls(rules, entry.userId, installNumbers, installs);
      entry.installsEnd = static_cast<uint32_t>(installs.size());
    }
    const bool teamLeague = isTeamMatchLeague(server_, league);
    const bool randomPower = leagueHasFeature(server_, league, "random_power");
    const bool noPowers = leagueHasFeature(server_, league, "no_powers");
    const LeagueEntry entry = leagueEntry(*server_.settings, league);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t a = 0; a + 1 < list.size(); ++a) {
        PairCandidate& first = list[a];
        if (first.taken) continue;
        const PairFacts firstFacts = factsOf(first, installs);
        for (size_t b = a + 1; b < list.size(); ++b) {
          PairCandidate& second = list[b];
          if (second.taken || second.userId == first.userId) continue;
          if (pass == 0 && first.touch != second.touch) continue;
          if (pass == 1) {
            if (first.touch == second.touch) continue;
            const PairCandidate& touchPlayer = first.touch ? first : second;
            if (!mixed && !touchPlayer.expand) continue;
          }
          if (!PairRules::canPair(rules, firstFacts, factsOf(second, installs))) continue;
          if (pairs_.pairedTooOften(rules, first.userId, second.userId, nowSec)) continue;
          if (teamLeague && teams_.sameTeam(first.userId, second.userId)) continue;

          MatchOrder order;
          order.league = league;
          order.users[0] = first.userId;
          order.users[1] = second.userId;
          order.randomPower = randomPower;
          order.noPowers = noPowers;
          order.searchDiamonds[0] = first.heldDiamond;
          order.searchDiamonds[1] = second.heldDiamond;
          trying[0] = &first;
          trying[1] = &second;
          const PvpMatch* made = matches_.create(std::move(order), nowUs, &accounts, &entry);
          if (made == nullptr) continue;
          logLine("INFO", "match %llu: users %lld and %lld in league %lld", static_cast<unsigned long long>(made->id),
                  static_cast<long long>(first.userId), static_cast<long long>(second.userId),
                  static_cast<long long>(league));
          pairs_.sendMatchFound(*made);
          pairs_.recordPair(first.userId, second.userId, nowSec);
          if (pass == 1) {
            const PairCandidate& touchPlayer = first.touch ? first : second;
            const PairCandidate& keyPlayer = first.touch ? second : first;
            logLine("INFO", "touch and keyboard: user %lld (touch) with user %lld (keyboard)",
                    static_cast<long long>(touchPlayer.userId), static_cast<long long>(keyPlayer.userId));
          }
          // The match holds what the searches paid: they leave the queue
          // with nothing to give back.
          for (const PairCandidate* side : {&first, &second}) {
            if (LeagueSearch* search = queue_.find(side->sessionId)) SearchQueue::takeHeld(*search);
          }
          paired.push_back(first.sessionId);
          paired.push_back(second.sessionId);
          first.taken = true;
          second.taken = true;
          break;
        }
      }
    }
  }
  queue_.dequeueSearches(std::move(paired));
  pairs_.releaseSessions();
}

void Search::robotFallback(int64_t nowMs, int64_t nowUs) {
  const Json& section = server_.settings->server();
  const bool robots = section.get("botMatches").asBool(true);
  const int64_t delayMs =
      std::clamp<int64_t>(section.get("botMatchDelaySeconds").asInt(3), INT32_MIN, INT32_MAX) * 1000;
  std::vector<uint64_t> due;
  for (const auto& [sessionId, search] : queue_.searches()) {
    const Session* session = server_.findSession(sessionId);
    if (session == nullptr || session->userId == 0 || database_.findUser(session->userId) == nullptr ||
        !SearchQueue::paidBy(search, session->userId)) {
      due.push_back(sessionId);
      continue;
    }
    if (robots && nowMs - search.queuedAtMs >= delayMs && !isTwoAsideLeague(server_, search.league))
      due.push_back(sessionId);
  }
  for (const uint64_t sessionId : due) {
    LeagueSearch* search = queue_.find(sessionId);
    if (search == nullptr) continue;
    Session* session = server_.findSession(sessionId);
    User* user = session != nullptr && session->userId != 0 ? database_.findUser(session->userId) : nullptr;
    // An orphaned search leaves with what it held given back.
    if (user == nullptr || !SearchQueue::paidBy(*search, user->id)) {
      queue_.dequeueSearch(sessionId);
      continue;
    }
    const LeagueSearch taken = *search;
    // The robot match holds what the search paid; a refused one leaves it
    // with the search, which gives it back as it leaves.
    if (robots_.startRobotMatch(*user, taken.league, taken.touch, nowUs, taken.heldDiamond)) {
      if (LeagueSearch* made = queue_.find(sessionId)) SearchQueue::takeHeld(*made);
    } else {
      logLine("WARN", "%s: cannot pay the entry of league %lld", sessionLabel(*session).c_str(),
              static_cast<long long>(taken.league));
    }
    queue_.dequeueSearch(sessionId);
  }
}

}  // namespace matchmaking
