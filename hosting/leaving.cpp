// The match driver, leaving, disconnects and shutdown: what keeps hosted
// matches moving and what happens when a player goes away.
//
// A seat of a Waiting or Running match goes: bound (a session) -> away (its
// connection closed: session 0, awaySinceUs and lostAtMatchUs set) -> back (a resume
// or a new login rejoins it) or left (seatLeft: a leave command, the host's
// quiet rule, a session that vanished unseen, or the pairing pass's wait).
// seatLeft is the one decision: before the start a match is cancelled and
// every entry comes back (a two-seat league match that was Waiting ends as a
// result instead); a two-seat Running match ends with the other side
// winning; a four-seat match goes on while each side keeps a person and no
// robot or bot partner is involved. While the server stops, every leave
// cancels, so a shutdown pays no result.
//
// The driver is a timer on the steady clock: it runs when a host update or a
// four-seat start is due, and at least once every kTendingGapUs for the
// life of the matches (match_life.cpp), and returns the earliest next one; a
// start or a deadline wakes it. Every time of a match's life is the steady
// time the driver, a command or a hook hands down, in us.
#include <algorithm>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "hosting/match_rewards.h"
#include "hosting/matches.h"
#include "server/server.h"
#include "settings/settings.h"

namespace hosting {

namespace {

// The earlier of two due times, 0 meaning none.
int64_t earlier(int64_t due, int64_t other) { return due == 0 || (other != 0 && other < due) ? other : due; }

const char* shutdownText(bool turkish, bool inMatch) {
  if (turkish)
    return inMatch ? "Sunucu güncellemesi kaynaklı bağlantınız kesildi. Maçınız iptal edildi."
                   : "Sunucu güncellemesi kaynaklı bağlantınız kesildi.";
  return inMatch ? "Your connection was closed by a server update. Your match was cancelled."
                 : "Your connection was closed by a server update.";
}

}  // namespace

void Matches::seatLeft(PvpMatch& match, int seat, int64_t nowUs) {
  if (seat < 0 || seat >= match.seatCount || seat >= kMaxSeats) return;
  if (server_.stopping) {
    if (match.stage != MatchStage::Ended) cancelMatchBeforeStart(match, seat, nowUs);
    return;
  }
  if (match.seatCount != 4) {
    switch (match.stage) {
      case MatchStage::Created:
        cancelMatchBeforeStart(match, seat, nowUs);
        break;
      case MatchStage::Waiting:
        if (match.friendly || match.roomId != 0)
          cancelMatchBeforeStart(match, seat, nowUs);
        else
          finishMatch(match, "PlayerDisconnected", 2 - seat, nowUs);
        break;
      case MatchStage::Running:
        finishMatch(match, "PlayerDisconnected", 2 - seat, nowUs);
        break;
      case MatchStage::Ended:
        break;
    }
    return;
  }
  if (match.stage == MatchStage::Created || match.stage == MatchStage::Waiting) {
    cancelMatchBeforeStart(match, seat, nowUs);
    return;
  }
  MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  if (match.stage != MatchStage::Running || s.left) return;

  const double seconds = s.awaySinceUs != 0 ? static_cast<double>(s.lostAtMatchUs) * 0.000001
                         : match.host       ? static_cast<double>(match.host->state.time) * 0.000001
                                            : 0.0;
  s.left = 1;
  s.leaveKind = leaveKind(*server_.settings, true, seconds);
  unbindSeat(match, seat);
  s.awaySinceUs = 0;
  s.loadout.clear();  // its pending power-ups are not charged
  logLine("INFO", "match %llu: seat %d left", static_cast<unsigned long long>(match.id), seat);
  if (match.inputLog) match.inputLog->line("gone\t%d", seat);

  const int partner = seat ^ 2;
  if (match.seats[static_cast<size_t>(partner)].left || !isHumanSeat(match, partner)) {
    finishMatch(match, "PlayerDisconnected", 2 - (seat % 2), nowUs);
    return;
  }
  if (!match.host) return;
  match.host->seatLeft(seat);
  showSidePowerUps(match);
  recordReplayFrame(match, nowUs, true);
}

void Matches::cancelMatchBeforeStart(PvpMatch& match, int seat, int64_t nowUs) {
  if (seat < 0)
    logLine("INFO", "match %llu: cancelled by the stop", static_cast<unsigned long long>(match.id));
  else
    logLine("INFO", "match %llu: cancelled, player %d left", static_cast<unsigned long long>(match.id), seat + 1);
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    MatchSeat& s = match.seats[static_cast<size_t>(i)];
    if (User* user = database_.findUser(s.userId)) {
      // Back to the counter that paid, whatever the league's settings say now.
      int64_t& wallet = s.entryDiamond ? user->diamond : user->gold;
      wallet = saturatingAdd(wallet, s.entryPaid);
      user->diamond = saturatingAdd(user->diamond, s.searchDiamonds);
      database_.markDirty(*user);
    }
    s.entryPaid = 0;
    s.searchDiamonds = 0;
    if (i != seat && s.joined && s.sessionId != 0) {
      if (Session* session = server_.findSession(s.sessionId)) server_.sendBinary(*session, kCmdCancelled, {});
    }
  }
  match.replay.reset();
  setStage(match, MatchStage::Ended, nowUs);
  for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
    match.seats[static_cast<size_t>(i)].onResultScreen = 0;
    match.seats[static_cast<size_t>(i)].rematchAsked = 0;
  }
  FriendSeries::callOff(match);
  Json canceled(Json::Object);
  canceled["type"] = "Canceled";
  canceled["won"] = int64_t{0};
  canceled["p1Score"] = int64_t{0};
  canceled["p2Score"] = int64_t{0};
  sendToWatchers(server_, match, kCmdResult, canceled);
  match.spectators.clear();
  if (match.roomId != 0) listeners_.roomMatchEnded(match.roomId, -1, 0, 0, "Canceled");
  // The party keeps its own times on the calendar clock.
  if (match.partyId != 0) listeners_.partyMatchEnded(match.partyId, nowMillis());
}

