// Fuzz target of the reward and account commands. Input: the first byte
// picks the command (the wheel, the bag, videos, the menu ball, codes,
// actions, the reports, password, name, head-to-head, inbox, logout); with
// its high bit set the rest first replaces the player's stored state (a
// damaged record), else it is the payload. Never a crash; no balance goes
// below zero; a refusal leaves the account as it was.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/json.h"
#include "fuzz/social/rewards_world.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/rewards.h"

#include <cstdlib>
#include <string>

namespace {

struct World : RewardsWorld {
  User* player = nullptr;
  Session* session = nullptr;

  World() {
    database.createUser("other", "fuzzing-password", "TR");
    player = database.createUser("player", "fuzzing-password", "TR");
    session = new Session();
    session->id = server->nextSessionId++;
    session->rtcId = kFirstRtcId;  // live without a transport
    server->addSession(session);
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The status of the last reply written, "" when none.
std::string lastStatus(const Session& session) {
  std::string status;
  size_t at = 0;
  const std::vector<uint8_t>& out = session.output;
  while (out.size() - at >= kFrameHeaderBytes) {
    const FrameHeader head = readFrameHeader(out.data() + at);
    if (out.size() - at - kFrameHeaderBytes < head.length) break;
    Json reply;
    const auto* payload = reinterpret_cast<const char*>(out.data() + at + kFrameHeaderBytes);
    if (Json::parse(std::string(payload, head.length), reply)) status = reply.get("status").asString("");
    at += kFrameHeaderBytes + head.length;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  static const int32_t commands[] = {6021, 6022, 6023, 6024, 7644, 7700, 5614, 5615,
                                     6015, 6017, 5604, 6025, 7117, 7710, 103};
  constexpr size_t kCommands = sizeof(commands) / sizeof(commands[0]);
  Session& session = *world.session;
  User& player = *world.player;
  session.userId = player.id;
  session.closing = false;
  session.output.clear();
  const int32_t command = commands[(data[0] & 0x7F) % kCommands];
  Message message;
  message.command = command;
  message.type = kTypeJson;
  if ((data[0] & 0x80) != 0) {
    Json state;
    if (Json::parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), state)) player.state = state;
    message.payload.assign({'{', '}'});
  } else {
    message.payload.assign(data + 1, data + size);
  }
  const std::string before = userToJson(player);
  if (command == 5614)
    world.rewards->promoCodeCommand(*world.server, session, message);
  else
    world.server->runCommand(session, message);
  check(player.gold >= 0 && player.diamond >= 0 && player.supporters >= 0 && player.points >= 0);
  if (lastStatus(session) == "error") check(userToJson(player) == before);
  return 0;
}
