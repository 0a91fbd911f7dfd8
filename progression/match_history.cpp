// Command 5607: any account's recent matches, from the "matchHistory" that
// match hosting keeps in the account's state (newest first, at most 50).
//
// An entry as stored:
//   {"season", "p1", "p2", "s1", "s2", "replay"?, "left"?, "early"?}
// a side: {"id" (decimal text), "username", "type" (the look then),
//          "device"?, "seats"? [two {"id", "username", "type"}]}
// A row as sent:
//   {"no", "player1", "player2", "replay"?, "replayKept"?, "left"?, "early"?}
// a side: {"user": {"id", "username"}, "score", "device"?, "type"?, "seats"?}
//
// Players are shown under their current names and looks; a deleted account
// keeps what the entry stored. A two-player side is named by its seats'
// names joined by " & ". The looks and seats are sent only when every look
// of the row is complete, so the client never draws half a player.
#include "accounts/database.h"
#include "accounts/user.h"
#include "progression/paging.h"
#include "progression/seasons.h"
#include "server/server.h"
#include "settings/settings.h"

#include <utility>
#include <vector>

namespace progression {

namespace {

constexpr int64_t kHistoryRows = 10;
constexpr const char* kLookParts[] = {"headid", "yakaid", "kramponid", "sapkaid", "gozlukid", "kuyrukid"};

bool completeLook(const Json& look) {
  if (look.type != Json::Object) return false;
  for (const char* part : kLookParts) {
    if (!look.has(part)) return false;
  }
  return true;
}

// One side of a row, with its look and seats kept apart until the row knows
// whether every look is complete.
struct Side {
  Json object;           // {"user", "score", "device"?}
  Json look;             // the side's look
  Json seats;            // the seat objects of a two-player side, else null
  bool complete = true;  // the side's look and every seat's look are complete
};

Side buildSide(const Database& accounts, const Json& stored, int64_t score) {
  Side side;
  Json user(Json::Object);
  user["id"] = stored.get("id").asString("");
  user["username"] = stored.get("username").asString("");
  side.look = stored.get("type");
  if (const User* account = accounts.findUser(stored.get("id").asInt(0))) {
    if (user.get("username").asString("").find(" & ") == std::string::npos) user["username"] = account->username;
    side.look = account->preferences;
  }
  side.complete = completeLook(side.look);

  const Json& seats = stored.get("seats");
  if (seats.type == Json::Array && seats.size() == 2) {
    side.seats = Json(Json::Array);
    std::string joined;
    for (const Json& seat : seats.items) {
      Json entry(Json::Object);
      entry["id"] = seat.get("id").asString("");
      entry["username"] = seat.get("username").asString("");
      entry["type"] = seat.get("type");
      if (const User* account = accounts.findUser(seat.get("id").asInt(0))) {
        entry["username"] = account->username;
        entry["type"] = account->preferences;
      }
      side.complete = side.complete && completeLook(entry.get("type"));
      if (!joined.empty()) joined += " & ";
      joined += entry.get("username").asString("");
      side.seats.push(std::move(entry));
    }
    user["username"] = joined;
  }

  side.object = Json(Json::Object);
  side.object["user"] = std::move(user);
  side.object["score"] = score;
  if (stored.has("device")) side.object["device"] = stored.get("device").asString("");
  return side;
}

}  // namespace

Json Seasons::matchHistory(const Json& request, int64_t nowSec) const {
  const User* account = accounts_.findUser(request.get("userid").asInt(0));
  const bool bySeason = featureOn(settings_, "season");
  const bool leaveMarks = settings_.server().get("leave").get("marks").asBool(true);
  const int64_t season = clock(nowSec).number;

  std::vector<const Json*> list;
  if (account != nullptr) {
    const Json& history = account->state.get("matchHistory");
    if (history.type == Json::Array) {
      for (const Json& entry : history.items) {
        if (!bySeason || entry.get("season").asInt(0) == season) list.push_back(&entry);
      }
    }
  }

  Page page = pageOf(request.get("page").asInt(1), perPage(request, kHistoryRows), static_cast<int64_t>(list.size()));
  Json rows(Json::Array);
  for (int64_t at = page.first; at < page.end; ++at) {
    const Json& entry = *list[static_cast<size_t>(at)];
    Side sides[2] = {buildSide(accounts_, entry.get("p1"), entry.get("s1").asInt(0)),
                     buildSide(accounts_, entry.get("p2"), entry.get("s2").asInt(0))};
    const bool complete = sides[0].complete && sides[1].complete;
    Json row(Json::Object);
    row["no"] = at + 1;
    for (int k = 0; k < 2; ++k) {
      if (complete) {
        sides[k].object["type"] = std::move(sides[k].look);
        if (sides[k].seats.type == Json::Array) sides[k].object["seats"] = std::move(sides[k].seats);
      }
      row[k == 0 ? "player1" : "player2"] = std::move(sides[k].object);
    }
    const std::string replay = entry.get("replay").asString("");
    if (!replay.empty()) {
      row["replay"] = replay;
      row["replayKept"] = replayExists_ ? replayExists_(replay) : false;
    }
    const int64_t left = entry.get("left").asInt(0);
    if (leaveMarks && left >= 1) {
      row["left"] = left;
      row["early"] = entry.get("early").asBool(false);
    }
    rows.push(std::move(row));
  }
  Json result(Json::Object);
  result["matches"] = std::move(rows);
  result["pager"] = std::move(page.pager);
  return replyOk(std::move(result));
}

}  // namespace progression
