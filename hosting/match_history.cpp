// Match history entries and the player objects they are made of.
#include "hosting/match_history.h"

#include <utility>

#include "accounts/database.h"
#include "accounts/user.h"
#include "hosting/matches.h"
#include "settings/settings.h"

// The settings are read only for a friendly match; any other match returns true without looking
// them up.
bool friendHistoryOn(const Settings& settings, bool friendly) {
  return !friendly || settings.server().get("matchFriendHistory").asBool(true);
}

Json playerResultJson(const std::string& id, const std::string& name, const Json& type, const std::string& device) {
  Json player(Json::Object);
  player["id"] = id;
  player["username"] = name;
  player["type"] = type;
  // " & " is exactly what joining two empty parts with " & " gives, as sideResults does for a
  // side's device text, so that text is left out like an empty one.
  if (!device.empty() && device != " & ") player["device"] = device;
  return player;
}

void addMatchHistory(Database& accounts, User& user, int64_t season, Json p1, Json p2, int32_t s1, int32_t s2,
                     const std::string& replayId, int32_t leftSide, int32_t leaveKind) {
  Json entry(Json::Object);
  entry["season"] = season;
  entry["p1"] = std::move(p1);
  entry["p2"] = std::move(p2);
  entry["s1"] = s1;
  entry["s2"] = s2;
  if (!replayId.empty()) entry["replay"] = replayId;
  // Both values must be non-zero to record a leave; leaveKind 1 or 2 gives "early" true and 3
  // gives false.
  if (leftSide != 0 && leaveKind != 0) {
    entry["left"] = leftSide;
    entry["early"] = leaveKind == 1 || leaveKind == 2;
  }
  // operator[] creates the member when absent, and a value that is not an array is replaced by an
  // empty list before the insert.
  Json& list = user.state["matchHistory"];
  if (list.type != Json::Array) list = Json(Json::Array);
  // Newest first: with 50 entries already kept, the insert makes 51 and the resize below drops the
  // last, oldest one.
  list.items.insert(list.items.begin(), std::move(entry));
  if (list.items.size() > kMatchHistoryLength) list.items.resize(kMatchHistoryLength);
  // Flagged so the changed state is saved with the user.
  accounts.markDirty(user);
}

namespace hosting {

std::string Matches::seatName(const PvpMatch& match, int seat) const {
  if (seat < 0 || seat >= kMaxSeats) return "";
  // A seat's user account wins over a robot profile; a robot profile without "user"."username"
  // gives "".
  if (const User* user = database_.findUser(match.seats[static_cast<size_t>(seat)].userId)) return user->username;
  if (const Json* profile = seatRobotProfile(match, seat)) return profile->get("user").get("username").asString("");
  return "";
}

Json Matches::seatPlayerJson(const PvpMatch& match, int seat) const {
  // An out-of-range seat still yields a full player object: empty id and name and {} as type.
  if (seat < 0 || seat >= kMaxSeats) return playerResultJson("", "", Json(Json::Object), "");
  const int64_t userId = match.seats[static_cast<size_t>(seat)].userId;
  Json type(Json::Object);
  if (const User* user = database_.findUser(userId)) {
    type = user->preferences;
  } else if (const Json* profile = seatRobotProfile(match, seat)) {
    type = profile->get("preferences");
  }
  // The id is the seat's stored userId in decimal, for a robot seat as well as a person.
  return playerResultJson(std::to_string(userId), seatName(match, seat), type, "");
}

std::pair<Json, Json> Matches::sideResults(const PvpMatch& match, int seat) const {
  const auto botSeat = [&match](int s) { return ((match.botSeats >> s) & 1u) != 0; };
  Json sides[2];
  for (int k = 0; k < 2; ++k) {
    int shown = k;
    // Side k holds seats k and k+2. The asking seat is shown on its own side; on the other side,
    // when seat k is the robot, or a bot whose partner is not the robot, seat k+2 is shown unless
    // it is a bot too. Example: seat 3 asks, robotSeat 0, no bots: side 0 shows seat 2 and side 1
    // shows seat 3.
    if (k == (seat & 1)) {
      shown = seat;
    } else if (k == match.robotSeat || (botSeat(k) && k + 2 != match.robotSeat)) {
      shown = botSeat(k + 2) ? k : k + 2;
    }
    const Json shownPlayer = seatPlayerJson(match, shown);
    // Id and type come from the shown seat, while the name always joins both seats' names, seat k
    // first.
    Json side =
        playerResultJson(shownPlayer.get("id").asString(""), seatName(match, k) + " & " + seatName(match, k + 2),
                         shownPlayer.get("type"), sideDevices(match, k));
    Json seats(Json::Array);
    seats.push(seatPlayerJson(match, k));
    seats.push(seatPlayerJson(match, k + 2));
    side["seats"] = std::move(seats);
    sides[k] = std::move(side);
  }
  return {std::move(sides[0]), std::move(sides[1])};
}

}  // namespace hosting
