// The match table and the lookups of a user's match.
#include "hosting/matches.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "accounts/accounts.h"
#include "foundation/log.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/teams.h"

namespace hosting {

Matches::Matches(Server& server, Accounts& accounts, teams::Teams& teams)
    : server_(server), teams_(teams), accounts_(accounts.database) {
  server_.addCommand(203, {.teamChat = true},
                     [this](Server&, Session& session, const Message& message) { joinByTicket(session, message); });
  accounts.userBusyChecks.push_back([this](int64_t userId) { return userInMatch(userId); });
  accounts.rejoinMatch = [this](Session& session, const std::string& ticket, int32_t command) {
    return rejoinMatch(session, ticket, command);
  };
  server_.tickHooks.push_back([this](Server&, int64_t nowMs) { pruneOldInputLogs(nowMs / 1000); });
}

std::unique_ptr<PvpMatch> Matches::newMatch() {
  auto match = std::make_unique<PvpMatch>();
  match->id = nextMatchId_++;
  return match;
}

bool Matches::admitMatch(PvpMatch& match, int64_t nowMs) {
  if (!chargeEntries(server_, accounts_, match)) return false;
  resetMatch(match);
  setStage(match, MatchStage::Created, nowMs);
  return true;
}

PvpMatch& Matches::insertMatch(std::unique_ptr<PvpMatch> match) {
  std::unique_ptr<PvpMatch>& slot = table_[match->id];
  slot = std::move(match);
  return *slot;
}

void Matches::deleteMatch(uint64_t id) { table_.erase(id); }

PvpMatch* Matches::findMatch(uint64_t id) {
  const auto found = table_.find(id);
  return found == table_.end() ? nullptr : found->second.get();
}

PvpMatch* Matches::findSeat(int64_t userId, int& seat, bool endedCounts) const {
  for (auto it = table_.rbegin(); it != table_.rend(); ++it) {
    PvpMatch& match = *it->second;
    if (!endedCounts && match.stage == MatchStage::Ended) continue;
    for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
      const MatchSeat& s = match.seats[static_cast<size_t>(i)];
      if (s.userId != userId || s.left) continue;
      seat = i;
      return &match;
    }
  }
  return nullptr;
}

PvpMatch* Matches::findMatchOfUser(int64_t userId, int& seat) const { return findSeat(userId, seat, true); }

PvpMatch* Matches::findLiveMatchOfUser(int64_t userId, int& seat) const { return findSeat(userId, seat, false); }

bool Matches::userInMatch(int64_t userId) const {
  int seat = 0;
  return findLiveMatchOfUser(userId, seat) != nullptr;
}

bool Matches::rejoinMatch(Session&, const std::string&, int32_t) { return false; }

void Matches::joinByTicket(Session& session, const Message& message) {
  if (session.teamChat) {
    teams_.joinChat(session, message);
    return;
  }
  logLine("WARN", "%s: command %d: no match is hosted yet", sessionLabel(session).c_str(), message.command);
}

void Matches::countLeaguePlayers(int64_t leagueId, int& queued, int& seated) const {
  queued = queuedSearches ? queuedSearches(leagueId) : 0;
  seated = 0;
  for (const auto& [id, match] : table_) {
    if (match->league != leagueId || match->friendly || match->roomId != 0) continue;
    if (match->stage == MatchStage::Ended) continue;
    for (int i = 0; i < match->seatCount && i < kMaxSeats; ++i) {
      if (match->seats[static_cast<size_t>(i)].left || !isHumanSeat(*match, i)) continue;
      ++seated;
    }
  }
}

const Json* Matches::seatRobotProfile(const PvpMatch& match, int seat) const {
  if (seat < 0 || seat >= kMaxSeats || isHumanSeat(match, seat) || !robotProfile) return nullptr;
  return robotProfile(match.seats[static_cast<size_t>(seat)].userId);
}

void Matches::pruneOldInputLogs(int64_t nowSec) {
  const Json& section = server_.settings ? server_.settings->server() : nullJson;
  const int64_t days = std::clamp<int64_t>(section.get("matchInputLogDays").asInt(30), INT32_MIN, INT32_MAX);
  pruneInputLogs(section.get("matchLogDir").asString("matchlogs"), static_cast<int32_t>(days), nowSec,
                 lastInputLogPrune_);
}

}  // namespace hosting
