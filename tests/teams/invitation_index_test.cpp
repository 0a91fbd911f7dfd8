// The index of invitations and applications by user (teams::invitingTeams,
// teams::requestingTeams) against a plain walk over every team's "invites"
// and "awaiting", after each of a long run of changes made through the
// team commands and the admin panel: invitations sent, answered by
// joining, withdrawn, cut to the newest hundred, applications made,
// approved, refused and withdrawn, members leaving (the last one deletes
// the team), teams deleted by an operator, accounts deleted, teams
// founded. The suggestion list's invitations and the invitation count of a
// player in no team are held to the same walk.
#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

using teamtest::kNowMs;
using teamtest::TeamWorld;

namespace {

constexpr int kPlayers = 40;
constexpr int kSteps = 600;

std::vector<int64_t> sorted(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The ids of the teams whose invitations (with applications, or his
// applications) name the user, in order: every team looked at.
std::vector<int64_t> walkedTeams(Database& database, int64_t userId, bool applications) {
  std::vector<int64_t> out;
  for (const auto& [key, team] : teams::all(database).members)
    if (teams::hasId(team.get("invites"), userId) || (applications && teams::hasId(team.get("awaiting"), userId)))
      out.push_back(team.get("id").asInt(0));
  return sorted(std::move(out));
}

// A tiny generator of its own, so that every run takes the same steps.
struct Steps {
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  uint32_t next(uint32_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33) % below;
  }
};

struct InviteWorld : TeamWorld {
  void make() {
    build();
    for (int i = 0; i < kPlayers; ++i) user(player(i));
    found();
    found();
  }
  static std::string player(int i) { return "p" + std::to_string(i); }

  // A new team with a captain of its own, private every other time.
  void found() {
    const std::string captain = "c" + std::to_string(founded++);
    const int64_t team = teamtest::seedTeam(database, "T" + captain, {{id(captain), "captain"}});
    if (founded % 2 == 0) this->team(team)["type"] = "private";
  }

  std::vector<int64_t> teamIds() {
    std::vector<int64_t> ids;
    for (const auto& [key, team] : teams::all(database).members) ids.push_back(team.get("id").asInt(0));
    return ids;
  }
  std::string memberOf(int64_t teamId, size_t at) {
    const Json& members = team(teamId).get("members");
    return nameOf(members.items[at % members.size()].get("id").asInt(0));
  }

  // Every account of the world, deleted ones left out.
  std::vector<int64_t> userIds() {
    std::vector<int64_t> ids;
    database.forEachAccount([&](const AccountSummary& account) { ids.push_back(account.id()); });
    return ids;
  }

  int founded = 0;
};

// Every user's inviting teams, and the teams holding his invitations or
// applications, by the index and by the walk.
void expectIndexMatchesWalk(InviteWorld& w, const std::string& step) {
  for (const int64_t userId : w.userIds()) {
    ASSERT_EQ(sorted(teams::invitingTeams(w.database, userId)), walkedTeams(w.database, userId, false))
        << step << ", user " << userId;
    ASSERT_EQ(sorted(teams::requestingTeams(w.database, userId)), walkedTeams(w.database, userId, true))
        << step << ", user " << userId << " (requests)";
    // Joining took his requests out of every team (found by the index).
    if (teams::ofUser(w.database, userId) != nullptr) {
      ASSERT_EQ(walkedTeams(w.database, userId, true), std::vector<int64_t>{})
          << step << ", user " << userId << " in a team";
    }
  }
}

TEST(InvitationIndex, KeepsWithEveryChangeOfTheTeams) {
  InviteWorld w;
  w.make();
  expectIndexMatchesWalk(w, "start");
  Steps steps;
  std::vector<int64_t> deleted;
  for (int step = 0; step < kSteps; ++step) {
    const std::vector<int64_t> ids = w.teamIds();
    if (ids.size() < 3) w.found();
    const int64_t teamId = w.teamIds()[steps.next(static_cast<uint32_t>(w.teamIds().size()))];
    const std::string player = InviteWorld::player(static_cast<int>(steps.next(kPlayers)));
    if (w.database.findByName(player) == nullptr) continue;  // deleted
    const uint32_t kind = steps.next(100);
    std::string what;
    if (kind < 45) {
      what = "invite";
      w.act(w.memberOf(teamId, 0), "invite", player, teamId);
    } else if (kind < 60) {
      what = "apply";  // joins a public team or a private one that invited him: his other requests go
      w.act(player, "apply", player, teamId);
      // A third of the applications are answered at once by the captain:
      // approved (he joins, his other requests go) or refused.
      if (kind >= 55 && teams::hasId(w.team(teamId).get("awaiting"), w.id(player))) {
        what = kind % 2 == 0 ? "apply, approved" : "apply, refused";
        w.act(w.memberOf(teamId, 0), kind % 2 == 0 ? "approved" : "remove", player, teamId);
      }
    } else if (kind < 72) {
      what = "withdraw or leave";  // of another team: withdraws; of his own: leaves
      w.act(player, "remove", player, teamId);
    } else if (kind < 82) {
      what = "member leaves";  // the last member leaving deletes the team
      w.act(w.memberOf(teamId, steps.next(8)), "remove", w.memberOf(teamId, steps.next(8)), teamId);
    } else if (kind < 88) {
      what = "operator deletes the team";
      EXPECT_EQ(w.teams().adminDelete(teamId), "");
    } else if (kind < 90) {
      what = "account deleted";
      w.accounts().deleteAccount(w.id(player));
    } else if (kind < 95) {
      what = "invitation the newest hundred push out";
      for (int i = 0; i < 101; ++i) w.user("filler" + std::to_string(i));
      for (int i = 0; i < 101; ++i) w.act(w.memberOf(teamId, 0), "invite", "filler" + std::to_string(i), teamId);
    } else {
      what = "team founded";
      w.found();
    }
    expectIndexMatchesWalk(w, "step " + std::to_string(step) + " " + what);
    if (HasFatalFailure()) return;
  }
}

TEST(InvitationIndex, SuggestionsAndTheCountReadTheIndex) {
  InviteWorld w;
  w.make();
  Steps steps;
  for (int step = 0; step < 200; ++step) {
    const std::vector<int64_t> ids = w.teamIds();
    const int64_t teamId = ids[steps.next(static_cast<uint32_t>(ids.size()))];
    const std::string player = InviteWorld::player(static_cast<int>(steps.next(kPlayers)));
    if (steps.next(4) == 0)
      w.act(player, "remove", player, teamId);
    else
      w.act(w.memberOf(teamId, 0), "invite", player, teamId);
    if (step % 20 != 19) continue;
    for (int i = 0; i < kPlayers; ++i) {
      const std::string name = InviteWorld::player(i);
      const int64_t userId = w.id(name);
      SCOPED_TRACE("step " + std::to_string(step) + " " + name);
      // The invitations of the suggestion list: one per team that invited
      // him, with its inviter, in rank order.
      const Json lists = w.teams()
                             .search(w.session(name), w.user(name), parsed(R"({"listtype":"suggestion"})"), kNowMs)
                             .get("result")
                             .get("list");
      std::set<std::pair<int64_t, std::string>> listed;
      int64_t lastRank = 0;
      for (const Json& entry : lists.get("invited").items) {
        listed.insert({entry.get("clanid").asInt(0), entry.get("invitor_user").asString("")});
        EXPECT_GT(entry.get("rank").asInt(0), lastRank);
        lastRank = entry.get("rank").asInt(0);
      }
      std::set<std::pair<int64_t, std::string>> walked;
      for (const auto& [key, team] : teams::all(w.database).members)
        for (const Json& invite : team.get("invites").items)
          if (invite.get("id").asInt(0) == userId)
            walked.insert({team.get("id").asInt(0), invite.get("by").asString("")});
      EXPECT_EQ(listed, walked);
      EXPECT_EQ(lists.get("invited").size(), walked.size());
      // The team page of a player in no team counts them.
      if (teams::ofUser(w.database, userId) == nullptr) {
        const Json page = w.teams().page(w.session(name), w.user(name), Json(Json::Object), kNowMs);
        EXPECT_EQ(page.get("result").get("invite_count").asInt(-1), static_cast<int64_t>(walked.size()));
      }
    }
  }
}

// A team looked up by id after others were founded and deleted, and one
// entered by hand into the store: the place index answers as a walk would.
TEST(TeamPlaces, FindAnswersAsTheStoreHoldsIt) {
  InviteWorld w;
  w.make();
  const std::vector<int64_t> before = w.teamIds();
  for (const int64_t id : before) ASSERT_NE(teams::find(w.database, id), nullptr);
  EXPECT_TRUE(teams::removeTeam(w.database, before[1]));
  EXPECT_EQ(teams::find(w.database, before[1]), nullptr);
  EXPECT_FALSE(teams::removeTeam(w.database, before[1]));
  w.found();
  Json& teams = teams::all(w.database);
  teams["777"] = teamtest::teamJson(777, "by hand", {{w.id("p1"), "captain"}});
  for (const auto& [key, team] : teams.members) {
    const teams::Team* found = teams::find(w.database, team.get("id").asInt(0));
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found, &team) << key;
  }
  EXPECT_EQ(teams::find(w.database, 778), nullptr);
  teams.erase("777");
  EXPECT_EQ(teams::find(w.database, 777), nullptr);
  // The whole value replaced.
  Json copy = teams;
  teams = Json(Json::Object);
  EXPECT_EQ(teams::find(w.database, before[0]), nullptr);
  teams = std::move(copy);
  EXPECT_EQ(teams::find(w.database, before[0]), &teams.members.front().second);
}

}  // namespace
