// Team matches of the weekly team league (see Teams::payTeamMatch,
// Teams::recordMatch and Teams::teamCall): the entry a chosen member pays
// for a team-league search, a finished match counted in the player's and
// the team's week, and command 8007, through which a member calls his team
// mates to play (once per cooldown, a line in the team chat) or buys the
// week's pack of extra matches.
#include "accounts/chat_filter.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "foundation/text.h"
#include "settings/settings.h"
#include "teams/bags.h"
#include "teams/chat_message.h"
#include "teams/reply_text.h"
#include "teams/teams.h"

#include <string>
#include <utility>

namespace teams {

namespace {

constexpr Text kBoughtThisWeek{"You bought them this week.", "Bu hafta aldın."};

// A call to the team: a text line from the left (alignment 1) with the
// caller's card.
constexpr int32_t kCallAlignment = 1;

// Adds to a counter of a weekly record, written back as an integer.
void add(Json& record, const char* counter, int64_t amount) {
  record[counter] = saturatingAdd(record.get(counter).asInt(0), amount);
}

}  // namespace

bool Teams::payTeamMatch(User& user, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  if (secondsToMatchWindow(settings, nowSec) != 0) return false;
  TeamMember* member = nullptr;
  if (findMember(database_, user.id, &member) == nullptr) return false;
  if (!member->get("war").asBool(false)) return false;
  if (matchesLeft(settings, user, nowSec) <= 0) return false;
  const int64_t price = matchPrice(settings);
  if (user.diamond < price) return false;
  user.diamond -= price;
  database_.markDirty(user);
  return true;
}

void Teams::recordMatch(User& user, const TeamMatchResult& result, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  Team* team = ofUser(database_, user.id);
  if (team == nullptr) return;
  database_.markDirty(user);
  changed(database_, *team);
  if (result.leagueId == teamLeagueId(settings)) {
    settleCloseStart();
    Json& league = weekLeague(database_, settings, *team, nowSec);
    Json& week = userWeek(user, nowSec);
    add(week, "played", 1);
    if (result.outcome > 0) {
      add(league, "points", result.points);
      add(league, "win", 1);
      add(league, "gold", result.gold);
      add(week, "win", 1);
      add(week, "points", result.points);
      add(week, "gold", result.gold);
    } else if (result.outcome < 0) {
      add(league, "lose", 1);
      add(week, "lose", 1);
    }
  }
  advanceBag(settings, *team, user.id, result.outcome, result.conceded, result.points, nowSec);
}

Json Teams::teamCall(const Session& session, User& user, const Json& request, int64_t nowMs) {
  const Settings& settings = *server_.settings;
  TeamMember* member = nullptr;
  Team* team = findMember(database_, user.id, &member);
  if (team == nullptr) return replyError("no team");
  const int64_t nowSec = nowMs / 1000;
  Json& week = userWeek(user, nowSec);
  Json result(Json::Object);
  const std::string action = request.get("action").asString("");
  if (action == "calltoteam") {
    const int64_t cooldown = callCooldownSeconds(settings);
    int64_t left = saturatingSub(saturatingAdd(week.get("lastCall").asInt(0), cooldown), nowSec);
    if (left <= 0) {
      Json detail = messageDetail(kTextMessage, kCallAlignment, nowMs);
      detail["playerInfo"] = playerCard(user, member->get("role").asString(""));
      Json line(Json::Object);
      line["value"] = filterChat(server_, cutUtf8(request.get("text").asString(""), kMaxChatTextBytes));
      line["type"] = 1;
      Json message(Json::Object);
      message["messageDetail"] = std::move(detail);
      message["chatDetail"] = std::move(line);
      week["lastCall"] = nowSec;
      chat.postChat(*team, std::move(message), user.id, nowMs);
      left = cooldown;
    }
    result["lefttime"] = left;
  } else if (action == "morematch") {
    if (week.get("bought").asInt(0) >= 1) return refusal(session, kBoughtThisWeek);
    const int64_t price = packPrice(settings);
    if (user.diamond < price) return refusal(session, kNotEnoughDiamonds);
    user.diamond -= price;
    add(week, "bought", 1);
    result["matchLeftCount"] = matchesLeft(settings, user, nowSec);
  }
  database_.markDirty(user);
  changed(database_, *team);
  return replyOk(std::move(result));
}

}  // namespace teams
