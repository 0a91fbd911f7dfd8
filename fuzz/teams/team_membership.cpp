// Fuzz target of the team commands 8001, 8002 and 8006 over one world that
// lives across inputs, so that sequences of requests build on each other.
// Input: the first byte picks the caller (one of eight players, half of
// them in two teams at the start) and the command, the rest is the payload.
// Never a crash, and after every request the store keeps its shape: a
// player is in at most one team and then in no list of applicants or
// invitations, every team has members and exactly one captain, the lists
// and texts stay within their limits, and nobody's diamonds go below 0.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/json.h"
#include "fuzz/social/rewards_world.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/store.h"
#include "teams/teams.h"

#include <cstdlib>
#include <memory>
#include <initializer_list>
#include <map>
#include <string>

namespace {

constexpr int kPlayers = 8;

struct World : RewardsWorld {
  std::unique_ptr<teams::Teams> teams;
  Session* players[kPlayers] = {};

  World() {
    settings.config["server"]["teamKickBanHours"] = 1;
    settings.config["game"]["clanMemberCountMax"] = 4;
    teams = std::make_unique<teams::Teams>(*server, *accounts, *rewards);
    for (int i = 0; i < kPlayers; ++i) {
      User* user = database.createUser("player" + std::to_string(i), "fuzzing-password", "TR");
      user->diamond = 120;
      user->supporters = 60 * i;
      user->state["teamChest"].push(Json(Json::Object));
      auto* session = new Session();
      session->id = server->nextSessionId++;
      session->rtcId = kFirstRtcId + static_cast<uint64_t>(i);  // live without a transport
      session->userId = user->id;
      session->language = i % 2 == 0 ? "TR" : "EN";
      server->addSession(session);
      players[i] = session;
    }
    // Ids 1 to 8; team 1 private with players 1-3, team 2 public with 4.
    seed(1, "Lions", "private", {"captain", "assistant", "member"});
    seed(4, "Owls", "public", {"captain"});
  }

  void seed(int64_t first, const char* name, const char* type, std::initializer_list<const char*> roles) {
    teams::Team& team = teams::addTeam(database);
    team["name"] = name;
    team["type"] = type;
    int64_t id = first;
    for (const char* role : roles) {
      Json member(Json::Object);
      member["id"] = id++;
      member["role"] = role;
      member["since"] = 0;
      team["members"].push(std::move(member));
    }
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void checkStore(World& world) {
  std::map<int64_t, int> teamsOf;
  for (const auto& [key, team] : teams::all(world.database).members) {
    const Json& members = team.get("members");
    check(members.size() > 0);
    int captains = 0;
    for (const Json& m : members.items) {
      ++teamsOf[m.get("id").asInt(0)];
      if (m.get("role").asString("") == "captain") ++captains;
    }
    check(captains == 1);
    check(team.get("invites").size() <= teams::kMaxInvites);
    const std::string name = team.get("name").asString("");
    check(!name.empty() && name.size() <= teams::kMaxTeamNameBytes);
    check(team.get("description").asString("").size() <= teams::kMaxDescriptionBytes);
    const int64_t icon = team.get("icon").asInt(1);
    check(icon >= 1 && icon <= teams::kIconCount);
    check(team.get("chat").size() <= teams::kMaxChatEntries);
  }
  for (const auto& [userId, count] : teamsOf) check(count == 1);
  for (const auto& [key, team] : teams::all(world.database).members) {
    for (const auto& [userId, count] : teamsOf) {
      check(!teams::hasId(team.get("awaiting"), userId));
      check(!teams::hasId(team.get("invites"), userId));
    }
  }
  for (const Session* player : world.players) check(world.database.findUser(player->userId)->diamond >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  static const int32_t commands[] = {8001, 8002, 8006};
  Session& session = *world.players[data[0] % kPlayers];
  Message message;
  message.command = commands[(data[0] / kPlayers) % 3];
  message.type = kTypeJson;
  message.payload.assign(data + 1, data + size);
  session.messageRefillAt = 0;
  session.output.clear();
  world.server->runCommand(session, message);
  checkStore(world);
  return 0;
}
