// The rewards over the whole program's wiring: one player logged in on a
// session, the settings' "server" section changed in place, and the
// commands called as dispatch runs them (gates included) or their
// operations called at times the tests choose.
#pragma once

#include "social/rewards.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <string>

class RewardsFixture : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    user = &addUser("player");
    session = &addSession(user->id);
  }
  social::Rewards& rewards() { return features->rewards; }
  // The reply of the command as the player's session gets it.
  Json send(int32_t command, const std::string& payload = "{}") {
    call(*session, command, payload);
    return parsed(onlyReply(*session, command));
  }
  // Sets a member of the "server" settings to the JSON text.
  void setServer(const std::string& key, const std::string& json) { settings.config["server"][key] = parsed(json); }
  void switchOff(const std::string& feature) { settings.config["game"]["features"][feature] = false; }

  User* user = nullptr;
  Session* session = nullptr;
};

// Reply texts.
inline std::string errorText(const Json& reply) { return reply.get("error").asString(""); }
inline bool isOk(const Json& reply) { return reply.get("status").asString("") == "ok"; }
