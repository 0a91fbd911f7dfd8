// Player rooms (see player_rooms.h): the room table, leaving, the room state
// and what match hosting asks of a room.
#include "matchmaking/player_rooms.h"

#include <utility>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/name_filter.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "hosting/matches.h"
#include "matchmaking/custom_rules.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/friends.h"

namespace matchmaking {

namespace {

// Which side of a room a result counts for: 0 or 1, or -1 for none.
int sideIndex(int32_t side) { return side == 1 || side == 2 ? side - 1 : -1; }

// Zeroes both sides' series and total wins; leavePlayerRoom calls it whenever the pair breaks up,
// since the totals only count wins of the present owner and guest together.
void clearCounters(PlayerRoom& room) {
  room.seriesWins = {0, 0};
  room.totalWins = {0, 0};
}

}  // namespace

// The constructor hooks this object into match hosting, the server's disconnect list and the
// account-removal list, and registers the room commands; every hook and command holds `this`,
// which is one reason copying is deleted.
PlayerRooms::PlayerRooms(Server& server, Accounts& accounts, social::Friends& friends, hosting::Matches& matches,
                         Search& search)
    : server_(server), database_(accounts.database), friends_(friends), matches_(matches), search_(search) {
  // From here match hosting calls canSeeRoom, roomName, roomScoreAfter, roomPoints and
  // roomMatchEnded on this object.
  matches.addListener(*this);
  server.disconnectHooks.push_back([this](Server&, Session& session, int64_t) {
    // The wrong-password time is kept per session id, so it is dropped with the connection; the
    // room leave then runs only if the user has no other player connection.
    wrongPasswordTimes_.erase(session.id);
    onRoomSessionClosed(session);
  });
  // A removed account leaves its room, so no room keeps an owner or guest id whose account is
  // gone.
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { leavePlayerRoom(user.id); });

  // Each command runs behind the login guard, with the user it found.
  const auto add = [&server, &accounts](int32_t command, CommandInfo info, auto body) {
    // requireUser yields null without a login, and then the command body does not run at all.
    server.addCommand(command, info, [&accounts, body](Server&, Session& session, const Message& message) {
      if (User* user = accounts.requireUser(session, message)) body(session, message, *user);
    });
  };
  add(kCmdRoomList, {}, [this](Session& session, const Message&, User& user) { handleRoomList(session, user); });
  add(kCmdRoomOpen, {.versionGated = true, .secret = true},
      [this](Session& session, const Message& message, User& user) { handleRoomOpen(session, message, user); });
  add(kCmdRoomJoin, {.versionGated = true, .secret = true},
      [this](Session& session, const Message& message, User& user) {
        // The join takes the unix clock in ms, which the one-second wrong-password gap is measured
        // against.
        handleRoomJoin(session, message, user, nowMillis());
      });
  add(kCmdRoomLeave, {}, [this](Session& session, const Message& message, User& user) {
    // The reply is OK even for a user in no room, because leavePlayerRoom simply does nothing
    // then.
    leavePlayerRoom(user.id);
    server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  });
  add(kCmdRoomSettings, {.secret = true},
      [this](Session& session, const Message& message, User& user) { handleRoomSettings(session, message, user); });
  add(kCmdRoomReady, {}, [this](Session&, const Message& message, User& user) { handleRoomReady(message, user); });
  add(kCmdRoomStart, {}, [this](Session& session, const Message&, User& user) { handleRoomStart(session, user); });
  add(kCmdRoomWatch, {},
      [this](Session& session, const Message& message, User& user) { handleRoomWatch(session, message, user); });
  add(kCmdRoomChat, {},
      [this](Session&, const Message& message, User& user) { handleRoomChat(message, user, nowMillis()); });
  add(kCmdMyRoom, {}, [this](Session& session, const Message&, User& user) { handleMyRoom(session, user); });
  add(kCmdRoomKick, {}, [this](Session&, const Message&, User& user) { handleRoomKick(user); });
}

// The pointer points into the map node and stays valid until that room is erased; other inserts or
// erases do not move it.
PlayerRoom* PlayerRooms::findRoom(int64_t roomId) {
  const auto found = rooms_.find(roomId);
  return found == rooms_.end() ? nullptr : &found->second;
}

