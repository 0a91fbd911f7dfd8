// The admin panel of the running program on loopback: the program started
// with a free admin port, curl as operators use it, and game clients signed
// up on the game port.
#pragma once

#include "tests/client/http.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testclient {

const char* const kProperties = "webrtc-port=0\nmaster-server=\n";
const char* const kStatic = "Panel bu makinenin dışından kapalı: server.properties'te admin-password ayarla.";

class AdminPanelProcess : public ::testing::Test {
 protected:
  // Starts the program with a free admin port and these properties, with
  // the files (path in the base folder, content) written first; a start
  // that imports many accounts may take startTimeoutMs.
  void startWith(const std::string& properties = "",
                 const std::vector<std::pair<std::string, std::string>>& files = {}, int startTimeoutMs = 20000) {
    ServerOptions options;
    options.adminPort = true;
    options.startTimeoutMs = startTimeoutMs;
    server = std::make_unique<ServerProcess>(options);
    for (const auto& [path, content] : files) ASSERT_TRUE(server->writeFile(path, content));
    ASSERT_TRUE(server->writeFile("server.properties", std::string(kProperties) + properties));
    ASSERT_TRUE(server->start()) << server->error();
    port = std::to_string(server->adminPort());
  }
  void TearDown() override {
    if (server) {
      EXPECT_EQ(server->stop(SIGTERM), 0) << server->log();
    }
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
  // curl with Host localhost:<port>, as a browser on this machine sends it.
  HttpReply local(std::vector<std::string> args) {
    args.insert(args.begin(), {"-H", "Host: localhost:" + port});
    return curl(args);
  }
  HttpReply post(const std::string& path, const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-H", "Content-Type: application/json", "--data-binary", body, url(path)};
    args.insert(args.begin(), extra.begin(), extra.end());
    return local(args);
  }
  std::string properties() const {
    std::ifstream in(server->baseDir() + "/server.properties", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A game client signed up under name.
  std::unique_ptr<StreamClient> player(const std::string& name) {
    auto client = std::make_unique<StreamClient>();
    EXPECT_TRUE(client->open(server->gamePort()));
    Json signUp(Json::Object);
    signUp["username"] = name;
    EXPECT_NE(client->ask(101, signUp).find("\"ok\""), std::string::npos);
    return client;
  }

  std::unique_ptr<ServerProcess> server;
  std::string port;
};

}  // namespace testclient
