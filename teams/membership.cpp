// Team membership (see Teams::membership): command 8001, through which
// players apply, leave and withdraw and officers run their team, and the
// three changes behind it that other code uses too: a member added, a member
// removed (with a successor for a captain, the team deleted when empty) and
// an account taken out of every team before it is deleted.
//
// Who may do what, by the caller's place towards the team named by
// "clanid" (an officer is its captain or an assistant):
//   apply            anyone in no team, for himself: joins a public team, or
//                    a private one that invited him; else applies (once)
//   remove himself   leaves his own team; of another team, withdraws his
//                    application and drops its invitation
//   remove another   officer: refuses an application or removes a member
//                    (an assistant only plain members); a removal may ban a
//                    new application for server.teamKickBanHours
//   approved         officer: accepts an application
//   invite           officer: invites a player in no team (newest 100 kept)
//   war              captain: sets who plays team matches
//   upgrade          captain, not himself: member -> assistant, assistant ->
//                    captain with the captain becoming assistant
//   downgrade        captain, not himself: assistant -> member
// Every change posts its system line and flags the teams for saving; a
// refused request changes nothing, except that approving a player who
// joined another team meanwhile drops his application.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "settings/settings.h"
#include "teams/chat_message.h"
#include "teams/reply_text.h"
#include "teams/teams.h"

#include <cstddef>
#include <string>
#include <utility>

namespace teams {

namespace {

constexpr Text kBanned{"banned", "banned"};
constexpr Text kTeamFull{"The team is full.", "Takım dolu."};
constexpr Text kOfficersOnly{"Only the captain and assistants can do this.",
                             "Bunu sadece kaptan ve yardımcılar yapabilir."};
constexpr Text kNoSuchRequest{"No such request.", "Böyle bir istek yok."};
constexpr Text kPlayerInATeam{"The player is in a team.", "Oyuncu bir takımda."};
constexpr Text kCannotRemove{"You cannot remove this player.", "Bu oyuncuyu çıkaramazsın."};
constexpr Text kCaptainOnly{"Only the captain can do this.", "Bunu sadece kaptan yapabilir."};
constexpr Text kUnknownAction{"unknown action", "unknown action"};

constexpr int64_t kSecondsPerHour = 3600;

std::string roleOf(const TeamMember* member) { return member == nullptr ? "" : member->get("role").asString(""); }

// Takes the user's application and invitation out of the team; a team
// without those lists is left as it is.
void dropRequests(Database& database, Team& team, int64_t userId) {
  bool dropped = false;
  for (const char* list : {"awaiting", "invites"}) {
    if (!hasId(team.get(list), userId)) continue;
    removeId(team[list], userId);
    dropped = true;
  }
  if (dropped) changed(database, team);
}

// The same for every team that holds one (found by the index of requests,
// not by a walk); only those are flagged.
void dropRequestsEverywhere(Database& database, int64_t userId) {
  for (const int64_t teamId : requestingTeams(database, userId))
    if (Team* team = find(database, teamId); team != nullptr) dropRequests(database, *team, userId);
}

}  // namespace

// One 8001 request with everything its actions look at.
struct Teams::MembershipCall {
  const Session& session;
  const User& caller;
  const User& target;  // the account of "userid2"
  Team& team;          // the team of "clanid"
  const Json& request;
  int64_t nowMs;
  TeamMember* callerEntry;  // the caller's entry in this team, or null
  Team* targetTeam;         // the target's team (any), or null
  TeamMember* targetEntry;  // the target's entry in targetTeam

