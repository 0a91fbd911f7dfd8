// A Server over real settings and a real account store in a temporary
// folder, with every feature object of the program attached (the command
// table and hooks as the running program has them), and sessions whose
// replies are read back from their output, for tests of command handlers
// and hooks without a poll loop. Suites that use it link the program
// library.
//
// TestServer is the world itself, for a test that needs several (one per
// case of a table); ServerFixture is the same as a GoogleTest fixture.
//
// A session gets one end of a socket pair, so it is live, its replies land
// in Session::output (nothing is flushed), and a disconnection closes the
// end it holds.
#pragma once

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/password.h"
#include "accounts/user.h"
#include "foundation/json.h"
#include "program/features.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/foundation/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Reply {
  int32_t command = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  Json json() const {
    Json value;
    Json::parse(std::string(payload.begin(), payload.end()), value);
    return value;
  }
};

struct TestServer {
  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() { stop(); }

  // Settings from the built-in documents, with the given server.properties
  // lines applied.
  void start(const std::string& properties = "") {
    ASSERT_FALSE(dir.path().empty());
    if (!properties.empty()) {
      FILE* f = std::fopen(dir.file("server.properties").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(properties.c_str(), f);
      std::fclose(f);
    }
    ASSERT_TRUE(settings.load(dir.path(), dir.file("server.properties")));
    ASSERT_TRUE(database.open(dir.path()));
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
  }
  void stop() {
    server.reset();
    features.reset();
    for (int fd : peers) ::close(fd);
    peers.clear();
  }
  Accounts& accounts() { return features->accounts; }

  // A live session, logged in as userId when it is not 0, from the address
  // a trusted front named (none when empty).
  Session& addSession(int64_t userId = 0, const std::string& forwardedAddress = "") {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peers.push_back(fds[1]);
    auto* s = new Session();
    s->id = server->nextSessionId++;
    s->socket = fds[0];
    s->number = server->newSessionNumber();
    s->userId = userId;
    s->forwardedAddress = forwardedAddress;
    if (userId != 0) s->settingsGeneration = static_cast<uint64_t>(settings.generation);
    server->addSession(s);
    return *s;
  }

  // An account of the password "secret-password". Every account made here
  // stores the same hash of it, made once per process: a hash takes about a
  // millisecond under the sanitizers, and tables of worlds make thousands.
  User& addUser(const std::string& name) {
    static const std::string hash = hashPassword("secret-password");
    User* user = database.createUserWithHash(name, hash, "TR");
    EXPECT_NE(user, nullptr);
    return *user;
  }

  // Runs the registered handler through its gates, as dispatch would.
  void call(Session& session, int32_t command, const std::string& payload = "{}", uint8_t type = kTypeJson) {
    Message message;
    message.command = command;
    message.type = type;
    message.payload.assign(payload.begin(), payload.end());
    ASSERT_TRUE(server->runCommand(session, message)) << command;
  }

  // Takes every frame written to the session so far.
  static std::vector<Reply> replies(Session& session) {
    std::vector<Reply> out;
    const std::vector<uint8_t>& bytes = session.output;
    size_t at = 0;
    while (bytes.size() - at >= kFrameHeaderBytes) {
      const FrameHeader head = readFrameHeader(bytes.data() + at);
      if (bytes.size() - at - kFrameHeaderBytes < head.length) break;
      Reply r{head.command, head.type, {}};
      r.payload.assign(bytes.begin() + static_cast<long>(at + kFrameHeaderBytes),
                       bytes.begin() + static_cast<long>(at + kFrameHeaderBytes + head.length));
      out.push_back(std::move(r));
      at += kFrameHeaderBytes + head.length;
    }
    session.output.clear();
    return out;
  }
  // The only frame written, as JSON text.
  static std::string onlyReply(Session& session, int32_t command) {
    const std::vector<Reply> all = replies(session);
    EXPECT_EQ(all.size(), 1u);
    if (all.size() != 1) return "";
    EXPECT_EQ(all[0].command, command);
    return std::string(all[0].payload.begin(), all[0].payload.end());
  }

  TempDir dir;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  std::vector<int> peers;
};

class ServerFixture : public ::testing::Test, public TestServer {
 protected:
  void TearDown() override { stop(); }
};
