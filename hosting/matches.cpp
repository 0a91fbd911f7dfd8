// The match table and the lookups of a user's match.
#include "hosting/matches.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <utility>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "hosting/match_log.h"
#include "match/codec.h"
#include "match/power_ups.h"
#include "match/types.h"
#include "server/server.h"
#include "settings/settings.h"

namespace hosting {

// The constructor wires the table into the server: busy checks, the pre-save hook, rejoin,
// per-tick log upkeep, the driver timer, session hooks, the match commands and the input
// datagrams. Every registered callback captures this.
Matches::Matches(Server& server, Accounts& accounts, MatchFeatures features, ReplayStore& replays)
    : server_(server),
      accounts_(accounts),
      database_(accounts.database),
      teams_(features.teams),
      missions_(features.missions),
      replays_(replays),
      end_(server, accounts.database, features, replays, listeners_, *this) {
  // A user counts as busy only while holding a seat they have not left in a match that has not
  // ended.
  accounts.userBusyChecks.push_back([this](int64_t userId) { return userInMatch(userId); });
  // The held entries are stored before each database save.
  database_.beforeSave.push_back([this] { storeHeldEntries(); });
  accounts.rejoinMatch = [this](Session& session, const std::string& ticket, int32_t command) {
    return rejoinMatch(session, ticket, command);
  };
  server_.tickHooks.push_back([this](Server&, int64_t nowMs) {
    // The tick time arrives in milliseconds and pruning works in seconds, so 90,500 ms becomes 90
    // s.
    pruneOldInputLogs(nowMs / 1000);
    flushMatchLogs();
  });
  // The driver runs from the first pass on (a due time of 1 has passed): it
  // also tends the matches once a second.
  driver_ = server_.addTimer([this](Server&, int64_t nowUs) { return driveMatches(nowUs); }, 1);

  // A closed connection sets its seat away; a resumed session takes its
  // seat back; at shutdown every player hears why.
  server_.disconnectHooks.push_back(
      [this](Server&, Session& session, int64_t) { onSessionClosed(session, steadyMicros()); });
  // A resumed session rejoins with its own iid as the ticket and command 0.
  server_.resumeHooks.push_back([this](Server&, Session& session, int64_t) { rejoinMatch(session, session.iid, 0); });
  server_.shutdownHooks.push_back([this](Server&, Session& session, int64_t) { notifyShutdown(session); });
  server_.addCommand(kCmdJoinMatch, {.teamChat = true}, [this](Server&, Session& session, const Message& message) {
    joinByTicket(session, message, steadyMicros());
  });
  server_.addCommand(kCmdMatchUsers, {},
                     [this](Server&, Session& session, const Message& message) { handleMatchUsers(session, message); });
  server_.addCommand(kCmdItems, {},
                     [this](Server&, Session& session, const Message& message) { handleItems(session, message); });
  server_.addCommand(kCmdReady, {},
                     [this](Server&, Session& session, const Message&) { handleMatchReady(session, steadyMicros()); });
  server_.addCommand(kCmdPowerUp, {}, [this](Server&, Session& session, const Message& message) {
    handlePowerUpUse(session, message, steadyMicros());
  });
  server_.addCommand(kCmdEmote, {}, [this](Server&, Session& session, const Message& message) {
    handleEmote(session, message, nowMillis(), steadyMicros());
  });
  server_.addCommand(kCmdChat, {}, [this](Server&, Session& session, const Message& message) {
    handleChat(session, message, nowMillis(), steadyMicros());
  });
  server_.addCommand(kCmdLeaveMatch, {},
                     [this](Server&, Session& session, const Message&) { handleLeaveMatch(session, steadyMicros()); });
  // A robot match's result is the server's to decide: refused, unread.
  server_.addCommand(kCmdResult, {}, [](Server& server, Session& session, const Message&) {
    logLine("WARN", "%s: a robot match's result from the game, not taken", sessionLabel(session).c_str());
    server.sendJson(session, kCmdResult, replyError("no robot match"));
  });
  // Input datagrams go to handleInputPacket with the server's receive time, not with steadyMicros.
  server_.addDatagramHandler(match::kCommandInputs,
                             [this](Server&, Session& session, std::span<const uint8_t> payload, int64_t nowUs) {
                               handleInputPacket(session, payload, nowUs);
                             });
}

std::unique_ptr<PvpMatch> Matches::newMatch() {
  auto match = std::make_unique<PvpMatch>();
  // Ids are handed out by post-increment, so successive matches get rising ids. insertMatch relies
  // on this for its fast end placement.
  match->id = nextMatchId_++;
  return match;
}

bool Matches::admitMatch(PvpMatch& match, int64_t nowUs, const AccountAccess* accounts, const LeagueEntry* entry) {
  // With account access, the entries are charged from the settings, that access, the current
  // seconds and the league entry. Without it, they are charged through the server and the
  // database.
  const bool charged = accounts != nullptr ? chargeEntries(*server_.settings, *accounts, match, nowSeconds(), entry)
                                           : chargeEntries(server_, database_, match);
  // A refused charge returns before reset, staging and live listing.
  if (!charged) return false;
  resetMatch(match);
  setStage(match, MatchStage::Created, nowUs);
  keepLive(match);
  return true;
}

const PvpMatch* Matches::create(MatchOrder&& order, int64_t nowUs, const AccountAccess* accounts,
                                const LeagueEntry* entry) {
  // The match is owned here until insertMatch. When the charge is refused, this unique_ptr goes
  // out of scope and destroys the match, so it never enters the table.
  std::unique_ptr<PvpMatch> made = newMatch();
  PvpMatch& match = *made;
  match.league = order.league;
  match.seatCount = order.seatCount;
  // The clamp bounds only the loops. The stored seatCount stays as ordered.
  const int seats = std::clamp(order.seatCount, 0, kMaxSeats);
  for (int i = 0; i < seats; ++i) match.seats[static_cast<size_t>(i)].userId = order.users[static_cast<size_t>(i)];
  match.arena = order.arena;
  match.robotSeat = order.robotSeat;
  match.botSeats = order.botSeats;
  match.friendly = order.friendly;
  // A Null options or rules value leaves the match's own value in place.
  if (order.options.type != Json::Null) match.options = std::move(order.options);
  if (order.rules.type != Json::Null) match.rules = std::move(order.rules);
  match.seriesOver = order.seriesOver;
  match.roomId = order.roomId;
  match.partyId = order.partyId;
  if (!admitMatch(match, nowUs, accounts, entry)) return nullptr;
  // The search diamonds are written after admitMatch, so the reset there runs before them. A
  // negative order value is stored as 0.
  for (int i = 0; i < seats; ++i) {
    const int64_t diamonds = order.searchDiamonds[static_cast<size_t>(i)];
    match.seats[static_cast<size_t>(i)].searchDiamonds = std::max<int64_t>(0, diamonds);
  }
  match.randomPower = order.randomPower;
  match.noPowers = order.noPowers;
  match.bot = std::move(order.robot);
  match.seatBots = std::move(order.seatBots);
  // Robots and bots sit down joined and ready with what they bring.
  for (int i = 0; i < seats; ++i) {
    if (isHumanSeat(match, i)) continue;
    MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    seat.joined = 1;
    seat.ready = 1;
    // Each item kind is stored by its power-up name as a JSON string.
    for (const uint8_t kind : order.items[static_cast<size_t>(i)]) seat.items.push(Json(match::powerUpName(kind)));
  }
  // The returned pointer is to the match, which the table now owns.
  return &insertMatch(std::move(made));
}

bool Matches::rearm(uint64_t matchId, int64_t nowUs, const std::array<int64_t, kMaxSeats>& searchDiamonds) {
  PvpMatch* found = findMatch(matchId);
  if (found == nullptr) return false;
  PvpMatch& match = *found;
  // The open series is settled first: a new charge would otherwise
  // overwrite stakes still held, and the old wins would decide the new
  // series.
  end_.friendSeries().settle(match);
  if (!chargeEntries(server_, database_, match)) return false;
  // The series restarts only after a successful charge. A refused charge returns with the old
  // series already settled.
  FriendSeries::restart(match);
  resetMatch(match);
  // All entries are written, unused seats included, and each is floored at 0.
  for (size_t i = 0; i < match.seats.size(); ++i)
    match.seats[i].searchDiamonds = std::max<int64_t>(0, searchDiamonds[i]);
  setStage(match, MatchStage::Created, nowUs);
  keepLive(match);
  return true;
}

void Matches::setRematchAsked(uint64_t matchId, int seat, bool asked) {
  PvpMatch* match = findMatch(matchId);
  // An unknown match or a seat outside 0..kMaxSeats-1 is ignored without notice.
  if (match == nullptr || seat < 0 || seat >= kMaxSeats) return;
  match->seats[static_cast<size_t>(seat)].rematchAsked = asked ? 1 : 0;
}

void Matches::leaveResultScreen(uint64_t matchId, int seat) {
  PvpMatch* match = findMatch(matchId);
  if (match == nullptr || seat < 0 || seat >= kMaxSeats) return;
  MatchSeat& s = match->seats[static_cast<size_t>(seat)];
  // Leaving the result screen also withdraws any rematch request.
  s.onResultScreen = 0;
  s.rematchAsked = 0;
}

void Matches::swapSeats(uint64_t matchId, int a, int b) {
  PvpMatch* match = findMatch(matchId);
  if (match == nullptr || a < 0 || a >= kMaxSeats || b < 0 || b >= kMaxSeats) return;
  // The seats' sessions move with them: their hints go.
  for (const int seat : {a, b}) seatHints_.erase(match->seats[static_cast<size_t>(seat)].sessionId);
  // The whole seat records are swapped: user, session, entry, flags and items.
  std::swap(match->seats[static_cast<size_t>(a)], match->seats[static_cast<size_t>(b)]);
  logLine("INFO", "match %llu: seats %d and %d swapped", static_cast<unsigned long long>(matchId), a, b);
}

void Matches::bindSeat(PvpMatch& match, int seat, const Session& session) {
  MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  // The session's hint may name an older match's seat; a lookup finds the
  // oldest bound seat again.
  seatHints_.erase(session.id);
  s.sessionId = session.id;
  // Binding clears the away time, so a seat taken back counts as present again.
  s.awaySinceUs = 0;
}

void Matches::unbindSeat(PvpMatch& match, int seat) {
  MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  if (s.sessionId == 0) return;
  // The hint is dropped only when it names this very match and seat. A hint that points elsewhere
  // stays.
  if (const auto hint = seatHints_.find(s.sessionId);
      hint != seatHints_.end() && hint->second == std::make_pair(match.id, seat))
    seatHints_.erase(hint);
  s.sessionId = 0;
}

// This returns the first broken rule as text, or "" when every check passes. The checks run in
// order: index against table, the live, watched and driver lists, each match's own fields and
// indexes, its seats, and last the seat hints. The 160-byte buffer truncates long text.
std::string Matches::invariantFault() const {
  char text[160];
  if (byId_.size() != table_.size()) return "the index by id and the table differ in size";
  for (const auto& listed : {&live_, &endedWatched_}) {
    for (const auto& [id, match] : *listed) {
      if (const auto found = byId_.find(id); found == byId_.end() || found->second != match)
        return "a live or watched match not in the table";
    }
  }
  for (const DriveLook& look : driveQueue_) {
    if (const auto found = byId_.find(look.id); found == byId_.end() || found->second != look.match)
      return "a look of the driver at a match not in the table";
  }
  for (const auto& entry : table_) {
    const uint64_t id = entry.first;
    const PvpMatch& match = *entry.second;
    const auto fault = [&text, id](const char* what) {
      std::snprintf(text, sizeof text, "match %llu: %s", static_cast<unsigned long long>(id), what);
      return std::string(text);
    };
    if (match.id != id) return fault("stored under another id");
    if (const auto indexed = byId_.find(id); indexed == byId_.end() || indexed->second != &match)
      return fault("not found by its id in the index");
    if (match.seatCount != 2 && match.seatCount != 4) return fault("seat count neither 2 nor 4");
    if (match.robotSeat < -1 || match.robotSeat >= match.seatCount) return fault("robot seat out of range");
    // botSeats is a bit mask over the seats. With 2 seats, shifting right by 2 must leave 0, so
    // only bits 0 and 1 may be set.
    if ((match.botSeats >> match.seatCount) != 0) return fault("a bot beyond the seats in use");
    if (match.stage == MatchStage::Running && !match.host) return fault("running without a host");
    // A match outside live_ must be Ended. Each of its seat users must find its id in their ended
    // list, and binary_search depends on the ascending order that sortEndedMatches keeps.
    if (const auto listed = live_.find(id); listed != live_.end()) {
      if (listed->second != &match) return fault("listed live as another match");
    } else {
      if (match.stage != MatchStage::Ended) return fault("not ended and not listed live");
      if (!match.spectators.empty() && !endedWatched_.contains(id)) return fault("ended with watchers not indexed");
      for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
        const int64_t userId = match.seats[static_cast<size_t>(i)].userId;
        const auto ended = endedByUser_.find(userId);
        if (userId != 0 &&
            (ended == endedByUser_.end() || !std::binary_search(ended->second.begin(), ended->second.end(), id)))
          return fault("ended and not indexed by a seat's user");
      }
    }
    if (match.stage == MatchStage::Ended &&
        ((match.matchLog && match.matchLog->isOpen()) || (match.inputLog && match.inputLog->isOpen())))
      return fault("ended with a log still open");
    for (int i = 0; i < kMaxSeats; ++i) {
      const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
      if (i >= match.seatCount) {
        if (seat.sessionId != 0) return fault("a session bound to a seat not in use");
        continue;
      }
      if (seat.entryPaid < 0) return fault("a negative entry");
      if (seat.searchDiamonds < 0) return fault("negative search diamonds");
      if (seat.searchDiamonds != 0 && match.stage == MatchStage::Ended)
        return fault("an ended match holds search diamonds");
      if (seat.sessionId != 0 && seat.left) return fault("a session bound to a seat that left");
      if (match.stage == MatchStage::Waiting && !seat.joined) return fault("waiting with a seat not joined");
      // Each seat is compared only with the earlier ones, so a session bound to two seats is
      // reported once.
      for (int j = 0; j < i; ++j) {
        if (seat.sessionId != 0 && match.seats[static_cast<size_t>(j)].sessionId == seat.sessionId)
          return fault("one session bound to two seats");
      }
    }
  }
  // A hint that still holds names the oldest live seat of its session.
  for (const auto& [sessionId, where] : seatHints_) {
    const auto found = table_.find(where.first);
    if (found == table_.end()) continue;
    const PvpMatch& match = *found->second;
    if (match.stage == MatchStage::Ended || match.seats[static_cast<size_t>(where.second)].sessionId != sessionId)
      continue;
    // table_ is ordered by id, so walking up to found visits exactly the older matches.
    for (auto it = table_.begin(); it != found; ++it) {
      const PvpMatch& older = *it->second;
      if (older.stage == MatchStage::Ended) continue;
      for (int i = 0; i < older.seatCount && i < kMaxSeats; ++i) {
        if (older.seats[static_cast<size_t>(i)].sessionId == sessionId) {
          std::snprintf(text, sizeof text, "session %llu: its seat hint passes over match %llu",
                        static_cast<unsigned long long>(sessionId), static_cast<unsigned long long>(it->first));
          return text;
        }
      }
    }
  }
  return "";
}

