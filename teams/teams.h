// Teams: teams kept in the account store's meta data (store.h), the team
// services other features ask, membership and the founding and editing of
// teams, the weekly team bags and the team chest (bags.h), the team chat
// with its second connection (team_chat.h), the team page, search and lists
// (team_info.h), and the weekly team league with its team season
// (league.h).
//
// Joins: commands 8001 to 8009, 1001, 1002, 1005 and 1006, all behind
// "team", the last four also on a team-chat connection, a disconnect hook
// (the session's open chat is forgotten), a tick hook (the weekly league
// job), the account removal (removeUser), the team badge of the profile,
// and the team-chat hand-off of the login command. Match hosting, above
// teams, hands command 203 of a team-chat connection to joinChat and
// reports finished matches to recordMatch; the league search of
// matchmaking charges team-league searches through payTeamMatch. Rewards
// (below teams) pays the bags and chests.
//
// The command handlers read the clock once and hand it down, so the tests
// drive the time through the operations they call. Main thread only.
#pragma once

#include "accounts/database.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "teams/league.h"
#include "teams/store.h"
#include "teams/team_chat.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class Accounts;
class Server;
struct Message;
struct Session;
struct User;

namespace social {
class Rewards;
}

namespace teams {

// The weekly close's payment slices: at most this many accounts and this
// much steady time each, so that a slice and the save after it stay at a
// few milliseconds. The time bounds the slice; the count bounds the save,
// which writes each paid account's whole text (about 1.6 KB, 10 us a row
// in SQLite on an idle machine and two or three times that on a loaded
// one): a slice of built records pays 200 accounts well within its time,
// and their save then took up to 6 ms.
constexpr size_t kCloseSliceAccounts = 100;
constexpr int64_t kCloseSliceUs = 2000;
// The save after a slice writes every payout of it (a job's marks, of which
// a marked save writes kMarkedSaveAccounts): the last slice's save, which
// drops the stored close, then holds the last payouts too.
static_assert(kCloseSliceAccounts <= kMarkedSaveAccounts);
// The orders of teams that lists and pages read (the fan ranking, the live
// league table) are taken again at most this often, or when the set of
// teams changed: taking them reads every member of every team, so it is
// done in slices over passes while the last orders answer.
constexpr int64_t kTeamOrderMs = 1000;
// A slice of the walk that takes them, per pass.
constexpr int64_t kOrderSliceUs = 2000;

class Teams {
 public:
  Teams(Server& server, Accounts& accounts, social::Rewards& rewards);
  Teams(const Teams&) = delete;
  Teams& operator=(const Teams&) = delete;

  // The team chat: its history, open chats and commands.
  TeamChat chat;

  // The badge shown wherever a player is shown: {"hasclan": false} for a
  // user without a team; with a team "hasclan" true and the team's "clanid",
  // "name" and "icon" (default 1), in this order (services.cpp).
  Json badge(int64_t userId) const;
  // A badge for the robot opponent of the user: a random team other than the
  // user's own, or, when there is none, "clanid" 0, a random name of
  // server.robotTeamNames ("Team" when it lists none) and a random icon from
  // 1 to 57 (services.cpp).
  Json robotBadge(int64_t userId) const;
  // The team of a has an open invitation for b (services.cpp).
  bool isInvited(int64_t a, int64_t b) const;
  // a is in a team and b is in the same one; a user with himself when he
  // is in a team (services.cpp).
  bool sameTeam(int64_t a, int64_t b) const;
  // The team league room, the "server" member "teamMatchRoom" of the current
  // settings, or the shared null value when it is absent; valid until the
  // next reload (match_room.cpp).
  const Json& matchRoom() const;

  // Membership (membership.cpp). Each change flags the teams for saving;
  // nowMs stamps the system lines of the team chat and, in seconds, a new
  // member's "since".
  //
  // Adds the user to the team with the role; his applications and
  // invitations everywhere go; every role but "captain" is announced (line
  // kind 1).
  void addMember(Team& team, const User& user, const std::string& role, int64_t nowMs);
  // Removes the user from the team's members, announced by the line of the
  // kind (kLeftInfo, kRemovedInfo). A captain gets a successor (line kind 6):
  // the assistant, else the member, with most fans, the earliest among
  // equals. The last member's team is deleted without a line (team is then
  // gone). Nothing happens when the user is not a member.
  void removeMember(Team& team, const User& user, int32_t infoKind, int64_t nowMs);
  // The same for a member that may have no account any more (user null):
  // no line announces him, his successor is chosen all the same.
  void removeMember(Team& team, int64_t userId, const User* user, int32_t infoKind, int64_t nowMs);
  // An account about to be deleted: leaves its team (line kind 2) and every
  // team's applicants and invitations.
  void removeUser(const User& user, int64_t nowMs);

