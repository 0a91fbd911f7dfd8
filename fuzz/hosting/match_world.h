// The world of the fuzz targets that play a running match: the built-in
// settings and catalog (diamond power-ups on, no match or input logs), an
// empty account store, the whole program's features over one server, five
// people with their accounts and sessions (the caller dresses each session's
// transport before the server takes it), and a match of the first two or
// four people with the last one watching. Log lines go to /dev/null.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "hosting/matches.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/builtin_documents.h"
#include "settings/settings.h"

struct MatchWorld {
  static constexpr int kPeople = 5;  // four seats and a watcher

  std::string folder;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  hosting::Matches* matches = nullptr;
  Session* people[kPeople] = {};
  PvpMatch* match = nullptr;
  int64_t now = 0;  // steady us

  // dress(session, index) sets the transport of person index's session.
  explicit MatchWorld(const std::function<void(Session&, int)>& dress) {
    std::freopen("/dev/null", "w", stdout);  // log lines
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
    Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), settings.config);
    Json::parse(std::string(builtinCatalogJson, builtinCatalogJsonLength), settings.catalog);
    Json& server = settings.config["server"];
    server["matchLogDir"] = folder + "/matchlogs";
    server["replayDir"] = folder + "/replays";
    server["matchLog"] = false;
    server["matchInputLog"] = false;  // a file per match start, thousands a second
    settings.config["game"]["features"]["diamondPowers"] = true;
    this->server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*this->server, database);
    matches = &features->matches;
    for (int i = 0; i < kPeople; ++i) {
      User* user = database.createUser("fuzzer" + std::to_string(i), "fuzzing-password", "TR");
      auto* session = new Session();
      session->id = this->server->nextSessionId++;
      session->userId = user->id;
      dress(*session, i);
      this->server->addSession(session);
      people[i] = session;
    }
    now = steadyMicros();
    newMatch(2);
  }
  ~MatchWorld() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  MatchWorld(const MatchWorld&) = delete;
  MatchWorld& operator=(const MatchWorld&) = delete;

  // Drops the match. Called at the end of every input, so that an input
  // frees what it allocated: otherwise the fuzzer scans the whole heap for
  // leaks after each one, which makes it ten times slower.
  void dropMatch() {
    if (match) matches->deleteMatch(match->id);
    match = nullptr;
  }

  // A running match of the first seats people, the last person watching;
  // the previous match goes (the table keeps one).
  void newMatch(int seats) {
    std::unique_ptr<PvpMatch> made = matches->newMatch();
    made->league = 1;
    made->seatCount = seats;
    for (int k = 0; k < seats; ++k) made->seats[static_cast<size_t>(k)].userId = people[k]->userId;
    resetMatch(*made);
    for (int k = 0; k < seats; ++k) {
      MatchSeat& seat = made->seats[static_cast<size_t>(k)];
      seat.sessionId = people[k]->id;
      seat.joined = 1;
      seat.items = Json(Json::Array);
      for (const char* name : {"freeze", "goallarge", "explodeBall"}) seat.items.push(Json(name));
    }
    made->spectators.push_back(Spectator{people[kPeople - 1]->userId, "w-fuzz", people[kPeople - 1]->id, 1});
    setStage(*made, MatchStage::Waiting, now);
    if (match) matches->deleteMatch(match->id);
    match = &matches->insertMatch(std::move(made));
    for (Session* person : people) {
      User* user = database.findUser(person->userId);
      user->diamond = 20;
      user->powerups = Json(Json::Object);
      user->powerups["freeze"] = 2;
    }
    matches->startMatch(*match, now);
  }
};