void Matches::checkInvariants() const {
#ifndef NDEBUG
  const std::string fault = invariantFault();
  if (!fault.empty()) {
    logLine("ERROR", "match table: %s", fault.c_str());
    assert(false);
  }
#endif
}

PvpMatch& Matches::insertMatch(std::unique_ptr<PvpMatch> match) {
  // New ids are the highest: placed at the end without a search.
  const uint64_t id = match->id;
  // byId_ is updated before any old match is forgotten. forgetMatch touches only live_,
  // endedWatched_ and endedByUser_, so the new pointer stays in the index.
  byId_[id] = match.get();
  PvpMatch* inserted = nullptr;
  if (table_.empty() || table_.rbegin()->first < id) {
    inserted = table_.emplace_hint(table_.end(), id, std::move(match))->second.get();
  } else {
    // This handles an id at or below the highest one. A match already under that id is forgotten
    // from the lists, and assigning the slot destroys it. The driver's looks at the gone match are
    // dropped afterwards.
    std::unique_ptr<PvpMatch>& slot = table_[id];
    const bool replaced = slot != nullptr;
    if (replaced) forgetMatch(*slot);
    slot = std::move(match);
    inserted = slot.get();
    if (replaced) dropGoneLooks();
  }
  live_[id] = inserted;
  // The driver looks at it in its next pass (a due time of 1 has passed),
  // whatever its stage; a match that starts later is queued by its start.
  wakeDriver(*inserted, 1);
  return *inserted;
}

