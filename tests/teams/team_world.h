// A small world of teams for the membership, founding and bag tests: named
// accounts, two seeded teams, the team commands called as their operations
// with a clock the test chooses, and the teams read back as short texts.
//
//   Lions (private): cap captain, ast and ast2 assistants, mem member;
//                    app has applied, inv is invited (by cap)
//   Owls (public):   owl captain
//   solo:            in no team, no requests
#pragma once

#include "tests/client/server_fixture.h"
#include "tests/teams/team_seeds.h"

#include "teams/chat_message.h"
#include "teams/teams.h"

#include <map>
#include <string>

namespace teamtest {

// A fixed clock: Tuesday 2023-11-14 22:13:20 UTC, in the team week that
// began on Monday 2023-11-13 00:00 UTC.
constexpr int64_t kNowMs = 1700000000000;
constexpr int64_t kNowSec = kNowMs / 1000;
constexpr int64_t kWeekStartSec = 1699833600;
constexpr int64_t kNextWeekSec = kWeekStartSec + 7 * 86400;

struct TeamWorld : TestServer {
  void build(const std::string& properties = "") {
    start(properties);
    for (const char* name : {"cap", "ast", "ast2", "mem", "app", "inv", "owl", "solo"}) user(name);
    lions =
        seedTeam(database, "Lions",
                 {{id("cap"), "captain"}, {id("ast"), "assistant"}, {id("ast2"), "assistant"}, {id("mem"), "member"}});
    owls = seedTeam(database, "Owls", {{id("owl"), "captain"}});
    team(lions)["type"] = "private";
    team(lions)["awaiting"].push(Json(id("app")));
    Json invite(Json::Object);
    invite["id"] = id("inv");
    invite["by"] = "cap";
    team(lions)["invites"].push(std::move(invite));
  }

  // The account of that name, made at its first use.
  User& user(const std::string& name) {
    User* found = database.findByName(name);
    return found != nullptr ? *found : addUser(name);
  }
  int64_t id(const std::string& name) { return user(name).id; }
  std::string nameOf(int64_t userId) {
    const User* found = database.findUser(userId);
    return found != nullptr ? found->username : "#" + std::to_string(userId);
  }
  teams::Team& team(int64_t teamId) { return *teams::find(database, teamId); }
  teams::Teams& teams() { return features->teams; }

  // A logged-in game session of the user in the language.
  Session& session(const std::string& name, const std::string& language = "EN") {
    Session& s = addSession(id(name));
    s.language = language;
    return s;
  }

  // Command 8001 of the caller at the time, its reply as text.
  std::string act(const std::string& caller, const std::string& action, const std::string& target, int64_t teamId,
                  const std::string& language = "EN", int64_t nowMs = kNowMs, bool war = false) {
    Json request(Json::Object);
    request["action"] = action;
    request["userid2"] = target == "nobody" ? 999999 : id(target);
    request["clanid"] = teamId;
    request["war"] = war;
    return teams().membership(session(caller, language), user(caller), request, nowMs).dump();
  }

  // The team as a short text: the members (name:role, "!" when "war"), the
  // applicants and the invitations (name<inviter); "gone" when deleted.
  std::string summary(int64_t teamId) {
    const teams::Team* found = teams::find(database, teamId);
    if (found == nullptr) return "gone";
    std::string out;
    for (const Json& m : found->get("members").items) {
      out += nameOf(m.get("id").asInt(0)) + ":" + m.get("role").asString("");
      if (m.get("war").asBool(false)) out += "!";
      out += " ";
    }
    out += "| awaiting";
    for (const Json& a : found->get("awaiting").items) out += " " + nameOf(a.asInt(0));
    out += " | invites";
    for (const Json& i : found->get("invites").items)
      out += " " + nameOf(i.get("id").asInt(0)) + "<" + i.get("by").asString("");
    return out;
  }

  // The system lines of the team's chat, oldest first: "kind:name" each.
  std::string lines(int64_t teamId) {
    const teams::Team* found = teams::find(database, teamId);
    if (found == nullptr) return "gone";
    std::string out;
    for (const Json& entry : found->get("chat").items) {
      const Json& message = entry.get("message");
      if (message.get("messageDetail").get("messageType").asInt(0) != teams::kSystemMessage) continue;
      const Json& info = message.get("infoDetail");
      if (!out.empty()) out += " ";
      out += std::to_string(info.get("type").asInt(0)) + ":" + info.get("userName").asString("");
    }
    return out;
  }

  int64_t lions = 0;
  int64_t owls = 0;
};

}  // namespace teamtest
