// Joining by ticket, readiness and the start of a match, the rejoin of a
// player who came back, the watchers' count and the users list.
//
// Messages:
//   203  client: {"iid": ticket}; reply replyOk({}) or replyError("match not found")
//   5515 server: empty; to a watcher that joined, to every seat once all joined
//   5516 server: {"watching": watchers with a connection}
//   5503 client: ready (nothing read)
//   5508 server: the start message; 5504 (empty) right after every 5508
//   5505 client: the users list; reply matchUsersJson (not wrapped)
//
// None of these checks the login: a connection that is not logged in has
// user id 0, and user id 0 matches no seat and no watcher entry. A ticket
// is taken only together with the user it was made for.
#include <cstdio>

#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/platform.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "hosting/matches.h"
#include "hosting/replay_info.h"
#include "teams/teams.h"

namespace hosting {

namespace {

constexpr int64_t kFourSeatStartDelayUs = 2000000;

bool allSeats(const PvpMatch& match, uint8_t MatchSeat::*flag) {
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    if (!(match.seats[static_cast<size_t>(i)].*flag)) return false;
  }
  return true;
}

// The match id a ticket names ("m" or "w", decimal digits, "-", ...); 0
// when it names none (no match has id 0).
uint64_t ticketMatchId(const std::string& ticket) {
  if (ticket.size() < 3 || (ticket[0] != 'm' && ticket[0] != 'w')) return 0;
  uint64_t id = 0;
  size_t i = 1;
  for (; i < ticket.size() && ticket[i] >= '0' && ticket[i] <= '9'; ++i) {
    if (__builtin_mul_overflow(id, uint64_t{10}, &id) ||
        __builtin_add_overflow(id, static_cast<uint64_t>(ticket[i] - '0'), &id))
      return 0;
  }
  return i > 1 && i < ticket.size() && ticket[i] == '-' ? id : 0;
}

}  // namespace

void Matches::sendStart(Session& session, const Json& startMessage) {
  server_.sendJson(session, kCmdStartMessage, startMessage);
  server_.sendBinary(session, kCmdStarted, {});
}

void Matches::joinByTicket(Session& session, const Message& message, int64_t nowUs) {
  if (session.teamChat) {
    teams_.joinChat(session, message);
    return;
  }
  const std::string ticket = message.object().get("iid").asString("");
  if (session.userId != 0) {
    // What one match makes of the ticket: taken (answered), held by it but
    // not joinable now, or not its ticket at all.
    enum class Join { Taken, Held, NotHeld };
    const auto tryMatch = [&](PvpMatch& match) -> Join {
      bool held = false;
      for (Spectator& watcher : match.spectators) {
        if (watcher.ticket != ticket || watcher.userId != session.userId) continue;
        watcher.sessionId = session.id;
        session.iid = ticket;
        server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
        server_.sendBinary(session, kCmdAllJoined, {});
        sendWatcherCount(match);
        return Join::Taken;
      }
      for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
        MatchSeat& seat = match.seats[static_cast<size_t>(k)];
        if (seat.ticket != ticket || seat.userId != session.userId) continue;
        held = true;
        if (match.stage == MatchStage::Ended && FriendSeries::open(match)) {
          // The next match of a friend series, on the same tickets.
          FriendSeries::next(match);
          setStage(match, MatchStage::Created, nowUs);
          keepLive(match);
          logLine("INFO", "match %llu: friend series %d-%d, next match", static_cast<unsigned long long>(match.id),
                  match.seriesWins[0], match.seriesWins[1]);
        }
        if (match.stage != MatchStage::Created) continue;  // back into a running match through rejoinMatch
        bindSeat(match, k, session);
        seat.joined = 1;
        session.iid = ticket;
        server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
        if (!allSeats(match, &MatchSeat::joined)) return Join::Taken;
        setStage(match, MatchStage::Waiting, nowUs);
        for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
          MatchSeat& each = match.seats[static_cast<size_t>(i)];
          if (const User* user = database_.findUser(each.userId)) {
            each.device = platformName(server_, *user);
          } else if (const Json* profile = seatRobotProfile(match, i)) {
            each.device = profile->get("device").asString("");
          } else {
            each.device.clear();
          }
        }
        for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
          const uint64_t bound = match.seats[static_cast<size_t>(i)].sessionId;
          if (Session* s = bound != 0 ? server_.findSession(bound) : nullptr) server_.sendBinary(*s, kCmdAllJoined, {});
        }
        return Join::Taken;
      }
      return held ? Join::Held : Join::NotHeld;
    };
    // A ticket names its match ("m" or "w", the match id, "-"): that match
    // is asked first, and the table, which keeps every ended match for
    // minutes, is walked only for a ticket its named match does not hold.
    PvpMatch* named = findMatch(ticketMatchId(ticket));
    const Join first = named != nullptr ? tryMatch(*named) : Join::NotHeld;
    if (first == Join::Taken) return;
    if (first == Join::NotHeld) {
      for (auto& [id, owned] : table_) {
        if (owned.get() != named && tryMatch(*owned) == Join::Taken) return;
      }
    }
  }
  logLine("WARN", "%s: no match for ticket %s", sessionLabel(session).c_str(), clientText(ticket).c_str());
  server_.sendJson(session, message.command, replyError("match not found"));
}

