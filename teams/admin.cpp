// The admin panel's view and changes of the teams (see Teams::adminList and
// the three operations after it). The panel's router calls them and turns
// an empty error text into the fresh list; every other text is the
// operator's Turkish error.
//
// A change is all or nothing: an edit checks every member of its changes
// before it writes any, and a member action checks the member and the role
// before it touches the team. Team texts reach the log only through
// clientText, so that a name cannot forge log lines. Main thread only.
#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "server/server.h"
#include "settings/json_path.h"
#include "teams/chat_message.h"
#include "teams/team_info.h"
#include "teams/teams.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace teams {

namespace {

constexpr const char* kNoTeam = "Takım yok.";
constexpr const char* kBadNameLength = "Takım adı 1-40 karakter olmalı.";
constexpr const char* kNameTaken = "Bu takım adı alınmış: ";
constexpr const char* kBadType = "Tür public ya da private olmalı.";
constexpr const char* kBadRequiredFans = "Gerekli taraftar 0 ya da daha fazla olmalı.";
constexpr const char* kUnknownField = "Bilinmeyen alan: ";
constexpr const char* kNotAMember = "Oyuncu bu takımda değil.";
constexpr const char* kCaptainFirst = "Takımın kaptanı olmalı: önce başka birini kaptan yap.";
constexpr const char* kUnknownAction = "Bilinmeyen işlem: ";

// The most fans a team may ask of a new member.
constexpr int64_t kMaxRequiredFans = 1000000000;

std::string logName(const Json& team) { return clientText(team.get("name").asString(""), kMaxTeamNameBytes); }

// The keys a team entry copies as they are stored (null when absent).
constexpr const char* kCopiedKeys[] = {"id", "name", "description", "icon", "type", "createdAt"};

}  // namespace

std::vector<int64_t> Teams::adminOrder() {
  // Most fans first, creation order among equals: the rank players see,
  // from the fan order the lists read. A walk that takes the orders anew
  // gets the shortest first slice here (a store of up to 64 teams is still
  // whole in it): the team list's first slice runs in the request, and
  // the walk goes on in its timer.
  std::vector<int64_t> order;
  for (const Team* team : cachedOrder(false, nowMillis(), 0)) order.push_back(team->get("id").asInt(0));
  return order;
}

Json Teams::adminEntry(int64_t teamId, int64_t rank, const std::unordered_set<int64_t>* online) const {
  const Team* found = find(database_, teamId);
  if (found == nullptr) return Json();
  const Team& team = *found;
  Json entry(Json::Object);
  for (const char* key : kCopiedKeys) entry[key] = team.get(key);
  entry["minSupporter"] = team.get("minSupporter").asInt(0);
  entry["rank"] = rank;
  entry["supporters"] = supporters(database_, team);
  entry["awaiting"] = static_cast<int64_t>(team.get("awaiting").size());
  // The members from the account summaries: listing builds no record.
  std::vector<Json> members;
  for (const Json& stored : team.get("members").items) {
    const int64_t id = stored.get("id").asInt(0);
    const std::optional<AccountSummary> account = database_.summaryOf(id);
    Json member(Json::Object);
    member["id"] = id;
    member["username"] = account ? std::string(account->username()) : std::string("?");
    member["role"] = stored.get("role").asString("");
    member["since"] = stored.get("since").asInt(0);
    member["supporters"] = account ? account->supporters() : 0;
    member["online"] =
        account && (online != nullptr ? online->count(id) != 0 : server_.findUserSession(id, nullptr) != nullptr);
    members.push_back(std::move(member));
  }
  std::stable_sort(members.begin(), members.end(), memberOrder);
  Json& out = entry["members"];
  out = Json(Json::Array);
  for (Json& member : members) out.push(std::move(member));
  return entry;
}

int64_t Teams::adminMemberMax() const { return memberMax(*server_.settings); }

Json Teams::adminList() {
  Json list(Json::Array);
  int64_t rank = 0;
  for (const int64_t id : adminOrder()) list.push(adminEntry(id, ++rank));
  Json reply(Json::Object);
  reply["teams"] = std::move(list);
  reply["memberMax"] = adminMemberMax();
  return reply;
}