void Matches::deleteMatch(uint64_t id) {
  // This forgets the match from the lists, removes it from the index and the table (which destroys
  // it), and then drops the driver's looks. An unknown id still reaches dropGoneLooks.
  if (const auto found = byId_.find(id); found != byId_.end()) forgetMatch(*found->second);
  byId_.erase(id);
  table_.erase(id);
  dropGoneLooks();
}

PvpMatch* Matches::findMatch(uint64_t id) {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

namespace {

// The index of the user's seat not left in the match, or -1.
int seatHeldBy(const PvpMatch& match, int64_t userId) {
  // The loop is bounded by both seatCount and kMaxSeats. A seat that has been left does not count
  // as held.
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    const MatchSeat& s = match.seats[static_cast<size_t>(i)];
    if (s.userId == userId && !s.left) return i;
  }
  return -1;
}

bool watchedBy(const PvpMatch& match, uint64_t sessionId) {
  return std::any_of(match.spectators.begin(), match.spectators.end(),
                     [sessionId](const Spectator& w) { return w.sessionId == sessionId; });
}

}  // namespace

// Live matches are walked from the highest id down, so the newest match with a held seat wins.
// seat is written only when something is found. For example, with a live find of 40 and an ended
// list of [12, 55], id 55 is tried first and 12 stops the walk.
PvpMatch* Matches::findSeat(int64_t userId, int& seat, bool endedCounts) const {
  PvpMatch* found = nullptr;
  for (auto it = live_.rbegin(); it != live_.rend() && found == nullptr; ++it) {
    PvpMatch& match = *it->second;
    if (!endedCounts && match.stage == MatchStage::Ended) continue;
    if (const int at = seatHeldBy(match, userId); at >= 0) {
      seat = at;
      found = &match;
    }
  }
  if (!endedCounts) return found;
  // An ended match sorted out of live_ is the answer when it is newer.
  const auto ended = endedByUser_.find(userId);
  if (ended == endedByUser_.end()) return found;
  for (auto id = ended->second.rbegin(); id != ended->second.rend(); ++id) {
    if (found != nullptr && *id < found->id) break;
    const auto match = byId_.find(*id);
    if (match == byId_.end()) continue;
    if (const int at = seatHeldBy(*match->second, userId); at >= 0) {
      seat = at;
      return match->second;
    }
  }
  return found;
}

