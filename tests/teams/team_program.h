// The running program for the team end-to-end tests: started on loopback
// over the accounts and teams of a users.json placed in the data folder
// (taken over by the store at its first open), with game connections logged
// in by name (password: the name and "-pass") and team-chat connections
// bound from the same address with their team's chat open.
#pragma once

#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace teamtest {

class TeamProgram : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 5000;

  void start(const char* usersJson, const std::string& properties = "") {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n" + properties));
    ASSERT_TRUE(server.writeFile("data/users.json", usersJson));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override {
    if (server.running()) {
      EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
    }
  }

  testclient::StreamClient connect(const std::string& source = "127.0.0.1") {
    testclient::StreamClient client;
    EXPECT_TRUE(client.open(server.gamePort(), 0, kWaitMs, source)) << source;
    return client;
  }
  // A game connection logged in as the user.
  testclient::StreamClient player(const std::string& name, const std::string& source = "127.0.0.1") {
    testclient::StreamClient client = connect(source);
    const std::string reply =
        client.ask(100, parsed(R"({"username":")" + name + R"(","password":")" + name + R"(-pass"})"));
    EXPECT_EQ(parsed(reply).get("status").asString(""), "ok") << reply;
    return client;
  }
  // A team-chat connection of the user with the team's chat open.
  testclient::StreamClient chat(int64_t userId, int64_t teamId, const std::string& source = "127.0.0.1") {
    testclient::StreamClient client = connect(source);
    EXPECT_EQ(client.ask(100, parsed(R"({"userid":)" + std::to_string(userId) + "}")),
              R"({"status":"ok","result":{}})");
    EXPECT_EQ(client.ask(203, parsed(R"({"iid":"room_)" + std::to_string(teamId) + R"("})")),
              R"({"status":"ok","result":{}})");
    return client;
  }
  // The raw JSON text of the next frame of that command.
  static std::string rawReply(testclient::StreamClient& client, int32_t command) {
    const auto reply = client.waitFor(command, kWaitMs);
    return reply ? reply->text() : "<no reply>";
  }
  static std::string send(testclient::StreamClient& client, int32_t command, const Json& request) {
    EXPECT_TRUE(client.sendJson(command, request));
    return rawReply(client, command);
  }

  testclient::ServerProcess server;
};

}  // namespace teamtest
