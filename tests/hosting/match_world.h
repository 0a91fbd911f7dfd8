// A world of hosted matches for the tests of match hosting: the program's
// wiring over real settings and a real account store in a temporary folder
// (ServerFixture), with the logs in that folder, helpers that put matches
// into the table with players, sessions and robot profiles (a registered
// listener stub answers for them), and a recorder of the daily-mission
// progress that the host reports.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/clock.h"
#include "hosting/matches.h"
#include "tests/hosting/listener_stub.h"
#include "tests/client/server_fixture.h"

inline Json parsedJson(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

// The members of every start message of a two-seat league match, in order.
inline const std::vector<std::string> kTwoSeatStartKeys = {"time",
                                                           "ball",
                                                           "p1supporters",
                                                           "p1_stadiumDrum",
                                                           "p1_stadiumTourch",
                                                           "p1_stadiumFlag",
                                                           "p1_stadiumBanner",
                                                           "p1_stadiumNameTag",
                                                           "p1_stadiumJersey",
                                                           "p1items",
                                                           "p2supporters",
                                                           "p2_stadiumDrum",
                                                           "p2_stadiumTourch",
                                                           "p2_stadiumFlag",
                                                           "p2_stadiumBanner",
                                                           "p2_stadiumNameTag",
                                                           "p2_stadiumJersey",
                                                           "p2items",
                                                           "matches",
                                                           "goalarea",
                                                           "tickrate",
                                                           "cmdrate",
                                                           "opponentbehind",
                                                           "jumpgap",
                                                           "jumpburst",
                                                           "jumprefill",
                                                           "kickgap",
                                                           "kickburst",
                                                           "kickrefill",
                                                           "kicktogether",
                                                           "inputrecords",
                                                           "quickplaces",
                                                           "quickplacerepeats",
                                                           "quickspread",
                                                           "quickplacehold",
                                                           "quickplacegap",
                                                           "quickflags",
                                                           "quickkeyhold",
                                                           "quickwindow",
                                                           "quickcount",
                                                           "quickrelease",
                                                           "sim"};

// The input log of a match: its one file in the log folder, "" when none.
inline std::string inputLogPath(const std::string& folder, uint64_t matchId) {
  const std::string prefix = "match-" + std::to_string(matchId) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.ends_with(".inputs.gz")) return entry.path().string();
  }
  return "";
}

// One reported mission progress: user, kind, amount, detail.
using MissionStep = std::tuple<int64_t, int32_t, int64_t, std::string>;

class MatchWorld : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    Json& server = settings.config["server"];
    server["matchLogDir"] = dir.file("matchlogs");
    server["replayDir"] = dir.file("replays");
    matches = &features->matches;
    stub.robot = [this](int64_t id) -> const Json* {
      const auto found = robots.find(id);
      return found == robots.end() ? nullptr : &found->second;
    };
    matches->addListener(stub);
    features->missions.progressHooks.push_back(
        [this](const User& user, int32_t kind, int64_t amount, std::string_view param) {
          missions.emplace_back(user.id, kind, amount, std::string(param));
        });
  }

  // Every step a test drives (a command, the driver, the tending) is
  // followed by the table's invariant check, as the debug build checks the
  // tending; the last one runs when the test ends.
  void TearDown() override {
    if (matches != nullptr) expectInvariants("at the end of the test");
    ServerFixture::TearDown();
  }
  // A test that puts a record by hand into a state the table never makes
  // (to show that a rule holds even there) names the one fault it expects.
  void expectInvariants(const char* when) {
    const std::string fault = matches->invariantFault();
    if (!knownFault.empty() && fault.find(knownFault) != std::string::npos) return;
    EXPECT_EQ(fault, "") << when;
  }
  void call(Session& session, int32_t command, const std::string& payload = "{}", uint8_t type = kTypeJson) {
    ServerFixture::call(session, command, payload, type);
    expectInvariants("after a command");
  }
  int64_t drive(int64_t nowUs) {
    const int64_t due = matches->driveMatches(nowUs);
    expectInvariants("after the driver");
    return due;
  }
  void tend(int64_t nowUs) {
    matches->tendMatches(nowUs);
    expectInvariants("after the tending");
  }

  // A match in the table with these seat users (0 for none) in the stage.
  // As the table makes them, every seat of a match past Created has joined
  // and a Running match has a host (here one of the default settings that
  // reports to nobody).
  PvpMatch& add(std::vector<int64_t> users, MatchStage stage = MatchStage::Created) {
    std::unique_ptr<PvpMatch> match = matches->newMatch();
    match->seatCount = static_cast<int32_t>(users.size());
    match->league = 1;
    for (size_t i = 0; i < users.size(); ++i) match->seats[i].userId = users[i];
    resetMatch(*match);
    setStage(*match, stage, steadyMicros());
    if (stage == MatchStage::Waiting || stage == MatchStage::Running) {
      for (size_t i = 0; i < users.size(); ++i) match->seats[i].joined = 1;
    }
    if (stage == MatchStage::Running)
      match->host = std::make_unique<match::Host>(match->config, match::HostLimits{}, match::HostCallbacks{});
    return matches->insertMatch(std::move(match));
  }

  // A logged-in session of the user bound to the seat.
  Session& bind(PvpMatch& match, int seat) {
    Session& session = addSession(match.seats[static_cast<size_t>(seat)].userId);
    match.seats[static_cast<size_t>(seat)].sessionId = session.id;
    match.seats[static_cast<size_t>(seat)].joined = 1;
    return session;
  }

  // Two players (users made here) in a Running match of the league, both
  // bound; their sessions in out.
  PvpMatch& running(std::vector<Session*>& sessions, int seats = 2) {
    std::vector<int64_t> users;
    for (int k = 0; k < seats; ++k) users.push_back(addUser("player" + std::to_string(++made)).id);
    PvpMatch& match = add(users, MatchStage::Waiting);
    for (int k = 0; k < seats; ++k) sessions.push_back(&bind(match, k));
    matches->startMatch(match, steadyMicros());
    for (Session* s : sessions) s->output.clear();
    return match;
  }

  // Only the frames of one command.
  static std::vector<Reply> framesOf(Session& session, int32_t command) {
    std::vector<Reply> out;
    for (Reply& r : replies(session)) {
      if (r.command == command) out.push_back(std::move(r));
    }
    return out;
  }

  hosting::Matches* matches = nullptr;
  ListenerStub stub;               // registered with the matches
  std::map<int64_t, Json> robots;  // robot profiles by robot id
  std::vector<MissionStep> missions;
  int made = 0;
  std::string knownFault;  // the one invariant fault the test makes on purpose, "" for none
};
