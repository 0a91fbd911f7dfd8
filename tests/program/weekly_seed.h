// The store text the weekly-job tests import: accounts 1..accounts, each
// with i points, a login an hour ago and its record of the closed season,
// and teams of teamSize members (ids in team order, the first the captain)
// with their figures of the closed week.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/clock.h"

struct WeeklySeed {
  int64_t season = 0;  // the current season and week: the seed's records are of the ones before
  int64_t week = 0;
  int64_t accounts = 0;
  int64_t teamSize = 10;
  int64_t gold = -1;  // every account's gold, -1 = none written
  std::function<int64_t(int64_t account)> seasonWins;
  std::function<int64_t(int64_t team)> teamPoints;
  std::function<int64_t(int64_t team)> teamGold;
};

inline std::string weeklySeedText(const WeeklySeed& s) {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  std::string users;
  for (int64_t i = 1; i <= s.accounts; ++i) {
    users += (i > 1 ? "," : "");
    users += R"({"id":)" + std::to_string(i) + R"(,"username":"p)" + std::to_string(i) +
             R"(","password":"pw","country":"TR",)";
    if (s.gold >= 0) users += R"("gold":)" + std::to_string(s.gold) + ",";
    users += R"("points":)" + std::to_string(i) + R"(,"lastLoginAt":)" + recent + R"(,"createdAt":)" + recent +
             R"(,"state":{"seasonRecord":{"season":)" + std::to_string(s.season - 1) + R"(,"win":)" +
             std::to_string(s.seasonWins(i)) + "}}}";
  }
  const int64_t teamCount = s.accounts / s.teamSize;
  std::string teams;
  for (int64_t t = 1; t <= teamCount; ++t) {
    std::string members;
    for (int64_t m = 0; m < s.teamSize; ++m) {
      members += (m > 0 ? "," : "");
      members += R"({"id":)" + std::to_string((t - 1) * s.teamSize + m + 1) + R"(,"role":")" +
                 (m == 0 ? "captain" : "member") + R"(","since":1})";
    }
    teams += (t > 1 ? "," : "");
    teams += "\"" + std::to_string(t) + R"(":{"id":)" + std::to_string(t) + R"(,"name":"team)" + std::to_string(t) +
             R"(","members":[)" + members + R"(],"league":{"week":)" + std::to_string(s.week - 1) + R"(,"points":)" +
             std::to_string(s.teamPoints(t)) + R"(,"win":1,"lose":0,"gold":)" + std::to_string(s.teamGold(t)) + "}}";
  }
  return R"({"meta":{"season":)" + std::to_string(s.season - 1) + R"(,"teamWeek":)" + std::to_string(s.week - 1) +
         R"(,"teamSeasonBase":)" + std::to_string(s.week - 3) + R"(,"nextTeamId":)" + std::to_string(teamCount + 1) +
         R"(,"teams":{)" + teams + R"(}},"users":[)" + users + "]}";
}
