// Founding and editing a team (see Teams::createOrEdit), command 8002.
//
// Founding runs its checks in a fixed order, the first that fails giving the
// reply: the founder in no team, a name of 1 to 40 bytes once blanks around
// it are cut, not caught by the name filter, the founder's fans and
// diamonds, and a name no other team has in any ASCII letter case. A refused
// request changes nothing: no diamonds are taken and no id is used. Then the
// diamonds are paid, the team takes the next id with the founder as its
// captain, and its chat opens with the founding announcement.
//
// An edit by the captain or an assistant writes the description, picture,
// type and required fans, all four every time; the name never changes here.
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/name_filter.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "settings/json_path.h"
#include "settings/settings.h"
#include "teams/chat_message.h"
#include "teams/reply_text.h"
#include "teams/teams.h"

#include <algorithm>
#include <string>
#include <utility>

namespace teams {

namespace {

constexpr Text kCannotEdit{"You cannot edit this team.", "Bu takımı düzenleyemezsin."};
constexpr Text kInvalidName{"Invalid team name.", "Geçersiz takım adı."};
constexpr Text kNameBlocked{"This team name cannot be taken.", "Bu takım adı alınamaz."};
constexpr Text kNameTaken{"This team name is taken.", "Bu takım adı alınmış."};

// Founding defaults: its price in diamonds and the fans it needs.
constexpr int64_t kDefaultCreateDiamonds = 50;
constexpr int64_t kDefaultCreateMinFans = 50;

// The founding announcement opens the chat: from the left, of type 1.
constexpr int32_t kAnnouncementAlignment = 1;
constexpr int64_t kFoundedAnnouncement = 1;

// Some team has the name in any case of its ASCII letters.
bool nameTaken(Database& database, const std::string& name) {
  const std::string folded = toLower(name);
  for (const auto& [key, team] : all(database).members)
    if (toLower(team.get("name").asString("")) == folded) return true;
  return false;
}

}  // namespace

Json Teams::createOrEdit(const Session& session, User& user, const Json& request, int64_t nowMs) {
  // What both ways write, in the order a team keeps them. The description
  // is cut on a character boundary, so that no stored text ends inside one.
  Json look(Json::Object);
  look["description"] = cutUtf8(trimSpace(request.get("description").asString("")), kMaxDescriptionBytes);
  look["icon"] = std::clamp<int64_t>(request.get("icon").asInt(1), 1, kIconCount);
  look["type"] = request.get("type").asString("") == "private" ? "private" : "public";
  const int64_t teamId = request.get("clanid").asInt(0);
  if (teamId <= 0) return found(session, user, request, std::move(look), nowMs);
  look["minSupporter"] = std::max<int64_t>(request.get("min_supporter").asInt(0), 0);
  return edit(session, user, teamId, std::move(look));
}

Json Teams::edit(const Session& session, const User& user, int64_t teamId, Json edits) {
  TeamMember* member = nullptr;
  const Team* own = findMember(database_, user.id, &member);
  Team* team = find(database_, teamId);
  if (team == nullptr || team != own || !isCaptainOrAssistant(member)) return refusal(session, kCannotEdit);
  for (auto& [key, value] : edits.members) (*team)[key] = std::move(value);
  changed(database_, *team);
  return done();
}

Json Teams::found(const Session& session, User& user, const Json& request, Json look, int64_t nowMs) {
  if (ofUser(database_, user.id) != nullptr) return refusal(session, kInATeam);
  const std::string name = trimSpace(request.get("name").asString(""));
  if (name.empty() || name.size() > kMaxTeamNameBytes) return refusal(session, kInvalidName);
  const Settings& settings = *server_.settings;
  if (isNameBlocked(settings, name)) return refusal(session, kNameBlocked);
  if (user.supporters < settings.game().get("clanCreateMinSupporters").asInt(kDefaultCreateMinFans))
    return refusal(session, kNotEnoughFans);
  const int64_t price = std::max<int64_t>(settings.game().get("clanCreateDiamond").asInt(kDefaultCreateDiamonds), 0);
  if (user.diamond < price) return refusal(session, kNotEnoughDiamonds);
  if (nameTaken(database_, name)) return refusal(session, kNameTaken);

  user.diamond -= price;
  database_.markDirty(user);
  Team& team = addTeam(database_);
  const int64_t id = team.get("id").asInt(0);
  team["name"] = name;
  for (auto& [key, value] : look.members) team[key] = std::move(value);
  team["minSupporter"] = 0;
  team["createdAt"] = nowMs / 1000;
  team["members"] = Json(Json::Array);
  team["awaiting"] = Json(Json::Array);
  team["invites"] = Json(Json::Array);
  team["bans"] = Json(Json::Object);
  team["chat"] = Json(Json::Array);
  addMember(team, user, "captain", nowMs);
  Json announcement(Json::Object);
  announcement["messageDetail"] = messageDetail(kAnnouncementMessage, kAnnouncementAlignment, nowMs);
  announcement["announcementDetail"]["type"] = kFoundedAnnouncement;
  chat.postChat(team, std::move(announcement), user.id, nowMs);
  // The name is stored as given; the log line gets its control bytes as
  // blanks, so that a name cannot forge log lines.
  logLine("INFO", "%s: created team %lld %s", sessionLabel(session).c_str(), static_cast<long long>(id),
          clientText(name, kMaxTeamNameBytes).c_str());
  return done();
}

}  // namespace teams