  // The team commands of the user, each giving its reply.
  // 8001 {"action", "userid2", "clanid", "war"}: joining, leaving and
  // running a team (membership.cpp).
  Json membership(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8002: "clanid" above 0 edits that team (officers; description, icon,
  // type, required fans, never the name); otherwise founds a team for
  // game.clanCreateDiamond diamonds with the user as captain (creation.cpp).
  Json createOrEdit(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8006 {"reqtype"}: "getmultireward" pays one finished bag of the week
  // ("bag" its number), "chestreward" the whole team chest; "No reward."
  // when nothing is paid (chest.cpp).
  Json collectReward(const Session& session, User& user, const Json& request, int64_t nowMs);

  // The admin panel's view and changes of the teams (admin.cpp). Each change
  // is logged as "admin panel: ..." and flagged for saving; nowMs stamps the
  // system lines it posts.
  //
  // Every team, most fans first (creation order among equals), each with its
  // members in listing order (memberOrder; a tie keeps the stored order):
  // {"teams": [...], "memberMax"}. A member without an account is "?" with
  // 0 fans, never online.
  Json adminList();
  // The same in pieces, for a list sent as it is made: the team ids in the
  // list's order, one team's entry with its rank (null when the team is
  // gone), and "memberMax".
  std::vector<int64_t> adminOrder();
  // With `online` (the ids of the players online) a member's "online" is
  // read from it instead of the sessions.
  Json adminEntry(int64_t teamId, int64_t rank, const std::unordered_set<int64_t>* online = nullptr) const;
  int64_t adminMemberMax() const;
  // Sets the team's "name", "description", "type" and "minSupporter" from
  // the members of changes, all or nothing; the Turkish error text, or empty
  // when done.
  std::string adminEdit(int64_t teamId, const Json& changes);
  // "remove", "captain", "assistant" or "member" for the team's member; the
  // Turkish error text, or empty (also when the action changed nothing).
  std::string adminMember(int64_t teamId, int64_t userId, const std::string& action, int64_t nowMs);
  // Deletes the team without a line; the members' accounts stay untouched.
  std::string adminDelete(int64_t teamId);

  // The team league (team_matches.cpp), for the features above teams.
  //
  // The league search asks it before it queues a search in the team
  // league: true when the user paid the entry (game.diamondToPlayMatch
  // diamonds) and may search. False, with nothing changed, while team
  // matches are closed (weekdays under server.teamMatch.weekendOnly), for a
  // user in no team, one the captain has not chosen ("war"), one without
  // team matches left this week, or without the diamonds. The match is
  // counted only when it ends (recordMatch).
  bool payTeamMatch(User& user, int64_t nowSec = nowSeconds());
  // The match end reports each human player whose result counts, after his
  // rewards are settled and the goals added to his counters. A user in no
  // team changes nothing. A match of the team league counts in the user's
  // week ("played"; a win "win", "points", "gold"; a loss "lose") and in
  // his team's week (a win its points, a win and its gold; a loss a loss;
  // a draw nothing); a match of any league advances the team's bag
  // (bags.h), last. Flags the user and the teams for saving.
  void recordMatch(User& user, const TeamMatchResult& result, int64_t nowSec = nowSeconds());

  // 8003: a team's page in one of four shapes: a team by "clanid"; the own
  // team's applicants ({"status": "awaiting"}); the own team with its bags
  // and the user's chest; or, for a user in no team, his invitation count
  // (page.cpp).
  Json page(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8004: teams by name ("term", the 50 best-ranked that hold it), the
  // suggestions with the user's invitations ("listtype": "suggestion"), or
  // a page of 20 of all teams by fans ("paged", or the page of "clanid")
  // (lists.cpp).
  Json search(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8007 {"action"}: "calltoteam" posts the user's "text" to the team chat
  // once per cooldown and answers the seconds until the next call;
  // "morematch" buys this week's pack of extra matches (team_matches.cpp).
  Json teamCall(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8008: the team season, the user's team in the live table, his team
  // matches, the prices and the live top five (season.cpp).
  Json season(const Session& session, User& user, const Json& request, int64_t nowMs);
  // 8009 {"listtype"}: "matchesreport" the week of each member of the
  // user's team; "top5old" (and "top5" before team matches open) last
  // week's five best; "all" a page of the live table; anything else its
  // first five (lists.cpp).
  Json lists(const Session& session, User& user, const Json& request, int64_t nowMs);

  // Command 100 carrying "userid" and no "username": the game's second
  // connection for its team chat, bound to the player's account by the user
  // id alone. When a live player session of that user (other than this one)
  // has the same address text as this session, and that text is not "?",
  // the session takes the user id and becomes a team-chat session; answers
  // {"status":"ok","result":{}} under 100. Otherwise answers "not logged in"
  // under 100 and lets the session close (chat_session.cpp).
  void attachChatSession(Session& session, const Json& payload);
  // Command 203 on a team-chat connection: opens the team's chat (see
  // TeamChat::joinChat).
  void joinChat(Session& session, const Message& message);

 private:
  struct MembershipCall;
  // The actions of command 8001 (membership.cpp).
  Json apply(MembershipCall& call);
  Json leave(MembershipCall& call);
  Json approve(MembershipCall& call);
  Json removeOther(MembershipCall& call);
  Json setWar(MembershipCall& call);
  Json changeRole(MembershipCall& call, bool upgrade);
  Json invite(MembershipCall& call);
  // 8002's two ways (creation.cpp).
  Json found(const Session& session, User& user, const Json& request, Json edits, int64_t nowMs);
  Json edit(const Session& session, const User& user, int64_t teamId, Json edits);

  // The close's timer: a slice of its start while one runs (nothing is
  // stored until its last), else a slice of payments, then a save of it, in
  // turns. budgetUs: the slice's steady time.
  int64_t payCloseSlice(int64_t nowUs, int64_t budgetUs = kCloseSliceUs);
  // The tick's part: begins a close when the week turned (or payments of a
  // stored one wait) and runs its first slice in the same pass.
  void closeWeek(int64_t nowSec);
  // Works a running start out at once: before a record of the closed week
  // is replaced or its rows are shown.
  void settleCloseStart();

  // The orders of teams that lists and pages read (orders.cpp): the fan
  // ranking and the live league table, as team ids, and as the teams they
  // resolve to in the set of teams of `resolvedIn` (see resolveOrders).
  struct TeamOrders {
    std::vector<int64_t> fans;
    std::vector<int64_t> table;
    int64_t takenMs = 0;          // unix ms the walk that took them began; 0 = never taken
    int64_t week = 0;             // the team week of `table`
    const Json* teams = nullptr;  // the "teams" object they were taken from
    size_t teamCount = 0;         // its teams then
    std::vector<Team*> fanTeams;
    std::vector<Team*> tableTeams;
    TeamSetMark resolvedIn;  // the set of teams they were resolved in; none: not resolved
  };
  // One team as a walk saw it.
  struct OrderEntry {
    int64_t id;
    size_t at;  // its place in store order
    int64_t fans;
    int64_t points;
    int64_t wins;
    Team* team;  // read only while the walk's mark holds
  };
  // A walk taking the orders anew over passes: the team ids in store order
  // at its start, then each team's fans and counters of the week; the
  // orders are sorted from it once it is whole.
  struct OrderWalk {
    bool running = false;
    int64_t startedMs = 0;  // unix ms of its start
    int64_t week = 0;       // the week whose counters it reads
    TeamSetMark mark;       // the set of teams at its start
    std::vector<int64_t> ids;
    size_t next = 0;  // the next of ids to look at
    std::vector<OrderEntry> entries;
  };
  // The fan ranking, or with table the live table of the week of nowMs, as
  // pointers into "teams": a team gone since the orders were taken is left
  // out, a team founded since comes last. Starts a walk when the orders are
  // older than kTeamOrderMs or the set of teams changed, and runs its first
  // slice at once (a small store is whole in it); the first orders of a run
  // are taken whole. sliceUs: the length of that first slice.
  std::vector<Team*> cachedOrder(bool table, int64_t nowMs, int64_t sliceUs = kOrderSliceUs);
  // Walks teams until untilUs (steady); true once the orders are taken.
  bool walkOrders(int64_t untilUs);
  // The walk's timer.
  int64_t orderSlice(int64_t nowUs);
  // Resolves both orders to the teams of the current set and marks it: by
  // the first request after the set of teams changed, or after a walk that
  // saw teams come or go took the orders (one that saw none resolves them
  // with the teams it read), so that the others find them resolved.
  void resolveOrders();
  TeamOrders orders_;
  OrderWalk walk_;
  size_t orderTimer_ = 0;

  Server& server_;
  Accounts& accounts_;
  Database& database_;
  social::Rewards& rewards_;
  size_t closeTimer_ = 0;      // the timer paying a weekly close
  CloseStart closeStart_;      // the start of a close being worked out, if any
  CloseCursor closeCursor_;    // where the payments of the stored close stand
  bool closeSaveDue_ = false;  // the last slice of payments is not saved yet
};

}  // namespace teams