void Matches::onSessionClosed(Session& session, int64_t nowUs) {
  removeWatcher(session.id);
  const SeatRef found = liveSeatOfSession(session.id);
  seatHints_.erase(session.id);
  if (!found) return;
  PvpMatch& match = *found.match;
  if (server_.stopping || (match.stage != MatchStage::Waiting && match.stage != MatchStage::Running)) {
    seatLeft(match, found.seat, nowUs);
    return;
  }
  MatchSeat& seat = match.seats[static_cast<size_t>(found.seat)];
  unbindSeat(match, found.seat);
  seat.awaySinceUs = nowUs;
  seat.lostAtMatchUs = match.host ? match.host->state.time : 0;
  logLine("INFO", "match %llu: p%d lost its connection", static_cast<unsigned long long>(match.id), found.seat + 1);
}

void Matches::notifyShutdown(Session& session) {
  if (session.userId == 0 || session.teamChat || database_.findUser(session.userId) == nullptr) return;
  int seat = 0;
  const bool inMatch = findLiveMatchOfUser(session.userId, seat) != nullptr;
  Json message(Json::Object);
  message["message"] = shutdownText(session.language == "TR", inMatch);
  server_.sendJson(session, kCmdServerUpdate, message);
}

void Matches::removeWatcher(uint64_t sessionId) {
  if (sessionId == 0) return;
  for (auto* matches : {&live_, &endedWatched_}) {
    for (auto& [id, match] : *matches) {
      std::vector<Spectator>& watchers = match->spectators;
      const size_t before = watchers.size();
      std::erase_if(watchers, [sessionId](const Spectator& w) { return w.sessionId == sessionId; });
      if (watchers.size() != before && match->stage != MatchStage::Ended) sendWatcherCount(*match);
    }
  }
}