void Matches::sortEndedMatches() {
  // Every Ended match moves out of live_ but stays in table_ and byId_. Each seat user gets its id
  // inserted once into an ascending list, and a watched match goes to endedWatched_.
  for (auto it = live_.begin(); it != live_.end();) {
    PvpMatch& match = *it->second;
    if (match.stage != MatchStage::Ended) {
      ++it;
      continue;
    }
    for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
      const int64_t userId = match.seats[static_cast<size_t>(i)].userId;
      if (userId == 0) continue;
      std::vector<uint64_t>& ids = endedByUser_[userId];
      const auto at = std::lower_bound(ids.begin(), ids.end(), match.id);
      if (at == ids.end() || *at != match.id) ids.insert(at, match.id);
    }
    if (!match.spectators.empty()) endedWatched_[match.id] = &match;
    it = live_.erase(it);
  }
}

void Matches::keepLive(PvpMatch& match) {
  // The match is relisted only when byId_ maps its id to this very object, so a replaced match is
  // never put back.
  if (const auto found = byId_.find(match.id); found != byId_.end() && found->second == &match)
    live_[match.id] = &match;
}

void Matches::forgetMatch(const PvpMatch& match) {
  live_.erase(match.id);
  endedWatched_.erase(match.id);
  // All kMaxSeats seats are visited, not only the seats in use. A user whose list becomes empty
  // loses its entry.
  for (int i = 0; i < kMaxSeats; ++i) {
    const auto ended = endedByUser_.find(match.seats[static_cast<size_t>(i)].userId);
    if (ended == endedByUser_.end()) continue;
    std::erase(ended->second, match.id);
    if (ended->second.empty()) endedByUser_.erase(ended);
  }
}

