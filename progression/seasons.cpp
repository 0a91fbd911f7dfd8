// Seasons: the clock with its warning, the season records, command 5610 and
// the command handlers, which read the time once and send what the reply
// forms build (see seasons.h).
#include "progression/seasons.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "settings/settings.h"

#include <utility>

namespace progression {

namespace {

// Unit sizes for the remaining-time reply, which gives the whole time left in each unit
// separately.
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;

// Maps the sign of an outcome to its season record key: any positive value is a win, any negative
// one a loss, zero a draw.
const char* countName(int32_t outcome) { return outcome > 0 ? "win" : outcome < 0 ? "lose" : "draw"; }

}  // namespace

// Built this way, server_ stays null, so no timers, tick hook or commands are registered.
Seasons::Seasons(const Settings& settings, Database& accounts, ReplayExists replayExists)
    : settings_(settings), accounts_(accounts), replayExists_(std::move(replayExists)) {}

Seasons::Seasons(Server& server, Accounts& accounts, ReplayExists replayExists)
    : Seasons(*server.settings, accounts.database, std::move(replayExists)) {
  server_ = &server;
  // Both timer lambdas capture this and forward the timer's microsecond time, returning whatever
  // the member timer returns to the server.
  rolloverTimer_ = server.addTimer([this](Server&, int64_t nowUs) { return rolloverTimer(nowUs); });
  closedTimer_ = server.addTimer([this](Server&, int64_t nowUs) { return closedReadTimer(nowUs); });
  // The tick hook gets milliseconds, which seasonRolloverHook takes as its time.
  server.tickHooks.push_back([this](Server&, int64_t nowMs) { seasonRolloverHook(nowMs); });
  using Handler = void (Seasons::*)(Server&, Session&, const Message&);
  // Each row pairs a command number, its CommandInfo and a member handler; only 7300 sets a
  // feature ("event").
  const struct {
    int32_t command;
    CommandInfo info;
    Handler handler;
  } commands[] = {
      {5610, {}, &Seasons::handleSeasonTimeLeft},
      {5600, {}, &Seasons::handleSeasonBoard},
      {5612, {}, &Seasons::handleSeasonRank},
      {5606, {}, &Seasons::handleChampions},
      {5607, {}, &Seasons::handleMatchHistory},
      {6000, {}, &Seasons::handleLeaderboard},
      {6001, {}, &Seasons::handleSupportersRank},
      {5702, {}, &Seasons::handleMarquee},
      {7300, {.feature = "event"}, &Seasons::handleEventStatus},
  };
  // Each handler is wrapped in a lambda that calls the member pointer on this, so every command
  // reaches this object.
  for (const auto& entry : commands) {
    server.addCommand(entry.command, entry.info,
                      [this, handler = entry.handler](Server& s, Session& session, const Message& message) {
                        (this->*handler)(s, session, message);
                      });
  }
}

SeasonClock Seasons::clock(int64_t nowSec) const {
  SeasonClock result = seasonClock(settings_, nowSec);
  // Only the last unreadable value is remembered: the same bad value warns once, but switching
  // from A to B and back to A warns three times.
  if (!result.startReadable && result.unreadableStart != warnedStart_) {
    warnedStart_ = result.unreadableStart;
    logLine("WARN", "seasons: seasonStart \"%s\" cannot be read, seasons count from 2026-01",
            result.unreadableStart.c_str());
  }
  return result;
}

int64_t Seasons::currentSeason(int64_t nowSec) const { return clock(nowSec).number; }

void Seasons::recordSeasonResult(User& user, int32_t outcome, int64_t nowSec) const {
  // The reference picks the all-time counter by the outcome's sign; the saturating add stops at
  // the limit instead of overflowing.
  int64_t& total = outcome > 0 ? user.win : outcome < 0 ? user.lose : user.draw;
  total = saturatingAdd(total, 1);
  const int64_t season = currentSeason(nowSec);
  const Json& old = user.state.get("seasonRecord");
  // A record that is missing, not an object or of another season starts afresh, e.g. stored season
  // 3 while the clock says 4.
  if (old.type != Json::Object || old.get("season").asInt(0) != season) {
    // The record of the season a running rollover closes is what that
    // account's roll still reads: it moves aside until then.
    Json fresh(Json::Object);
    fresh["season"] = season;
    // A start being worked out counts: its rollover reads the record too.
    const Rollover* closing = closingRollover();
    // The old record is kept aside only when it belongs to the season the closing rollover closes
    // and the account does not yet carry that rollover's id in "seasonRolled".
    if (closing != nullptr && old.get("season").asInt(0) == closing->closed &&
        user.state.get("seasonRolled").asInt(0) != closing->id) {
      Json record = std::move(user.state["seasonRecord"]);  // before the key beside it is added
      user.state["seasonRecordBefore"] = std::move(record);
    }
    user.state["seasonRecord"] = std::move(fresh);
  }
  // operator[] creates the count when absent, and asInt(0) makes a missing count start from 0.
  Json& count = user.state["seasonRecord"][countName(outcome)];
  count = saturatingAdd(count.asInt(0), 1);
  // Marked dirty so the next save writes both the counter and the season record.
  accounts_.markDirty(user);
}

int64_t Seasons::seasonStat(const User& user, std::string_view name, int64_t nowSec) const {
  const Json& record = user.state.get("seasonRecord");
  // A record of another season counts as empty, so a stale record reads 0 without being reset.
  if (record.get("season").asInt(0) != currentSeason(nowSec)) return 0;
  return record.get(name).asInt(0);
}

Json Seasons::seasonTimeLeft(int64_t nowSec) const {
  if (!featureOn(settings_, "season")) return replyError("off");
  const SeasonClock now = clock(nowSec);
  // Worked example: 90000 seconds left gives remainingDays 1, remainingHours 25 and
  // remainingMinutes 1500, each truncated by integer division.
  const int64_t left = saturatingSub(now.endSec, nowSec);
  Json result(Json::Object);
  result["season"] = now.number;
  result["remainingDays"] = left / kSecondsPerDay;
  result["remainingHours"] = left / kSecondsPerHour;
  result["remainingMinutes"] = left / kSecondsPerMinute;
  return replyOk(std::move(result));
}

Json Seasons::marquee() const {
  // With no marquee text set, the reply is an empty object with no "news" key.
  const std::string text = settings_.server().get("marquee").asString("");
  Json reply(Json::Object);
  if (!text.empty()) reply["news"] = text;
  return reply;
}

void Seasons::handleSeasonTimeLeft(Server& server, Session& session, const Message& message) {
  // The time-left and match-history forms take seconds; the ranking forms take milliseconds.
  server.sendJson(session, message.command, seasonTimeLeft(nowSeconds()));
}

void Seasons::handleSeasonBoard(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, seasonBoard(message.object(), nowMillis()));
}

void Seasons::handleSeasonRank(Server& server, Session& session, const Message& message) {
  // The session's user id is passed so the form can rank the caller's own account when the request
  // names none.
  server.sendJson(session, message.command, seasonRank(message.object(), session.userId, nowMillis()));
}

void Seasons::handleChampions(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, champions(message.object(), nowMillis()));
}

void Seasons::handleMatchHistory(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, matchHistory(message.object(), nowSeconds()));
}

void Seasons::handleLeaderboard(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, leaderboard(message.object(), nowMillis()));
}

void Seasons::handleSupportersRank(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, supportersRank(message.object(), nowMillis()));
}

void Seasons::handleMarquee(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, marquee());
}

// There is no event to run: the event rooms are listed by matchmaking.
void Seasons::handleEventStatus(Server& server, Session& session, const Message& message) {
  // Every request gets the same error, whatever its content.
  server.sendJson(session, message.command, replyError("no event"));
}

}  // namespace progression
