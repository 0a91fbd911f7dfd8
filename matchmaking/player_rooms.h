// Player rooms: rooms a player opens for one-against-one matches by custom
// rules. The owner names the room, may lock it with a password, chooses who
// may watch its matches and sets the rules; one other player may join as its
// guest. The room counts the wins of both sides, per series and in total,
// for as long as the two stay together, and sends its state (message 9110)
// to both members whenever it changes.
//
// Side 1 is the owner's and side 2 the guest's: a room match seats the owner
// first, so "p1Score" is the owner's side's and "p2Score" the guest's.
//
// Rooms live in memory only; a restart empties the table. Room ids grow from
// 1 and are never reused.
//
// The rule that keeps it correct: a user is in at most one room, found by
// walking the table in ascending id (the first room whose owner or guest is
// the user); a room always has an owner: when the owner leaves the guest
// takes the room, and a room left with nobody closes at once. The password
// reaches the owner only (the guest's and everyone else's copy carries it
// empty, with "locked") and is never logged.
//
// Joins: commands 9101 and 9102 (they lead into a match: refused below the
// minimum client version; the payload of 9102 carries the room's password),
// a disconnect hook (a player whose last player connection closes leaves its
// room), and the account removal (the user leaves its room). The room
// commands themselves are declared only; match hosting reports room results
// through roomScoreAfter and roomMatchEnded (the wiring hands them down).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/json.h"

class Accounts;
class Database;
class Server;
struct Session;
struct User;

namespace social {
class Friends;
}

namespace matchmaking {

// Message: the room state to one member.
constexpr int32_t kCmdRoomState = 9110;
// Longest room name and password, in bytes (cut on a character boundary).
constexpr size_t kRoomNameBytes = 32;
constexpr size_t kRoomPasswordBytes = 16;

struct PlayerRoom {
  int64_t id = 0;
  std::string name;      // at most kRoomNameBytes
  std::string password;  // at most kRoomPasswordBytes; empty = open to anyone
  std::string spectate;  // who may watch its matches: "everyone", "friends" (the owner's) or "nobody"
  int64_t owner = 0;     // user id
  int64_t guest = 0;     // user id, 0 = none
  bool ready = false;    // the guest reported ready
  bool playing = false;  // a room match was started and has not ended
  Json rules;            // the room's rules object (custom rules of a player room)
  std::array<int32_t, 2> seriesWins{0, 0};  // side 1 (owner), side 2 (guest) in the current series
  std::array<int32_t, 2> totalWins{0, 0};   // since the present pair came together
};

class PlayerRooms {
 public:
  PlayerRooms(Server& server, Accounts& accounts, social::Friends& friends);
  PlayerRooms(const PlayerRooms&) = delete;
  PlayerRooms& operator=(const PlayerRooms&) = delete;

  // Every room, by ascending id.
  std::map<int64_t, PlayerRoom>& rooms() { return rooms_; }
  // The room of that id, or null.
  PlayerRoom* findRoom(int64_t roomId);
  // The user's room: the first (ascending id) whose owner or guest it is.
  PlayerRoom* roomOfUser(int64_t userId);

  // Makes a room under the next id with the owner, no guest and the
  // settings (applyRoomSettings), logs "room %lld: opened by user %lld" and
  // puts it into the table. The caller has made the owner leave any room.
  PlayerRoom& openRoom(User& owner, const Json& settings);

  // The user leaves its room: an owner hands the room to the guest (who
  // becomes its owner; a room without guest closes), a guest empties the
  // guest place; the counters start again at 0 and the remaining owner gets
  // the room state. A user in no room is left alone. Logs "room %lld: user
  // %lld left" (and "room %lld: closed").
  void leavePlayerRoom(int64_t userId);
  // The disconnect hook: a logged-in player connection (not a game-app or
  // team-chat one) whose user has no other live player connection leaves
  // its room.
  void onRoomSessionClosed(Session& session);

  // The room state object as viewerId sees it: {"id", "name", "locked",
  // "password" (the owner's copy only; empty for anyone else), "spectate",
  // "owner", "guest" (null without one), "ready", "playing", "rules",
  // "series"}.
  Json roomJson(const PlayerRoom& room, int64_t viewerId) const;
  // {"id" (decimal text), "username", "country", "supporters",
  // "preferences"}; null for id 0; the account gone: the id with empty
  // texts, 0 and {}.
  Json roomPlayerJson(int64_t userId) const;
  // Message 9110 {"room", ["result"]} to the user's live player session;
  // nothing for an offline user. result null: no "result".
  void sendRoomState(int64_t userId, const PlayerRoom& room, const Json& result);
  // Sets all four settings from a request: "name" cut to kRoomNameBytes
  // (empty or blocked by the name filter: byUser's name), "password" cut to
  // kRoomPasswordBytes (absent: none), "spectate" (default "everyone") and
  // the normalised player-room "rules".
  void applyRoomSettings(PlayerRoom& room, const Json& settings, const User& byUser) const;

  // Whether the user may watch a match of the room: true when the room is
  // gone; "nobody" false; "friends" only when both accounts exist and the
  // user is the owner's friend.
  bool canSeeRoom(int64_t roomId, int64_t userId) const;
  // The room's name, "" when no room has the id.
  std::string roomName(int64_t roomId) const;
  // What the room's series and total wins would be after a win of side (1
  // or 2; any other value counts none), side 1 first. False, and the arrays
  // untouched, when the room is gone. Changes nothing.
  bool roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series, std::array<int64_t, 2>& wins) const;
  // A room match ended (side 1 or 2 won, 0 none) or was cancelled (side -1,
  // "Canceled"): ready and playing clear, the winner's series and total
  // count, and both members get the room state with "result" {"won",
  // "p1Score", "p2Score", "type"}. Nothing when the room is gone.
  void roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score, const std::string& type);

 private:
  Server& server_;
  Database& database_;
  social::Friends& friends_;
  std::map<int64_t, PlayerRoom> rooms_;  // by room id
  int64_t nextRoomId_ = 1;
};

}  // namespace matchmaking
