// The team store: every team is a plain JSON object, and all teams together
// are one object kept in the account store's meta values, so they are saved
// with the accounts, in the same transaction. "teams" is a value the account
// store keeps in rows (kRowMetaKeys, accounts/database.h): each team is a row
// of its own, so a save after a change writes the changed teams only.
//
//   meta "teams"       object: team id in decimal -> Team; members in
//                      creation order
//   meta "nextTeamId"  integer: the id the next team gets (absent, 0 or
//                      below counts as 1); it only grows, so a deleted
//                      team's id is never handed out again
//
// Team (keys in the order a new team has them; features add theirs after):
//   "id" integer (equals its key), "name" string, "description" string,
//   "icon" integer 1-57, "type" "public" or "private", "minSupporter"
//   integer, "createdAt" Unix seconds, "members" [TeamMember] in joining
//   order, "awaiting" [user id] applicants of a private team, "invites"
//   [{"id": user id, "by": inviter's name}] oldest first, "bans" {user id in
//   decimal: Unix seconds until which that user may not apply}, "chat" (the
//   team chat, see team_chat.h), "bags" and "league" (weekly objects).
// TeamMember: "id" user id, "role" "captain", "assistant" or "member",
//   "since" Unix seconds of joining, "war" bool (absent = false): may play
//   team matches.
//
// A value that is missing or of another kind reads as its default ("icon" 1,
// "minSupporter" 0, "name" and "role" empty); nothing here fails on it.
//
// The rule that keeps it saved: code that changes a team changes the JSON in
// place and then calls changed() with the team, which flags that team's row
// (Database::metaMemberChanged); the next once-a-second save writes the
// flagged teams whose text changed. "nextTeamId" is a meta value of its own
// (Database::metaDirty, set by addTeam).
//
// An index from user to team, kept here, answers findMember without walking
// every team: members join and leave through noteJoined and noteLeft
// (Teams::addMember and Teams::removeMember), and the index is built anew
// from the JSON at the first lookup after the set of teams changed (addTeam,
// removeTeam, a load, a test that wrote teams by hand). A hit is checked
// against its team's members, so a stale entry costs a rebuild, never a
// wrong answer. References into "teams" stay valid until "teams" next
// changes; none is kept beyond one handler call but under a TeamSetMark
// that tells when it must go. Main thread only.
#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Database;
struct Settings;

namespace teams {

// One team, and one entry of its "members" (see above).
using Team = Json;
using TeamMember = Json;

// The longest team name and description, in bytes.
constexpr size_t kMaxTeamNameBytes = 40;
constexpr size_t kMaxDescriptionBytes = 200;
// Open invitations a team keeps; the oldest go beyond it.
constexpr size_t kMaxInvites = 100;
// Team pictures are numbered 1 to kIconCount.
constexpr int64_t kIconCount = 57;

// The meta value "teams"; a missing value or one that is not an object is
// first replaced by an empty object.
Json& all(Database& database);
// The team stored under the decimal text of the id, or null. Read from an
// index of the places of the teams in "teams" (kept by addTeam, built anew
// after removeTeam or when the set of teams changed otherwise), checked
// against the key it finds: a search, not a walk.
Team* find(Database& database, int64_t teamId);
// The ids of the teams whose "invites" name the user, each once, in no
// particular order. Read from an index of the invitations: built from
// every team at its first lookup and whenever the set of teams changed
// otherwise than by addTeam and removeTeam, and kept from then on by
// changed() (the teams flagged are read again at the next lookup) and
// removeTeam. So every change of "invites" is followed by changed(), as
// the saving rule asks anyway.
std::vector<int64_t> invitingTeams(Database& database, int64_t userId);
// The ids of the teams whose "invites" or "awaiting" name the user, each
// once, in no particular order: read from the same index, which holds
// both lists (so every change of "awaiting" is followed by changed() too).
std::vector<int64_t> requestingTeams(Database& database, int64_t userId);
// The first team, in creation order, with a member whose "id" is the user
// id; null when the user is in no team. The member goes to *member when
// asked for (left unchanged when there is no team).
Team* findMember(Database& database, int64_t userId, TeamMember** member = nullptr);
// The same lookup without the member.
Team* ofUser(Database& database, int64_t userId);
// The index's part of a member joining or leaving a team (the caller
// changes the team's "members").
void noteJoined(Database& database, int64_t userId, int64_t teamId);
void noteLeft(Database& database, int64_t userId);

// A new team under the next id: {"id": id} entered last in "teams", for the
// caller to fill in the order of the keys above; "nextTeamId" becomes id + 1
// and the change is flagged for saving.
Team& addTeam(Database& database);
// Removes the team (its chat with it); its id stays used. False when there
// is no such team. Flagged for saving (its row is deleted).
bool removeTeam(Database& database, int64_t teamId);
// Flags the team for the next save, which writes its row (by its "id").
void changed(Database& database, const Team& team);

// What tells the set of teams from the one seen before: the "teams" object,
// its number of teams, where its first and last member lie (as the place
// index tells a "teams" replaced, edited by hand, or moved to new storage as
// it grew), and the count of teams that addTeam
// and removeTeam added and removed. Pointers to teams taken under one mark
// stay valid while the mark is the same: a team removed, or one added in
// its stead (which may take the removed one's memory), changes the count.
struct TeamSetMark {
  const Json* teams = nullptr;
  size_t teamCount = 0;
  const Json::Member* front = nullptr;
  const Json::Member* back = nullptr;
  uint64_t addedAndRemoved = 0;
  bool operator==(const TeamSetMark&) const = default;
};
TeamSetMark teamSetMark(Database& database);

// Lists of ids ("awaiting", "invites", "members"): an object element matches
// by its "id", any other element by its own value (each read as an integer,
// default 0). A value that is not an array has no elements.
bool hasId(const Json& list, int64_t id);
// Removes every matching element; the others keep their order.
void removeId(Json& list, int64_t id);
// False for null; true for the roles "captain" and "assistant".
bool isCaptainOrAssistant(const TeamMember* member);
// Whether the team's ban of the user still runs at nowSec: never while
// kickBanHours is 0.
bool isBanned(const Settings& settings, const Team& team, int64_t userId, int64_t nowSec = nowSeconds());

// Settings of the team feature, read at every call.
// server.teamMatch (the shared null value when absent).
const Json& matchSettings(const Settings& settings);
// server.teamKickBanHours, default 0, never below 0.
int64_t kickBanHours(const Settings& settings);
// game.clanMemberCountMax, default 36, never below 2.
int64_t memberMax(const Settings& settings);
// Seconds until team matches may be played: 0 unless server.teamMatch
// .weekendOnly; then the seconds until Saturday 00:00 UTC of the current
// week, 0 from then to the week's end.
int64_t secondsToMatchWindow(const Settings& settings, int64_t nowSec = nowSeconds());

// The summed supporters of the team's members (members without an account
// add nothing), saturated at the 64-bit limit. Reads the account summaries,
// so ranking every team builds no account record.
int64_t supporters(Database& database, const Team& team);
// The team week every weekly team object is stamped with: week w begins on
// Monday 00:00 UTC, at w * 604,800 - 259,200 Unix seconds.
int64_t week(int64_t nowSec = nowSeconds());
// The Unix second at which team week w begins (Monday 00:00 UTC).
int64_t weekStart(int64_t w);
// Listing order of rows that carry "role" and "supporters": captain, then
// assistants, then everyone else; within a role more supporters first.
// True when a comes before b (a strict weak order).
bool memberOrder(const Json& a, const Json& b);

}  // namespace teams
