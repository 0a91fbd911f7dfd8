// Fuzz target of the team chat commands. Input: the first byte picks the
// command (203, 1001, 1002, 1005, 1006, 8005) and who sends it (the
// captain's or a member's chat connection), the rest is the payload. Never
// a crash, and the stored chat keeps its shape: at most 200 entries with
// strictly increasing times, every text within its byte limit.
#include "teams/team_chat.h"
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/json.h"
#include "fuzz/social/rewards_world.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/chat_message.h"
#include "teams/store.h"
#include "teams/teams.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct World : RewardsWorld {
  std::unique_ptr<teams::Teams> teams;
  Session* chats[2] = {nullptr, nullptr};

  World() {
    teams = std::make_unique<teams::Teams>(*server, *accounts, *rewards);
    const User* captain = database.createUser("captain", "fuzzing-password", "TR");
    const User* member = database.createUser("member", "fuzzing-password", "TR");
    teams::Team& team = teams::addTeam(database);
    Json& members = team["members"];
    members.push(Json::Object);
    members.items.back()["id"] = captain->id;
    members.items.back()["role"] = "captain";
    members.push(Json::Object);
    members.items.back()["id"] = member->id;
    members.items.back()["role"] = "member";
    const int64_t ids[2] = {captain->id, member->id};
    for (int i = 0; i < 2; ++i) {
      auto* session = new Session();
      session->id = server->nextSessionId++;
      session->rtcId = kFirstRtcId + static_cast<uint64_t>(i);  // live without a transport
      session->userId = ids[i];
      session->teamChat = true;
      server->addSession(session);
      chats[i] = session;
    }
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  static const int32_t commands[] = {203, 1001, 1002, 1005, 1006, 8005};
  Session& session = *world.chats[(data[0] >> 4) & 1];
  Message message;
  message.command = commands[(data[0] & 0x0F) % 6];
  message.type = kTypeJson;
  message.payload.assign(data + 1, data + size);
  session.messageRefillAt = 0;
  session.output.clear();
  if (message.command == 203)
    world.teams->joinChat(session, message);
  else
    world.server->runCommand(session, message);

  const Json& chat = teams::find(world.database, 1)->get("chat");
  check(chat.size() <= teams::kMaxChatEntries);
  int64_t last = INT64_MIN;
  for (const Json& entry : chat.items) {
    const int64_t time = entry.get("time").asInt(0);
    check(time > last);
    last = time;
    const Json& m = entry.get("message");
    check(m.get("chatDetail").get("value").asString("").size() <= teams::kMaxChatTextBytes);
    const Json& opponent = m.get("matchResult").get("opponentInfo");
    check(opponent.get("userName").asString("").size() <= teams::kMaxOpponentNameBytes);
    check(opponent.get("userId").asString("").size() <= teams::kMaxOpponentIdBytes);
  }
  return 0;
}
