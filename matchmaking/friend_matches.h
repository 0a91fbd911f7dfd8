// Friend matches and room matches: the two-seat matches that one player
// arranges instead of a league search.
//
// - A friend match: a player asks one friend (5800 with "fid"); the friend
//   hears 5805 and accepts (5808) or declines (5806, the asker hears 5807);
//   the asker may withdraw (5801, the friend hears 5809). The ask carries
//   the game options (plain members or a custom rules object) and a gold
//   stake that each player pays as the match entry. The accept charges both
//   and sends 5804 with each player's ticket.
// - A team game: the same ask without a friend is open to the asker's team;
//   the first member who accepts plays it.
// - A room match: a player room's owner starts a match against its guest by
//   the room's rules (startRoomMatch; both hear 9111).
//
// This object owns the open asks: at most one per asker (a new ask replaces
// the old one, whoever it went to, and the old friend is not told); no time
// limit. An ask ends when withdrawn, declined, accepted, refused at the
// accept (friend asks whose asker is gone or a player busy), or when the
// asker's or the friend's last player connection closes or account goes.
//
// The rule that keeps it correct: an answer names the asker, and only the
// stored ask decides who may answer it (the friend it was made to, or a
// member of the asker's team for a team game).
//
// Joins: commands 5800 and 5808 (refused below the minimum client version,
// then behind "social"), 5801 and 5806 (behind "social"), a disconnect
// hook and the account removal (both withdraw the user's asks).
#pragma once

#include <cstdint>
#include <map>

#include "foundation/json.h"

class Accounts;
class Database;
class Server;
struct Message;
struct MatchOrder;
struct PvpMatch;
struct Session;

namespace hosting {
class Matches;
}
namespace social {
class Friends;
}
namespace teams {
class Teams;
}

namespace matchmaking {

class SearchQueue;

// Commands.
constexpr int32_t kCmdFriendMatchAsk = 5800;
constexpr int32_t kCmdFriendMatchCancel = 5801;
constexpr int32_t kCmdFriendMatchDecline = 5806;
constexpr int32_t kCmdFriendMatchAccept = 5808;
// Messages: the match is made (5804), an ask (5805), declined or the friend
// gone (5807), withdrawn or the asker gone (5809), a room match (9111).
constexpr int32_t kCmdFriendMatchMade = 5804;
constexpr int32_t kCmdFriendMatchAsked = 5805;
constexpr int32_t kCmdFriendMatchDeclined = 5807;
constexpr int32_t kCmdFriendMatchWithdrawn = 5809;
constexpr int32_t kCmdRoomMatchMade = 9111;

// Mode codes of a friendly match (its league): 0 normal, 6 no power-ups, 7
// fireball, 9 no power-ups (plain asks only), 10 random power, 20 bomb.
constexpr int64_t kModeNormal = 0;
constexpr int64_t kModeNoPowers = 6;
constexpr int64_t kModeFireball = 7;
constexpr int64_t kModePlainNoPowers = 9;
constexpr int64_t kModeRandomPower = 10;
constexpr int64_t kModeBomb = 20;

// The game options of a plain ask, members in order: "time" (45-240, 90),
// "matches" (1-10, 1), "ball" (1-5, 1), "goalarea" (0.5-1.5 as a double,
// 1.0), "stadium" (1-2, 1), "leagueID" (a mode code 6, 7, 9, 10 or 20, else
// 0), "goldValue" (below 0 gives 0). A number member takes a JSON integer or
// double (cut to a whole number, but "goalarea"); anything else the default.
Json friendGameOptions(const Json& ask);
// The game options of normalized custom rules and a stake: "leagueID" from
// "mode" ("fireball" 7, "randomPower" 10, "noPowers" 6, "bomb" 20, else 0),
// "time", "matches", "ball", "goalarea", "stadium" from the rules, and
// "goldValue" (below 0 gives 0).
Json friendMatchRules(const Json& rules, int64_t goldValue);
// Sets the power-up flags of a friendly or room match by its mode code:
// random power for 10; no power-ups for 6, 9 and 10, else when the match
// plays by custom rules whose "powerSlots" (default 3) is 0.
void setFriendlyPowers(MatchOrder& order, int64_t mode);
// The server address object of the join messages: {"ip": "", "port": the
// game port as decimal text}.
Json joinServerJson(const Server& server);

struct FriendMatchAsk {
  int64_t friendId = 0;        // the asked friend; 0 for a team game
  Json options{Json::Object};  // the game options of the match
  Json rules{Json::Object};    // the ask's custom rules (normalized), or {}
};

class FriendMatches {
 public:
  FriendMatches(Server& server, Accounts& accounts, hosting::Matches& matches, SearchQueue& queue,
                const social::Friends& friends, const teams::Teams& teams);
  FriendMatches(const FriendMatches&) = delete;
  FriendMatches& operator=(const FriendMatches&) = delete;

  // The open asks, by asker.
  const std::map<int64_t, FriendMatchAsk>& asks() const { return asks_; }

  // Command 5800 {"fid", "goldValue", and "rules" or the plain options}.
  void handleFriendMatchAsk(Session& session, const Message& message);
  // Command 5801: withdraws the session user's ask.
  void handleFriendMatchCancel(Session& session);
  // Command 5806 {"userid": the asker}: declines an ask made to the user.
  void handleFriendMatchDecline(Session& session, const Message& message);
  // Command 5808 {"userid": the asker}: accepts the ask, makes the match.
  void handleFriendMatchAccept(Session& session, const Message& message, int64_t nowUs);

  // A room match of the owner (seat 0) against the guest (seat 1) by the
  // room's rules: false, and nothing made, when either is busy; else both
  // hear 9111 and true.
  bool startRoomMatch(int64_t roomId, int64_t ownerId, int64_t guestId, const Json& rules, int64_t nowUs);
  // Drops every ask made by the user (the friend hears 5809) or to it (the
  // asker hears 5807).
  void cancelFriendMatchAsks(int64_t userId);

 private:
  // 5809 to the friend's live connection (a team game tells nobody).
  void tellWithdrawn(int64_t askerId, int64_t friendId);
  // 5804 to a seat's live connection.
  void sendMatchMade(const PvpMatch& match, int seat);

  Server& server_;
  Accounts& accounts_;
  Database& database_;
  hosting::Matches& matches_;
  SearchQueue& queue_;
  const social::Friends& friends_;
  const teams::Teams& teams_;
  std::map<int64_t, FriendMatchAsk> asks_;  // by asker user id
};

}  // namespace matchmaking