PvpMatch* Matches::watchedBySession(uint64_t sessionId) const {
  if (sessionId == 0) return nullptr;
  PvpMatch* found = nullptr;
  // This takes the lowest live id that the session watches. endedWatched_ is walked in rising id
  // and stops past that id, so the lowest watched id overall wins. For example, live 30 and ended
  // 10 give 10, while live 30 and ended 50 give 30.
  for (const auto& [id, match] : live_) {
    if (!watchedBy(*match, sessionId)) continue;
    found = match;
    break;
  }
  for (const auto& [id, match] : endedWatched_) {
    if (found != nullptr && id > found->id) break;
    if (watchedBy(*match, sessionId)) return match;
  }
  return found;
}

PvpMatch* Matches::findMatchOfUser(int64_t userId, int& seat) const { return findSeat(userId, seat, true); }

PvpMatch* Matches::findLiveMatchOfUser(int64_t userId, int& seat) const { return findSeat(userId, seat, false); }

bool Matches::userInMatch(int64_t userId) const {
  int seat = 0;
  return findLiveMatchOfUser(userId, seat) != nullptr;
}

// The queued count comes from the listeners. The seated count covers human seats not left, in live
// league matches that are not friendly, have no room and have not ended.
void Matches::countLeaguePlayers(int64_t leagueId, int& queued, int& seated) const {
  queued = listeners_.queuedSearches(leagueId);
  seated = 0;
  for (const auto& [id, match] : live_) {
    if (match->league != leagueId || match->friendly || match->roomId != 0) continue;
    if (match->stage == MatchStage::Ended) continue;
    for (int i = 0; i < match->seatCount && i < kMaxSeats; ++i) {
      if (match->seats[static_cast<size_t>(i)].left || !isHumanSeat(*match, i)) continue;
      ++seated;
    }
  }
}