int64_t Matches::driveMatches(int64_t nowUs) {
  // The looks whose time has come, earliest first. A match driven here is
  // queued again for the time it names; one started here was queued at
  // nowUs by its start and comes up again in this same pass.
  while (!driveQueue_.empty() && driveQueue_.front().atUs <= nowUs) {
    std::pop_heap(driveQueue_.begin(), driveQueue_.end(), std::greater<>());
    const DriveLook look = driveQueue_.back();
    driveQueue_.pop_back();
    PvpMatch& match = *look.match;
    if (match.driveAtUs != look.atUs) continue;  // stale
    match.driveAtUs = 0;
    const int64_t next = driveMatch(match, nowUs);
    // A look at nowUs or before would come up again in this walk.
    if (next != 0) queueDrive(match, std::max(next, nowUs + 1));
  }
  // The life of every match, once every kTendingGapUs from the driver's
  // first pass, after the looks above (the tending may purge).
  if (nextTendingUs_ == 0) {
    nextTendingUs_ = nowUs + kTendingGapUs;
  } else if (nowUs >= nextTendingUs_) {
    tendMatches(nowUs);
    nextTendingUs_ = nowUs + kTendingGapUs;
  }
  const int64_t due = driveQueue_.empty() ? 0 : driveQueue_.front().atUs + kDriveBatchUs;
  return earlier(due, nextTendingUs_);
}

int64_t Matches::driveMatch(PvpMatch& match, int64_t nowUs) {
  // A four-seat start whose time has come; the start queues the match for
  // its first update at once.
  if (match.stage == MatchStage::Waiting && match.startDeadlineUs != 0) {
    if (nowUs < match.startDeadlineUs) return match.startDeadlineUs;
    listeners_.lobbyStateChanged(match, true);
    startMatch(match, nowUs);
    return 0;
  }
  if (match.stage != MatchStage::Running || !match.host) return 0;
  if (match.host->started && nowUs < match.host->nextDue) return match.host->nextDue;
  // A seat whose session vanished without being set away has left.
  for (int k = 0; k < match.seatCount && k < kMaxSeats; ++k) {
    const MatchSeat& s = match.seats[static_cast<size_t>(k)];
    if (!isHumanSeat(match, k) || s.left || s.awaySinceUs != 0) continue;
    if (s.sessionId != 0 && server_.findSession(s.sessionId) != nullptr) continue;
    seatLeft(match, k, nowUs);
    if (match.stage != MatchStage::Running) return 0;
  }
  const int64_t next = match.host->poll(nowUs);
  if (match.stage != MatchStage::Running) return 0;
  match::Host& host = *match.host;
  if (host.paused != match.loggedPause) {
    match.loggedPause = host.paused;
    if (match.inputLog)
      match.inputLog->line("w\t%lld\t%d\t%d\t%d", static_cast<long long>(nowUs - match.startedAtUs),
                           host.paused ? 1 : 0, host.quiet[0], host.quiet[1]);
  }
  if (host.state.phase == match::kPhaseEnded) {
    finishMatch(match, "TimeUp", -1, nowUs);
    return 0;
  }
  return next;
}

bool Matches::queueDrive(PvpMatch& match, int64_t dueUs) {
  if (match.driveAtUs != 0 && match.driveAtUs <= dueUs) return false;
  match.driveAtUs = dueUs;
  driveQueue_.push_back(DriveLook{dueUs, match.id, &match});
  std::push_heap(driveQueue_.begin(), driveQueue_.end(), std::greater<>());
  return true;
}

void Matches::dropGoneLooks() {
  const size_t before = driveQueue_.size();
  std::erase_if(driveQueue_, [this](const DriveLook& look) {
    const auto found = byId_.find(look.id);
    return found == byId_.end() || found->second != look.match;
  });
  if (driveQueue_.size() != before) std::make_heap(driveQueue_.begin(), driveQueue_.end(), std::greater<>());
}

void Matches::wakeDriver(PvpMatch& match, int64_t dueUs) {
  if (queueDrive(match, dueUs)) server_.wakeAt(driver_, dueUs);
}

}  // namespace hosting
