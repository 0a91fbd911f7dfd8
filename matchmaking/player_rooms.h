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
// Commands (every one needs a login; refusals answer in English, or Turkish
// for a "TR" connection):
//   9100  the rooms not playing (none while the switch "playerRooms" is
//         off), the watchable matches, the asker's room id and the switch
//   9101  open a room ("name", "password", "spectate", "rules")
//   9102  join a room ("id", "password")
//   9103  leave one's room
//   9104  the owner re-sets the room (every setting; the series restarts)
//   9105  the guest is ready or not ("ready"); no reply
//   9106  the owner starts the room match once the guest is ready
//   9107  a watcher ticket of a match ("match")
//   9108  a chat line to both members ("text"); no reply
//   9109  one's own room
//   9113  the owner sends the guest away; no reply
// The server sends 9110 (the room state) and 9112 (a chat line).
//
// Guessing a room's password: a connection's attempt within a second of its
// last wrong one is refused as wrong without being compared.
//
// Joins: the commands (9101 and 9102 lead into a match: refused below the
// minimum client version; the payload of 9102 carries the room's password,
// kept out of the log), a disconnect hook (a player whose last player
// connection closes leaves its room), and the account removal (the user
// leaves its room). Match hosting reports room results through
// roomScoreAfter and roomMatchEnded and asks canSeeRoom and roomName (the
// rooms register with the matches as a listener); the room match itself starts through
// startRoomMatch, which the wiring hands in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "foundation/json.h"
#include "hosting/match_listener.h"

class Accounts;
class Database;
struct Message;
class Server;
struct Session;
struct User;

namespace hosting {
class Matches;
}

namespace social {
class Friends;
}

namespace matchmaking {

// Commands and messages of the rooms.
constexpr int32_t kCmdRoomList = 9100;
constexpr int32_t kCmdRoomOpen = 9101;
constexpr int32_t kCmdRoomJoin = 9102;
constexpr int32_t kCmdRoomLeave = 9103;
constexpr int32_t kCmdRoomSettings = 9104;
constexpr int32_t kCmdRoomReady = 9105;
constexpr int32_t kCmdRoomStart = 9106;
constexpr int32_t kCmdRoomWatch = 9107;
constexpr int32_t kCmdRoomChat = 9108;
constexpr int32_t kCmdMyRoom = 9109;
constexpr int32_t kCmdRoomState = 9110;
constexpr int32_t kCmdRoomChatLine = 9112;
constexpr int32_t kCmdRoomKick = 9113;
// Rooms that may exist at once without "server"."playerRooms"."max".
constexpr int64_t kDefaultMaxRooms = 50;
// A room chat line, in bytes (cut on a character boundary), and the time
// before a member's next line is taken (ms).
constexpr size_t kRoomChatBytes = 120;
constexpr int64_t kRoomChatGapMs = 500;
// Time after a wrong room password before the connection's next one is
// compared (ms).
constexpr int64_t kPasswordRetryMs = 1000;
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

class Search;

class PlayerRooms : public hosting::MatchListener {
 public:
  PlayerRooms(Server& server, Accounts& accounts, social::Friends& friends, hosting::Matches& matches, Search& search);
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
  bool canSeeRoom(int64_t roomId, int64_t userId) const override;
  // The room's name, "" when no room has the id.
  std::string roomName(int64_t roomId) const override;
  // What the room's series and total wins would be after a win of side (1
  // or 2; any other value counts none), side 1 first. False, and the arrays
  // untouched, when the room is gone. Changes nothing.
  bool roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series,
                      std::array<int64_t, 2>& wins) const override;
  // The points of a player of a room match: "server"."playerRooms"
  // "winPoints" (default 3) for a win, "drawPoints" (default 1) for a draw,
  // none for a loss; always true.
  bool roomPoints(int32_t outcome, int64_t& points) const override;
  // A room match ended (side 1 or 2 won, 0 none) or was cancelled (side -1,
  // "Canceled"): ready and playing clear, the winner's series and total
  // count, and both members get the room state with "result" {"won",
  // "p1Score", "p2Score", "type"}. Nothing when the room is gone.
  void roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score,
                      const std::string& type) override;

  // Starts the room match of the owner (first seat) and the guest by the
  // rules; false when it cannot (a player in a match or a search, ...). Set
  // by the wiring; without it no room match starts.
  std::function<bool(int64_t roomId, int64_t ownerId, int64_t guestId, const Json& rules)> startRoomMatch;

  // The commands, each after the login guard; nowMs is the unix clock.
  void handleRoomList(Session& session, const User& user);
  void handleRoomOpen(Session& session, const Message& message, User& user);
  void handleRoomJoin(Session& session, const Message& message, User& user, int64_t nowMs);
  void handleRoomSettings(Session& session, const Message& message, const User& user);
  void handleRoomReady(const Message& message, const User& user);
  void handleRoomStart(Session& session, const User& user);
  void handleRoomWatch(Session& session, const Message& message, const User& user);
  void handleRoomChat(const Message& message, const User& user, int64_t nowMs);
  void handleMyRoom(Session& session, const User& user);
  void handleRoomKick(const User& user);
  // One entry of the 9100 list: {"id", "name", "locked", "owner" {"id",
  // "username", "country"}, "players", and the rules' "mode", "time",
  // "timed", "goalLimit", "stadium"}.
  Json roomListEntry(const PlayerRoom& room) const;

 private:
  // Sends the refusal, in the connection's language.
  void refuse(Session& session, int32_t command, const char* english, const char* turkish);
  // Replies {"room": the state as the user sees it}.
  void replyRoom(Session& session, int32_t command, const PlayerRoom* room, int64_t userId);

  Server& server_;
  Database& database_;
  social::Friends& friends_;
  hosting::Matches& matches_;
  Search& search_;
  std::map<int64_t, PlayerRoom> rooms_;  // by room id
  int64_t nextRoomId_ = 1;
  std::map<int64_t, int64_t> roomChatTimes_;        // user id -> unix ms of its last chat line taken
  std::map<uint64_t, int64_t> wrongPasswordTimes_;  // session id -> unix ms of its last wrong password
};

}  // namespace matchmaking
