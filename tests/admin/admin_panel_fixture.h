// The admin panel over the program's wiring without a poll loop: requests
// go straight to the router on connections whose peer the test chooses;
// players are sessions whose replies are read back from their output, and
// a player is in a match when the match table holds a live match with the
// player's seat. The panel's files (online.csv, crashes.jsonl) live in the
// test's temporary folder.
#pragma once

#include "admin/admin_panel.h"

#include "hosting/matches.h"
#include "tests/admin/fake_connection.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using testclient::HttpReply;

class AdminPanelTest : public ServerFixture {
 protected:
  void begin(const std::string& properties = "") {
    start(properties);
    panel = std::make_unique<AdminPanel>(*server, accounts(), features->news, features->teams, features->matches,
                                         dir.file("admin.html"), dir.path());
    // As the program listens while no password is set: on 127.0.0.1 only,
    // where a request from this machine needs no password.
    panel->http.loopbackOnly = true;
  }
  void TearDown() override {
    panel.reset();
    ServerFixture::TearDown();
  }

  // One request through the router, from peer.
  HttpReply call(const std::string& method, const std::string& path, const std::string& body = "",
                 std::map<std::string, std::string> headers = {{"host", "localhost:8080"}},
                 const std::string& peer = "127.0.0.1") {
    FakeConnection fake(peer);
    http::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers = std::move(headers);
    log += capturedLog([&] { panel->route(fake.connection, request); });
    return fake.response();
  }
  Json json(const HttpReply& reply) { return parsed(reply.body); }

  // A live match holding the users' seats.
  PvpMatch& match(std::vector<int64_t> users) {
    std::unique_ptr<PvpMatch> m = features->matches.newMatch();
    m->seatCount = static_cast<int32_t>(users.size());
    for (size_t i = 0; i < users.size(); ++i) m->seats[i].userId = users[i];
    m->stage = MatchStage::Running;
    return features->matches.insertMatch(std::move(m));
  }
  // One server tick a second after the last, with every session fresh (a
  // silent session would time out).
  void tick() {
    tickMs += 1000;
    for (Session* session : server->sessions) session->lastTraffic = tickMs;
    log += capturedLog([&] { server->tick(tickMs); });
  }
  // The popups a session received, as their payloads.
  static std::vector<std::string> popupsOf(Session& session) {
    std::vector<std::string> out;
    for (const Reply& r : replies(session)) {
      EXPECT_EQ(r.command, 6005);
      out.push_back(std::string(r.payload.begin(), r.payload.end()));
    }
    return out;
  }

  std::unique_ptr<AdminPanel> panel;
  std::string log;
  int64_t tickMs = nowMillis();
};