  bool officer() const { return isCaptainOrAssistant(callerEntry); }
  bool captain() const { return roleOf(callerEntry) == "captain"; }
  bool targetIsMember() const { return targetTeam == &team; }
  size_t memberCount() const { return team.get("members").size(); }
};

Json Teams::membership(const Session& session, User& user, const Json& request, int64_t nowMs) {
  const std::string action = request.get("action").asString("");
  Team* team = find(database_, request.get("clanid").asInt(0));
  const User* target = database_.findUser(request.get("userid2").asInt(0));
  if (team == nullptr || target == nullptr) return refusal(session, kTeamNotFound);
  TeamMember* callerEntry = nullptr;
  if (findMember(database_, user.id, &callerEntry) != team) callerEntry = nullptr;
  TeamMember* targetEntry = nullptr;
  Team* targetTeam = findMember(database_, target->id, &targetEntry);
  MembershipCall call{session, user, *target, *team, request, nowMs, callerEntry, targetTeam, targetEntry};

  if (action == "apply") return apply(call);
  if (action == "remove" && target->id == user.id) return leave(call);
  if (!call.officer()) return refusal(session, kOfficersOnly);
  if (action == "approved") return approve(call);
  if (action == "remove") return removeOther(call);
  if (action == "war") return setWar(call);
  if (action == "upgrade" || action == "downgrade") return changeRole(call, action == "upgrade");
  if (action == "invite") return invite(call);
  return refusal(session, kUnknownAction);
}

Json Teams::apply(MembershipCall& call) {
  const User& caller = call.caller;
  Team& team = call.team;
  if (call.target.id != caller.id || call.targetTeam != nullptr) return refusal(call.session, kInATeam);
  if (isBanned(*server_.settings, team, caller.id, call.nowMs / 1000)) return refusal(call.session, kBanned);
  if (call.memberCount() >= static_cast<uint64_t>(memberMax(*server_.settings)))
    return refusal(call.session, kTeamFull);
  if (caller.supporters < team.get("minSupporter").asInt(0)) return refusal(call.session, kNotEnoughFans);
  if (team.get("type").asString("") == "public" || hasId(team.get("invites"), caller.id)) {
    addMember(team, caller, "member", call.nowMs);
    return done();
  }
  if (!hasId(team.get("awaiting"), caller.id)) team["awaiting"].push(Json(caller.id));
  changed(database_, team);
  return done();
}

Json Teams::leave(MembershipCall& call) {
  if (call.targetIsMember()) {
    // The team may be gone after this.
    removeMember(call.team, call.caller, kLeftInfo, call.nowMs);
    return done();
  }
  dropRequests(database_, call.team, call.caller.id);
  return done();
}

Json Teams::approve(MembershipCall& call) {
  Team& team = call.team;
  if (!hasId(team.get("awaiting"), call.target.id)) return refusal(call.session, kNoSuchRequest);
  if (call.targetTeam != nullptr) {
    removeId(team["awaiting"], call.target.id);
    changed(database_, team);
    return refusal(call.session, kPlayerInATeam);
  }
  if (call.memberCount() >= static_cast<uint64_t>(memberMax(*server_.settings)))
    return refusal(call.session, kTeamFull);
  addMember(team, call.target, "member", call.nowMs);
  return done();
}

Json Teams::removeOther(MembershipCall& call) {
  Team& team = call.team;
  const int64_t targetId = call.target.id;
  if (hasId(team.get("awaiting"), targetId)) {
    removeId(team["awaiting"], targetId);
    changed(database_, team);
    return done();
  }
  if (!call.targetIsMember()) return done();
  if (!call.captain() && roleOf(call.targetEntry) != "member") return refusal(call.session, kCannotRemove);
  const int64_t banHours = kickBanHours(*server_.settings);
  if (banHours > 0)
    team["bans"][std::to_string(targetId)] = saturatingAdd(call.nowMs / 1000, saturatingMul(banHours, kSecondsPerHour));
  removeMember(team, call.target, kRemovedInfo, call.nowMs);
  return done();
}

Json Teams::setWar(MembershipCall& call) {
  if (!call.captain() || !call.targetIsMember()) return refusal(call.session, kCaptainOnly);
  (*call.targetEntry)["war"] = call.request.get("war").asBool(false);
  changed(database_, call.team);
  return done();
}

Json Teams::changeRole(MembershipCall& call, bool upgrade) {
  if (!call.captain() || !call.targetIsMember() || call.target.id == call.caller.id)
    return refusal(call.session, kCaptainOnly);
  TeamMember& entry = *call.targetEntry;
  const std::string role = roleOf(&entry);
  if (upgrade && role == "member") {
    entry["role"] = "assistant";
    chat.postInfo(call.team, call.target, kBecameAssistantInfo, call.nowMs);
  } else if (upgrade && role == "assistant") {
    // The captaincy changes hands: never two captains.
    entry["role"] = "captain";
    (*call.callerEntry)["role"] = "assistant";
    chat.postInfo(call.team, call.target, kBecameCaptainInfo, call.nowMs);
  } else if (!upgrade && role == "assistant") {
    entry["role"] = "member";
    chat.postInfo(call.team, call.target, kBecameMemberInfo, call.nowMs);
  }
  changed(database_, call.team);
  return done();
}

Json Teams::invite(MembershipCall& call) {
  if (call.targetTeam != nullptr) return refusal(call.session, kPlayerInATeam);
  Json& invites = call.team["invites"];
  if (hasId(invites, call.target.id)) return done();
  Json entry(Json::Object);
  entry["id"] = call.target.id;
  entry["by"] = call.caller.username;
  invites.push(std::move(entry));
  if (invites.items.size() > kMaxInvites)
    invites.items.erase(invites.items.begin(), invites.items.end() - static_cast<std::ptrdiff_t>(kMaxInvites));
  changed(database_, call.team);
  return done();
}

void Teams::addMember(Team& team, const User& user, const std::string& role, int64_t nowMs) {
  closeStart_.takeFigures(database_, *server_.settings);
  dropRequestsEverywhere(database_, user.id);
  Json member(Json::Object);
  member["id"] = user.id;
  member["role"] = role;
  member["since"] = nowMs / 1000;
  team["members"].push(std::move(member));
  noteJoined(database_, user.id, team.get("id").asInt(0));
  changed(database_, team);
  if (role != "captain") chat.postInfo(team, user, kJoinedInfo, nowMs);
}

void Teams::removeMember(Team& team, const User& user, int32_t infoKind, int64_t nowMs) {
  removeMember(team, user.id, &user, infoKind, nowMs);
}

void Teams::removeMember(Team& team, int64_t userId, const User* user, int32_t infoKind, int64_t nowMs) {
  if (!hasId(team.get("members"), userId)) return;
  closeStart_.takeFigures(database_, *server_.settings);
  Json& members = team["members"];
  bool wasCaptain = false;
  for (const Json& member : members.items)
    if (member.get("id").asInt(0) == userId) {
      wasCaptain = roleOf(&member) == "captain";
      break;
    }
  removeId(members, userId);
  noteLeft(database_, userId);
  changed(database_, team);
  if (members.items.empty()) {
    removeTeam(database_, team.get("id").asInt(0));
    return;
  }
  if (user != nullptr) chat.postInfo(team, *user, infoKind, nowMs);
  if (!wasCaptain) return;
  // The successor: assistants before members, then the most fans, then the
  // earliest to have joined.
  TeamMember* successor = nullptr;
  std::pair<bool, int64_t> best;
  // Looked up again: the chat line may have added "chat" to the team.
  for (Json& member : team["members"].items) {
    const User* account = database_.findUser(member.get("id").asInt(0));
    const std::pair<bool, int64_t> key{roleOf(&member) == "assistant", account != nullptr ? account->supporters : 0};
    if (successor != nullptr && !(key > best)) continue;
    successor = &member;
    best = key;
  }
  (*successor)["role"] = "captain";
  const User* account = database_.findUser(successor->get("id").asInt(0));
  if (account != nullptr) chat.postInfo(team, *account, kBecameCaptainInfo, nowMs);
}

void Teams::removeUser(const User& user, int64_t nowMs) {
  Team* team = ofUser(database_, user.id);
  if (team != nullptr) removeMember(*team, user, kLeftInfo, nowMs);
  dropRequestsEverywhere(database_, user.id);
}

}  // namespace teams
