// The commands of the player rooms (see player_rooms.h).
#include <string>
#include <utility>
#include <vector>

#include "accounts/chat_filter.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "hosting/matches.h"
#include "matchmaking/player_rooms.h"
#include "matchmaking/search.h"
#include "server/server.h"
#include "settings/settings.h"

namespace matchmaking {

namespace {

// The refusal sent for settings changes by anyone other than the room's owner, in the two
// languages refuse chooses between.
constexpr const char* kNotOwner = "Only the room's owner can change it.";
constexpr const char* kNotOwnerTr = "Odayı sadece sahibi değiştirebilir.";

bool roomsOn(const Server& server) { return featureOn(*server.settings, "playerRooms"); }

}  // namespace

// The second text is sent when the session's language is "TR"; any other language gets the first.
void PlayerRooms::refuse(Session& session, int32_t command, const char* english, const char* turkish) {
  server_.sendJson(session, command, replyError(session.language == "TR" ? turkish : english));
}

// With no room, the reply carries "room": null, which tells the client it is in no room.
void PlayerRooms::replyRoom(Session& session, int32_t command, const PlayerRoom* room, int64_t userId) {
  Json result(Json::Object);
  result["room"] = room != nullptr ? roomJson(*room, userId) : Json();
  server_.sendJson(session, command, replyOk(std::move(result)));
}

Json PlayerRooms::roomListEntry(const PlayerRoom& room) const {
  const User* owner = database_.findUser(room.owner);
  Json entry(Json::Object);
  entry["id"] = room.id;
  entry["name"] = room.name;
  // Only whether a password exists is shown, never the password itself. An owner with no account
  // shows an empty username and country.
  entry["locked"] = !room.password.empty();
  Json ownerJson(Json::Object);
  ownerJson["id"] = std::to_string(room.owner);
  ownerJson["username"] = owner != nullptr ? owner->username : std::string();
  ownerJson["country"] = owner != nullptr ? owner->country : std::string();
  entry["owner"] = std::move(ownerJson);
  entry["players"] = room.guest != 0 ? 2 : 1;
  for (const char* rule : {"mode", "time", "timed", "goalLimit", "stadium"}) entry[rule] = room.rules.get(rule);
  return entry;
}

void PlayerRooms::handleRoomList(Session& session, const User& user) {
  const bool on = roomsOn(server_);
  Json rooms(Json::Array);
  if (on) {
    // Rooms in a match are left out of the list. When rooms are off, the list is empty, but the
    // watchable matches and the user's own room id are still sent.
    for (const auto& [id, room] : rooms_)
      if (!room.playing) rooms.push(roomListEntry(room));
  }
  const PlayerRoom* own = roomOfUser(user.id);
  Json result(Json::Object);
  result["rooms"] = std::move(rooms);
  result["matches"] = matches_.watchableMatchesJson(session);
  result["room"] = own != nullptr ? own->id : int64_t{0};
  result["roomsOn"] = on;
  Json reply = replyOk(std::move(result));
  std::string text = reply.dump();
  // The reply is measured again with an empty watch list, and the rest of the frame becomes the
  // list's budget. For example, a 65536-byte limit and a 1000-byte base give a budget of 64538. A
  // base over the limit gives a budget of 0.
  if (text.size() > kMaxPayloadBytes) {
    // The watch list takes what is left of one frame; the oldest matches
    // stay out. (The empty list's brackets are counted on both sides.)
    Json& fitted = reply["result"]["matches"];
    fitted = Json(Json::Array);
    const size_t base = reply.dump().size();
    fitted = matches_.watchableMatchesJson(session, kMaxPayloadBytes > base ? kMaxPayloadBytes - base + 2 : 0);
    text = reply.dump();
  }
  // The reply goes out as bytes already serialized, so the size that was checked is exactly the
  // size sent.
  server_.send(session, kCmdRoomList, kTypeJson, std::vector<uint8_t>(text.begin(), text.end()));
}

void PlayerRooms::handleRoomOpen(Session& session, const Message& message, User& user) {
  if (!roomsOn(server_))
    return refuse(session, message.command, "Rooms are off on this server.", "Bu sunucuda odalar kapalı.");
  if (matches_.userInMatch(user.id)) return refuse(session, message.command, "You are in a match.", "Bir maçtasın.");
  // The user's old room is left and their searches are cancelled before the count is checked, so a
  // room they owned no longer counts toward the limit.
  leavePlayerRoom(user.id);
  search_.cancelSearches(user.id);
  // The limit comes from "playerRooms"."max" in the server settings, with kDefaultMaxRooms when it
  // is missing.
  const int64_t max = server_.settings->server().get("playerRooms").get("max").asInt(kDefaultMaxRooms);
  if (static_cast<int64_t>(rooms_.size()) >= max)
    return refuse(session, message.command, "The server has no room for another room.",
                  "Sunucu dolu, yeni oda açılamıyor.");
  const PlayerRoom& room = openRoom(user, message.object());
  replyRoom(session, message.command, &room, user.id);
}

void PlayerRooms::handleRoomJoin(Session& session, const Message& message, User& user, int64_t nowMs) {
  const Json payload = message.object();
  PlayerRoom* room = findRoom(payload.get("id").asInt(0));
  if (room == nullptr || !roomsOn(server_))
    return refuse(session, message.command, "The room is gone.", "Oda kapanmış.");
  // An owner or guest who joins their own room again just gets the room back, with nothing reset.
  if (room->owner == user.id || room->guest == user.id) return replyRoom(session, message.command, room, user.id);
  if (room->guest != 0 || room->playing) return refuse(session, message.command, "The room is full.", "Oda dolu.");
  if (!room->password.empty()) {
    // One comparison a second per connection: a quick retry is wrong
    // whatever it says.
    const auto last = wrongPasswordTimes_.find(session.id);
    // A retry inside kPasswordRetryMs is refused even with the right password. It does not move
    // the timer forward, so the wait still runs from the last wrong try.
    const bool tooSoon = last != wrongPasswordTimes_.end() && nowMs - last->second < kPasswordRetryMs;
    if (tooSoon || payload.get("password").asString("") != room->password) {
      if (!tooSoon) wrongPasswordTimes_[session.id] = nowMs;
      return refuse(session, message.command, "Wrong password.", "Şifre yanlış.");
    }
  }
  // The match check comes after the password check, so the password is judged before this refusal
  // can be sent.
  if (matches_.userInMatch(user.id)) return refuse(session, message.command, "You are in a match.", "Bir maçtasın.");
  const int64_t roomId = room->id;
  leavePlayerRoom(user.id);
  search_.cancelSearches(user.id);
  // Leaving another room cannot close this one (it has its owner), but the
  // table may have changed: find it again.
  room = findRoom(roomId);
  if (room == nullptr) return refuse(session, message.command, "The room is gone.", "Oda kapanmış.");
  // A new guest starts with ready cleared and both the series and total scores at 0:0.
  room->ready = false;
  room->seriesWins = {0, 0};
  room->totalWins = {0, 0};
  room->guest = user.id;
  logLine("INFO", "room %lld: user %lld joined", static_cast<long long>(room->id), static_cast<long long>(user.id));
  replyRoom(session, message.command, room, user.id);
  sendRoomState(room->owner, *room, Json());
}

void PlayerRooms::handleRoomSettings(Session& session, const Message& message, const User& user) {
  PlayerRoom* room = roomOfUser(user.id);
  if (room == nullptr || room->owner != user.id || room->playing)
    return refuse(session, message.command, kNotOwner, kNotOwnerTr);
  applyRoomSettings(*room, message.object(), user);
  // A settings change clears ready and the current series but keeps the total wins.
  room->ready = false;
  room->seriesWins = {0, 0};
  replyRoom(session, message.command, room, user.id);
  if (room->guest != 0) sendRoomState(room->guest, *room, Json());
}

void PlayerRooms::handleRoomReady(const Message& message, const User& user) {
  PlayerRoom* room = roomOfUser(user.id);
  // Only the guest can set ready; the owner's call is ignored. A missing "ready" means false. Both
  // members are sent the new state.
  if (room == nullptr || room->owner == user.id || room->playing) return;
  room->ready = message.object().get("ready").asBool(false);
  sendRoomState(room->owner, *room, Json());
  sendRoomState(room->guest, *room, Json());
}

void PlayerRooms::handleRoomStart(Session& session, const User& user) {
  PlayerRoom* room = roomOfUser(user.id);
  if (room == nullptr || room->owner != user.id || room->guest == 0 || !room->ready || room->playing)
    return refuse(session, kCmdRoomStart, "Your opponent is not ready.", "Rakibin hazır değil.");
  const int64_t roomId = room->id;
  // The rules are copied before startRoomMatch runs, so the call gets its own copy of the room's
  // rules.
  const Json rules = room->rules;
  // Without a startRoomMatch hook, every start is refused.
  if (!startRoomMatch || !startRoomMatch(roomId, room->owner, room->guest, rules))
    return refuse(session, kCmdRoomStart, "The match could not start.", "Maç başlatılamadı.");
  // Starting may have sent messages but changes no room; find it again all
  // the same.
  room = findRoom(roomId);
  if (room == nullptr) return;
  room->playing = true;
  // A finished series starts again with the next match.
  const int64_t matches = rules.get("matches").asInt(1);
  // For example, with "matches" 2 and a series at 2:1, the series is over and the next match
  // starts it again at 0:0. A missing "matches" counts as 1.
  if (room->seriesWins[0] >= matches || room->seriesWins[1] >= matches) room->seriesWins = {0, 0};
  server_.sendJson(session, kCmdRoomStart, replyOk(Json(Json::Object)));
  sendRoomState(room->owner, *room, Json());
  sendRoomState(room->guest, *room, Json());
}

void PlayerRooms::handleRoomWatch(Session& session, const Message& message, const User& user) {
  const int64_t matchId = message.object().get("match").asInt(0);
  bool arena = false;
  bool fourSeats = false;
  // Match ids of 0 or below are refused without asking the match table. An empty ticket means the
  // match cannot be watched.
  const std::string ticket =
      matchId > 0 ? matches_.watchMatch(static_cast<uint64_t>(matchId), user.id, arena, fourSeats) : std::string();
  if (ticket.empty()) return refuse(session, message.command, "This match cannot be watched.", "Bu maç izlenemiyor.");
  Json address(Json::Object);
  address["ip"] = "";
  address["port"] = std::to_string(server_.gamePort);
  Json watch(Json::Object);
  watch["iid"] = ticket;
  watch["server"] = std::move(address);
  // Stadium 2 is sent for an arena match and 1 otherwise. "keepers" is true for four-seat matches.
  watch["stadium"] = arena ? 2 : 1;
  watch["keepers"] = fourSeats;
  server_.sendJson(session, message.command, replyOk(std::move(watch)));
}

void PlayerRooms::handleRoomChat(const Message& message, const User& user, int64_t nowMs) {
  const PlayerRoom* room = roomOfUser(user.id);
  if (room == nullptr) return;
  // A user's first line finds a new time of 0 in the map, so it always passes the gap check.
  int64_t& last = roomChatTimes_[user.id];
  if (nowMs - last < kRoomChatGapMs) return;
  // The period starts before the text is looked at: an empty line spends it
  // too.
  last = nowMs;
  std::string text;
  // Bytes below 0x20 are dropped, and bytes of 0x80 and above are kept, so UTF-8 text survives
  // before it is cut to kRoomChatBytes.
  for (const char c : message.object().get("text").asString(""))
    if (static_cast<unsigned char>(c) >= 0x20) text += c;
  text = cutUtf8(text, kRoomChatBytes);
  if (text.empty()) return;
  Json line(Json::Object);
  line["from"] = std::to_string(user.id);
  line["username"] = user.username;
  line["text"] = filterChat(server_, text);
  // The filtered line goes to both members, the sender included. An empty guest slot is skipped.
  for (const int64_t member : {room->owner, room->guest}) {
    if (member == 0) continue;
    if (Session* session = server_.findUserSession(member, nullptr)) server_.sendJson(*session, kCmdRoomChatLine, line);
  }
}

void PlayerRooms::handleMyRoom(Session& session, const User& user) {
  replyRoom(session, kCmdMyRoom, roomOfUser(user.id), user.id);
}

void PlayerRooms::handleRoomKick(const User& user) {
  PlayerRoom* room = roomOfUser(user.id);
  // Only an owner who has a guest can kick, and not during a match. Ready, series and totals are
  // reset just as when a new guest joins.
  if (room == nullptr || room->owner != user.id || room->guest == 0 || room->playing) return;
  const int64_t guest = room->guest;
  room->ready = false;
  room->seriesWins = {0, 0};
  room->totalWins = {0, 0};
  room->guest = 0;
  logLine("INFO", "room %lld: user %lld kicked", static_cast<long long>(room->id), static_cast<long long>(guest));
  if (Session* session = server_.findUserSession(guest, nullptr)) {
    Json kicked(Json::Object);
    kicked["room"] = Json();
    kicked["reason"] = "kicked";
    // The kicked guest gets a room state with "room" null and "reason" "kicked", so their client
    // leaves the room.
    server_.sendJson(*session, kCmdRoomState, kicked);
  }
  sendRoomState(room->owner, *room, Json());
}

}  // namespace matchmaking