// Id 0 is refused because 0 marks an empty guest place; without the check every guestless room
// would match. Rooms are walked in ascending id, so the first match wins.
PlayerRoom* PlayerRooms::roomOfUser(int64_t userId) {
  if (userId == 0) return nullptr;
  for (auto& [id, room] : rooms_)
    if (room.owner == userId || room.guest == userId) return &room;
  return nullptr;
}

// The first room gets id 1, and the counter only grows. The settings are applied before the room
// enters the table, and the returned reference points into the map.
PlayerRoom& PlayerRooms::openRoom(User& owner, const Json& settings) {
  PlayerRoom room;
  room.id = nextRoomId_++;
  room.owner = owner.id;
  applyRoomSettings(room, settings, owner);
  logLine("INFO", "room %lld: opened by user %lld", static_cast<long long>(room.id), static_cast<long long>(owner.id));
  // The key is copied out before the room is moved into the map, so it never depends on reading a
  // moved-from object.
  const int64_t id = room.id;
  return rooms_.emplace(id, std::move(room)).first->second;
}

void PlayerRooms::leavePlayerRoom(int64_t userId) {
  // Zero is ignored because every guestless room has guest 0, so the second loop would otherwise
  // take the first such room.
  if (userId == 0) return;
  PlayerRoom* room = nullptr;
  // An owner's room comes first: the first room the user owns, else the
  // first the user is the guest of.
  for (auto& [id, candidate] : rooms_) {
    if (candidate.owner == userId) {
      room = &candidate;
      // The guest takes over as owner. Example: owner 10 and guest 20, user 10 leaves, so the
      // owner becomes 20 and the guest 0. Without a guest the owner becomes 0, and the room closes
      // below.
      room->owner = room->guest;
      break;
    }
  }
  if (room == nullptr) {
    for (auto& [id, candidate] : rooms_) {
      if (candidate.guest == userId) {
        room = &candidate;
        break;
      }
    }
  }
  if (room == nullptr) return;
  // The ready flag belongs to the guest place, which is empty after any leave, so a new guest must
  // report ready again.
  room->ready = false;
  room->guest = 0;
  clearCounters(*room);
  // playing stays: a running room match still ends through roomMatchEnded.
  logLine("INFO", "room %lld: user %lld left", static_cast<long long>(room->id), static_cast<long long>(userId));
  // A nonzero owner means one member remains, and only that member is sent the new state.
  if (room->owner != 0) {
    sendRoomState(room->owner, *room, Json());
    return;
  }
  logLine("INFO", "room %lld: closed", static_cast<long long>(room->id));
  // Erasing invalidates `room`, so nothing may use it after this line.
  rooms_.erase(room->id);
}

void PlayerRooms::onRoomSessionClosed(Session& session) {
  // Game-app and team-chat connections never take a user out of its room.
  if (session.userId == 0 || session.gameApp || session.teamChat) return;
  // The closing session is passed along, so only another live connection of the same user keeps it
  // in the room.
  if (server_.findUserSession(session.userId, &session) != nullptr) return;
  leavePlayerRoom(session.userId);
}

Json PlayerRooms::roomPlayerJson(int64_t userId) const {
  if (userId == 0) return Json();
  const User* user = database_.findUser(userId);
  Json player(Json::Object);
  player["id"] = std::to_string(userId);
  player["username"] = user != nullptr ? user->username : std::string();
  player["country"] = user != nullptr ? user->country : std::string();
  player["supporters"] = user != nullptr ? user->supporters : int64_t{0};
  // Preferences are copied only when they are an object; anything else is sent as {}.
  player["preferences"] =
      user != nullptr && user->preferences.type == Json::Object ? user->preferences : Json(Json::Object);
  return player;
}

Json PlayerRooms::roomJson(const PlayerRoom& room, int64_t viewerId) const {
  Json state(Json::Object);
  state["id"] = room.id;
  state["name"] = room.name;
  state["locked"] = !room.password.empty();
  // The owner may change the password after the guest joined: only the
  // owner's copy carries it.
  state["password"] = viewerId != 0 && viewerId == room.owner ? room.password : std::string();
  state["spectate"] = room.spectate;
  state["owner"] = roomPlayerJson(room.owner);
  state["guest"] = roomPlayerJson(room.guest);
  state["ready"] = room.ready;
  state["playing"] = room.playing;
  state["rules"] = room.rules;
  Json series(Json::Array);
  series.push(Json(int64_t{room.seriesWins[0]}));
  series.push(Json(int64_t{room.seriesWins[1]}));
  // Only the current series goes to the clients; totalWins stay inside the server.
  state["series"] = std::move(series);
  return state;
}

