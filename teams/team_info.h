// How a team is shown to players: its rank among all teams by fans, the team
// info object of the team page, the search and the suggestion lists, and the
// player rows of a team page.
//
// Team info object, keys in this order:
//   "clanid", "name", "description", "icon" (default 1), "total_supporter"
//   (the members' fans), "rank", "min_supporter", "member_approved" (entries
//   of "members"), "member_max", "member_awaiting", "type" (default
//   "public"), "chat_ip" and "chat_port" (always ""), "warsRemainingTime"
//   (seconds until team matches open, 0 while open), and "matchLeftCount"
//   (the viewer's team matches left) only when a viewer is given.
// Player row, keys in this order:
//   "username", "userid", "supporters", "role", "war", "type" (the worn
//   items, copied), "multibagstep" (what the player added to the open bag of
//   the week), "multibaglimit" (the open bag's "userMax", default 10).
//
// The rank is worked out at every request, never stored: the 1-based place
// in rankedBySupporters, most fans first, creation order among equals. The
// team is only read, except that reading its bags in a new week resets them
// (bags.h). A member or applicant without an account has no row. Main
// thread only.
#pragma once

#include "foundation/json.h"
#include "teams/store.h"

#include <cstdint>
#include <string>
#include <vector>

class Database;
struct Settings;
struct User;

namespace teams {

// Every team, most fans first; equal sums keep creation order. Pointers into
// "teams", valid until "teams" next changes.
std::vector<Team*> rankedBySupporters(Database& database);
// The 1-based place of the team in the ranking, 0 when it is not there.
int64_t rankIn(const std::vector<Team*>& ranking, const Team* team);

// The team info object with the rank; with a viewer it carries his team
// matches left.
Json infoJson(Database& database, const Settings& settings, const Team& team, int64_t rank, User* viewer,
              int64_t nowSec);
// The row of the account in the team with that role and war flag; null
// when there is no such account.
Json playerEntry(Database& database, const Settings& settings, Team& team, int64_t userId, const std::string& role,
                 bool war, int64_t nowSec);
// The rows of the team's members: the captain, then the assistants, then
// the others, each group by fans, most first (equal ones in joining order).
Json memberList(Database& database, const Settings& settings, Team& team, int64_t nowSec);
// The rows of the team's applicants, in order of application.
Json awaitingList(Database& database, const Settings& settings, Team& team, int64_t nowSec);

}  // namespace teams