const Json* Matches::seatRobotProfile(const PvpMatch& match, int seat) const {
  // Human seats and out-of-range seats have no robot profile.
  if (seat < 0 || seat >= kMaxSeats || isHumanSeat(match, seat)) return nullptr;
  return listeners_.findRobotProfile(match.seats[static_cast<size_t>(seat)].userId);
}

SeatRef Matches::liveSeatOfSession(uint64_t sessionId) const {
  if (sessionId == 0) return {};
  // The seat found last time still holds while its match lives and the seat
  // is bound to the session: binding a session anew drops its hint, so no
  // older match can have taken the session meanwhile.
  if (const auto hint = seatHints_.find(sessionId); hint != seatHints_.end()) {
    const auto [matchId, seat] = hint->second;
    if (const auto found = byId_.find(matchId); found != byId_.end()) {
      PvpMatch& match = *found->second;
      if (match.stage != MatchStage::Ended && match.seats[static_cast<size_t>(seat)].sessionId == sessionId)
        return {&match, seat};
    }
    // A stale hint is erased before the scan. This changes seatHints_ inside a const method, so
    // the member must be mutable.
    seatHints_.erase(hint);
  }
  // The scan goes through live_ in rising id, so the oldest bound live seat is found and
  // remembered as the new hint.
  for (const auto& [id, match] : live_) {
    if (match->stage == MatchStage::Ended) continue;
    for (int i = 0; i < match->seatCount && i < kMaxSeats; ++i) {
      if (match->seats[static_cast<size_t>(i)].sessionId != sessionId) continue;
      seatHints_[sessionId] = {id, i};
      return {match, i};
    }
  }
  return {};
}

Session* Matches::seatSession(const PvpMatch& match, int seat) const {
  if (seat < 0 || seat >= kMaxSeats) return nullptr;
  const MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  if (s.sessionId == 0) return nullptr;
  // For an ended match, the session counts only while its seat is on the result screen and this
  // match is still the user's newest. newestSeat exists only as the required out-parameter.
  if (match.stage == MatchStage::Ended) {
    int newestSeat = 0;
    if (!s.onResultScreen || findMatchOfUser(s.userId, newestSeat) != &match) return nullptr;
  }
  return server_.findSession(s.sessionId);
}

void Matches::flushMatchLogs() {
  // A log with nothing buffered costs no system call; an ended match's logs
  // are closed.
  for (const auto& [id, match] : live_) {
    // Only live_ matches are flushed.
    if (match->matchLog) match->matchLog->flush();
  }
}

void Matches::pruneOldInputLogs(int64_t nowSec) {
  // Without settings the keys are read from nullJson, so they take their defaults: "matchlogs" and
  // 30 days. lastInputLogPrune_ is handed to pruneInputLogs with them.
  const Json& section = server_.settings ? server_.settings->server() : nullJson;
  const int64_t days = std::clamp<int64_t>(section.get("matchInputLogDays").asInt(30), INT32_MIN, INT32_MAX);
  pruneInputLogs(section.get("matchLogDir").asString("matchlogs"), static_cast<int32_t>(days), nowSec,
                 lastInputLogPrune_);
}

}  // namespace hosting