void PlayerRooms::sendRoomState(int64_t userId, const PlayerRoom& room, const Json& result) {
  if (userId == 0) return;
  Session* session = server_.findUserSession(userId, nullptr);
  if (session == nullptr) return;
  Json message(Json::Object);
  message["room"] = roomJson(room, userId);
  // Passing a null Json leaves "result" out, which is what leavePlayerRoom does.
  if (result.type != Json::Null) message["result"] = result;
  server_.sendJson(*session, kCmdRoomState, message);
}

void PlayerRooms::applyRoomSettings(PlayerRoom& room, const Json& settings, const User& byUser) const {
  const Settings& config = *server_.settings;
  const std::string name = cutUtf8(settings.get("name").asString(""), kRoomNameBytes);
  // An empty name, or one the filter blocks, falls back to the username of the user applying the
  // settings. Cutting to kRoomNameBytes happens before the filter check.
  room.name = !name.empty() && !isNameBlocked(config, name) ? name : byUser.username;
  room.password = cutUtf8(settings.get("password").asString(""), kRoomPasswordBytes);
  room.spectate = pickChoice(settings.get("spectate"), {"everyone", "friends", "nobody"});
  room.rules = normalizeRules(config, settings.get("rules"), true);
}

// A room that is gone puts no limit on watching. For "friends", the viewer must be in the owner's
// friend list, and both accounts must still exist.
bool PlayerRooms::canSeeRoom(int64_t roomId, int64_t userId) const {
  const auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return true;
  const PlayerRoom& room = found->second;
  if (room.spectate == "nobody") return false;
  if (room.spectate != "friends") return true;
  const User* owner = database_.findUser(room.owner);
  const User* user = database_.findUser(userId);
  return owner != nullptr && user != nullptr && friends_.isFriend(*owner, userId);
}

std::string PlayerRooms::roomName(int64_t roomId) const {
  const auto found = rooms_.find(roomId);
  return found == rooms_.end() ? std::string() : found->second.name;
}

bool PlayerRooms::roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series,
                                 std::array<int64_t, 2>& wins) const {
  const auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return false;
  const PlayerRoom& room = found->second;
  // sideIndex maps side 1 to 0, side 2 to 1, and anything else to -1, which matches neither i.
  // Example: series {2,1}, totals {5,3}, side 2 gives series {2,2} and wins {5,4}. The room itself
  // is left unchanged.
  const int won = sideIndex(side);
  for (int i = 0; i < 2; ++i) {
    const int64_t add = i == won ? 1 : 0;
    series[static_cast<size_t>(i)] = int64_t{room.seriesWins[static_cast<size_t>(i)]} + add;
    wins[static_cast<size_t>(i)] = int64_t{room.totalWins[static_cast<size_t>(i)]} + add;
  }
  return true;
}

bool PlayerRooms::roomPoints(int32_t outcome, int64_t& points) const {
  const Json& rules = server_.settings->server().get("playerRooms");
  // Outcome 1 counts as a win and 0 as a draw; any other value gives 0 points. The settings are
  // read on every call, so changes take effect at once.
  points = outcome == 1 ? rules.get("winPoints").asInt(3) : outcome == 0 ? rules.get("drawPoints").asInt(1) : 0;
  return true;
}

void PlayerRooms::roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score,
                                 const std::string& type) {
  PlayerRoom* room = findRoom(roomId);
  if (room == nullptr) return;
  // Clearing ready makes the guest confirm again before the owner can start the next match. A side
  // of 0 or -1 adds no win.
  room->ready = false;
  room->playing = false;
  const int won = sideIndex(side);
  if (won >= 0) {
    ++room->seriesWins[static_cast<size_t>(won)];
    ++room->totalWins[static_cast<size_t>(won)];
  }
  Json result(Json::Object);
  result["won"] = int64_t{side};
  result["p1Score"] = p1Score;
  result["p2Score"] = p2Score;
  result["type"] = type;
  sendRoomState(room->owner, *room, result);
  // The owner is always messaged (sendRoomState skips offline users); the guest only when the
  // place is filled.
  if (room->guest != 0) sendRoomState(room->guest, *room, result);
}

}  // namespace matchmaking