std::string Teams::adminEdit(int64_t teamId, const Json& changes) {
  Team* team = find(database_, teamId);
  if (team == nullptr) return kNoTeam;
  if (changes.type != Json::Object) return "bad JSON";
  std::string name = team->get("name").asString("");
  std::string description = team->get("description").asString("");
  std::string type = team->get("type").asString("public");
  int64_t requiredFans = team->get("minSupporter").asInt(0);
  for (const auto& [key, value] : changes.members) {
    if (key == "name") {
      const std::string wanted = trimSpace(value.asString(""));
      if (wanted.empty() || wanted.size() > kMaxTeamNameBytes) return kBadNameLength;
      const std::string folded = toLower(wanted);
      for (const auto& [otherKey, other] : all(database_).members)
        if (other.get("id").asInt(0) != teamId && toLower(other.get("name").asString("")) == folded)
          return kNameTaken + wanted;
      name = wanted;
    } else if (key == "description") {
      description = cutUtf8(trimSpace(value.asString("")), kMaxDescriptionBytes);
    } else if (key == "type") {
      type = value.asString("");
      if (type != "public" && type != "private") return kBadType;
    } else if (key == "minSupporter") {
      const bool number = value.type == Json::Int || value.type == Json::Double;
      requiredFans = value.asInt(-1);
      if (!number || requiredFans < 0 || requiredFans > kMaxRequiredFans) return kBadRequiredFans;
    } else {
      return kUnknownField + key;
    }
  }
  logLine("INFO", "admin panel: team %lld %s: name %s, type %s, required fans %lld", static_cast<long long>(teamId),
          logName(*team).c_str(), clientText(name, kMaxTeamNameBytes).c_str(), type.c_str(),
          static_cast<long long>(requiredFans));
  (*team)["name"] = name;
  (*team)["description"] = description;
  (*team)["type"] = type;
  (*team)["minSupporter"] = requiredFans;
  changed(database_, *team);
  return "";
}

std::string Teams::adminMember(int64_t teamId, int64_t userId, const std::string& action, int64_t nowMs) {
  Team* team = find(database_, teamId);
  if (team == nullptr) return kNoTeam;
  TeamMember* entry = nullptr;
  if (team->has("members"))
    for (Json& member : (*team)["members"].items)
      if (member.get("id").asInt(0) == userId) entry = &member;  // the last one
  if (entry == nullptr) return kNotAMember;
  const User* user = database_.findUser(userId);
  const std::string role = entry->get("role").asString("");
  const auto logAction = [&] {
    logLine("INFO", "admin panel: team %lld %s: user %lld %s: %s", static_cast<long long>(teamId),
            logName(*team).c_str(), static_cast<long long>(userId), user != nullptr ? user->username.c_str() : "?",
            action.c_str());
  };

  if (action == "remove") {
    logAction();
    // An account-less captain gets a successor too, so that no team is left
    // without a captain.
    removeMember(*team, userId, user, kRemovedInfo, nowMs);
    return "";
  }
  int32_t line = 0;
  if (action == "captain") {
    if (role == "captain") return "";
    for (Json& member : (*team)["members"].items)
      if (member.get("role").asString("") == "captain") member["role"] = "assistant";
    line = kBecameCaptainInfo;
  } else if (action == "assistant" || action == "member") {
    if (role == "captain") return kCaptainFirst;
    if (role == action) return "";
    line = action == "assistant" ? kBecameAssistantInfo : kBecameMemberInfo;
  } else {
    return kUnknownAction + action;
  }
  (*entry)["role"] = action;
  if (user != nullptr) chat.postInfo(*team, *user, line, nowMs);
  logAction();
  changed(database_, *team);
  return "";
}

std::string Teams::adminDelete(int64_t teamId) {
  const Team* team = find(database_, teamId);
  if (team == nullptr) return kNoTeam;
  logLine("INFO", "admin panel: team %lld %s deleted (%zu members)", static_cast<long long>(teamId),
          logName(*team).c_str(), team->get("members").size());
  closeStart_.takeFigures(database_, *server_.settings);
  removeTeam(database_, teamId);
  return "";
}

}  // namespace teams
