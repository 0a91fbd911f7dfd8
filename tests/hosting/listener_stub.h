// A match listener for the tests of match hosting: each operation a test
// sets answers as it says; an unset one keeps the listener's default (the
// answer of a world without that feature).
#pragma once

#include <cstdint>
#include <functional>

#include "hosting/match_listener.h"

struct ListenerStub : hosting::MatchListener {
  std::function<int(int64_t leagueId)> queued;
  std::function<const Json*(int64_t robotId)> robot;
  std::function<void(const PvpMatch& match, bool locked)> lobbyState;

  int queuedSearches(int64_t leagueId) const override { return queued ? queued(leagueId) : 0; }
  const Json* findRobotProfile(int64_t robotId) const override { return robot ? robot(robotId) : nullptr; }
  void lobbyStateChanged(const PvpMatch& match, bool locked) override {
    if (lobbyState) lobbyState(match, locked);
  }
};