void Matches::handleMatchReady(Session& session, int64_t nowUs) {
  // The seat first: a watcher who then took a seat must be able to be ready.
  if (const SeatRef found = liveSeatOfSession(session.id)) {
    PvpMatch& match = *found.match;
    if (match.stage != MatchStage::Waiting) return;
    match.seats[static_cast<size_t>(found.seat)].ready = 1;
    if (match.seatCount != 4) {
      if (allSeats(match, &MatchSeat::ready)) startMatch(match, nowUs);
      return;
    }
    if (allSeats(match, &MatchSeat::ready) && match.startDeadlineUs == 0) {
      match.startDeadlineUs = nowUs + kFourSeatStartDelayUs;
      wakeDriver(match, match.startDeadlineUs);
    }
    listeners_.lobbyStateChanged(match, false);
    return;
  }
  PvpMatch* watched = watchedBySession(session.id);
  if (watched == nullptr) return;
  for (Spectator& watcher : watched->spectators) {
    if (watcher.sessionId != session.id) continue;
    watcher.ready = 1;
    if (watched->stage == MatchStage::Running && watched->startMessage.type == Json::Object)
      sendStart(session, watched->startMessage);
    return;
  }
}

void Matches::startMatch(PvpMatch& match, int64_t nowUs) {
  startHost(match);
  Json message = buildStartJson(match);
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    MatchSeat& seat = match.seats[static_cast<size_t>(k)];
    Session* session = seat.sessionId != 0 ? server_.findSession(seat.sessionId) : nullptr;
    if (session) sendStart(*session, message);
    seat.startSent = session != nullptr;
  }
  for (const Spectator& watcher : match.spectators) {
    if (!watcher.ready || watcher.sessionId == 0) continue;
    if (Session* session = server_.findSession(watcher.sessionId)) sendStart(*session, message);
  }
  match.startMessage = std::move(message);
  setStage(match, MatchStage::Running, nowUs);
  if (match.replay) {
    match.replay->startMicros = nowUs;
    int watching = 0;
    for (const Spectator& watcher : match.spectators) watching += watcher.sessionId != 0 ? 1 : 0;
    match.replay->recorder.watchers(0, watching);
  }
  match.host->start(nowUs);
  match.startedAtUs = nowUs;
  wakeDriver(match, nowUs);
  logLine("INFO", "match %llu: everyone ready, %d ticks and %d input packets a second",
          static_cast<unsigned long long>(match.id), match.host->limits.tickRate, match.host->limits.inputRate);
}

bool Matches::rejoinMatch(Session& session, const std::string& ticket, int32_t command) {
  if (session.userId == 0) return false;
  for (auto& [id, live] : live_) {
    PvpMatch& match = *live;
    if (match.stage != MatchStage::Waiting && match.stage != MatchStage::Running) continue;
    for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
      MatchSeat& seat = match.seats[static_cast<size_t>(k)];
      if (seat.left || seat.ticket != ticket || seat.userId != session.userId) continue;
      if (seat.awaySinceUs == 0 && seat.sessionId != session.id) continue;
      if (seat.awaySinceUs != 0)
        logLine("INFO", "match %llu: p%d joined again", static_cast<unsigned long long>(match.id), k + 1);
      bindSeat(match, k, session);
      session.iid = ticket;
      if (command != 0) server_.sendJson(session, command, replyOk(Json(Json::Object)));
      if (match.stage == MatchStage::Running && !seat.startSent) {
        sendStart(session, match.startMessage);
        seat.startSent = 1;
      }
      return true;
    }
  }
  return false;
}

void Matches::sendWatcherCount(PvpMatch& match) {
  int watching = 0;
  for (const Spectator& watcher : match.spectators) watching += watcher.sessionId != 0 ? 1 : 0;
  if (match.replay) match.replay->recorder.watchers(match.replay->recordTime(steadyMicros()), watching);
  Json message(Json::Object);
  message["watching"] = watching;
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    const uint64_t bound = match.seats[static_cast<size_t>(k)].sessionId;
    if (Session* session = bound != 0 ? server_.findSession(bound) : nullptr)
      server_.sendJson(*session, kCmdWatchers, message);
  }
  for (const Spectator& watcher : match.spectators) {
    if (Session* session = watcher.sessionId != 0 ? server_.findSession(watcher.sessionId) : nullptr)
      server_.sendJson(*session, kCmdWatchers, message);
  }
}

void Matches::handleMatchUsers(Session& session, const Message& message) {
  if (const SeatRef found = liveSeatOfSession(session.id)) {
    server_.sendJson(session, message.command, matchUsersJson(*found.match, found.seat));
    const MatchStage stage = found.match->stage;
    if (found.match->seatCount == 4 && (stage == MatchStage::Created || stage == MatchStage::Waiting))
      listeners_.lobbyStateChanged(*found.match, false);
    return;
  }
  if (const PvpMatch* watched = watchedBySession(session.id))
    server_.sendJson(session, message.command, matchUsersJson(*watched, -1));
}

Json Matches::matchUsersJson(const PvpMatch& match, int askingSeat) {
  Json users(Json::Array);
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    Json entry(Json::Object);
    entry["id"] = std::to_string(match.seats[static_cast<size_t>(k)].userId);
    entry["no"] = k % 2 + 1;
    entry["me"] = k == askingSeat;
    if (match.seatCount == 4) entry["seat"] = k;
    if (k == 0) entry["bonusmatchfactor"] = 1;
    users.push(std::move(entry));
  }
  Json out(Json::Object);
  out["users"] = std::move(users);
  return out;
}

}  // namespace hosting
