// The team page (see Teams::page), command 8003. The request picks one of
// four shapes, keys in order:
//   A  "clanid" names a team:  "clan", "approved_users", "awaiting_users"
//      (only for the team's captain and assistants), "user" {"status":
//      "approved", "awaiting", "invited" or "none"; "role": his own for his
//      team, else "member"}
//   B  {"status": "awaiting"}: "awaiting_users" of the own team for its
//      captain and assistants, else []
//   C  the own team:  "clan", "user" {"role"}, "users" (the member ids in
//      list order), "bag" (a constant), "multibag" (this week's bags),
//      "warschest" (the user's team chest)
//   D  in no team:  "invite_count", the teams that invited him
// "clan" is the team info object with the viewer's matches left
// (team_info.h). Only reads, apart from the weekly records it renews.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "settings/settings.h"
#include "teams/bags.h"
#include "teams/reply_text.h"
#include "teams/team_info.h"
#include "teams/teams.h"

#include <algorithm>
#include <string>
#include <utility>

namespace teams {

namespace {

constexpr int64_t kDefaultGoal = 10;
constexpr int64_t kDefaultMission = kMatchesPlayedMission;
constexpr int64_t kDefaultUserMax = 10;

std::string roleOf(const TeamMember* member) { return member == nullptr ? "" : member->get("role").asString(""); }

// The old single bag, which the game no longer fills: always empty.
Json singleBag() {
  Json bag(Json::Object);
  bag["bagmax"] = 0;
  bag["bagstep"] = 0;
  bag["remainingtime"] = 0.0;
  bag["bagtype"] = 1;
  return bag;
}

// The team's bags of the week as the viewer sees them.
Json multiBag(const Settings& settings, Team& team, int64_t userId, int64_t nowSec) {
  const Json& bags = weekBags(team, nowSec);
  const int64_t index = bags.get("index").asInt(0);
  const int64_t open = std::clamp<int64_t>(index, 0, kBagsPerWeek - 1);
  const Json& bag = bagSettings(settings, open);
  const int64_t goal = std::max<int64_t>(bag.get("goal").asInt(kDefaultGoal), 1);
  const double nextWeek = static_cast<double>(weekStart(week(nowSec) + 1) - nowSec);
  Json out(Json::Object);
  out["bagstep"] = index >= kBagsPerWeek ? goal : bags.get("step").asInt(0);
  out["bagmax"] = goal;
  out["bagtype"] = open + 1;
  out["missionId"] = bag.get("mission").asInt(kDefaultMission);
  out["timeLeftNextWeek"] = nextWeek;
  out["timeLeftDeadline"] = std::max(nextWeek - 1.0, 0.0);
  out["userstep"] = bags.get("users").get(std::to_string(userId)).asInt(0);
  out["usermax"] = bag.get("userMax").asInt(kDefaultUserMax);
  Json rewards(Json::Array);
  for (const Json& done : bags.get("done").items) {
    const int64_t type = done.get("type").asInt(0);
    const Json& finished = bagSettings(settings, saturatingSub(type, 1));
    Json entry(Json::Object);
    entry["bagtype"] = type;
    entry["isCollected"] = !canCollectBag(done, team, userId);
    entry["reward"] = finished.get("reward").asString("gold");
    entry["value"] = finished.get("value").asInt(0);
    rewards.push(std::move(entry));
  }
  out["rewards"] = std::move(rewards);
  return out;
}

// The user's team chest as the page shows it.
Json warChest(const User& user) {
  Json rewards(Json::Array);
  for (const Json& item : user.state.get("teamChest").items) {
    Json entry(Json::Object);
    entry["collected"] = false;
    entry["reward"] = item.get("reward").asString("");
    entry["value"] = item.get("value").asInt(0);
    rewards.push(std::move(entry));
  }
  Json chest(Json::Object);
  chest["rewards"] = std::move(rewards);
  return chest;
}

}  // namespace

Json Teams::page(const Session& session, User& user, const Json& request, int64_t nowMs) {
  const Settings& settings = *server_.settings;
  const int64_t nowSec = nowMs / 1000;
  TeamMember* member = nullptr;
  Team* own = findMember(database_, user.id, &member);
  Json reply(Json::Object);
  if (request.has("clanid")) {
    Team* team = find(database_, request.get("clanid").asInt(0));
    if (team == nullptr) return refusal(session, kTeamNotFound);
    const bool isOwn = team == own;
    reply["clan"] = infoJson(database_, settings, *team, rankIn(cachedOrder(false, nowMs), team), &user, nowSec);
    reply["approved_users"] = memberList(database_, settings, *team, nowSec);
    if (isOwn && isCaptainOrAssistant(member))
      reply["awaiting_users"] = awaitingList(database_, settings, *team, nowSec);
    Json viewer(Json::Object);
    if (isOwn)
      viewer["status"] = "approved";
    else if (hasId(team->get("awaiting"), user.id))
      viewer["status"] = "awaiting";
    else if (hasId(team->get("invites"), user.id))
      viewer["status"] = "invited";
    else
      viewer["status"] = "none";
    viewer["role"] = isOwn ? roleOf(member) : "member";
    reply["user"] = std::move(viewer);
  } else if (request.get("status").asString("") == "awaiting") {
    reply["awaiting_users"] = own != nullptr && isCaptainOrAssistant(member)
                                  ? awaitingList(database_, settings, *own, nowSec)
                                  : Json(Json::Array);
  } else if (own != nullptr) {
    reply["clan"] = infoJson(database_, settings, *own, rankIn(cachedOrder(false, nowMs), own), &user, nowSec);
    Json viewer(Json::Object);
    viewer["role"] = roleOf(member);
    reply["user"] = std::move(viewer);
    Json ids(Json::Array);
    for (const Json& row : memberList(database_, settings, *own, nowSec).items) ids.push(row.get("userid").asInt(0));
    reply["users"] = std::move(ids);
    reply["bag"] = singleBag();
    reply["multibag"] = multiBag(settings, *own, user.id, nowSec);
    reply["warschest"] = warChest(user);
  } else {
    reply["invite_count"] = static_cast<int64_t>(invitingTeams(database_, user.id).size());
  }
  return replyOk(std::move(reply));
}

}  // namespace teams
