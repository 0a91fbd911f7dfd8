// The room lists and the current event (see room_lists.h).
#include "matchmaking/room_lists.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "hosting/matches.h"
#include "matchmaking/league_openness.h"
#include "server/server.h"
#include "settings/settings.h"

namespace matchmaking {

namespace {

// Seconds in one day; `eventSecondsLeft` multiplies the event's day count by it to get the window
// length.
constexpr int64_t kSecondsPerDay = 86400;
// The window length used when the event object has no "days"; 30 days gives a window of 2,592,000
// seconds.
constexpr int64_t kDefaultEventDays = 30;

// The elements of a list of the "server" section; none when it is absent or
// not an array.
const std::vector<Json>& roomList(const Settings& settings, const char* name) {
  // Static, so the empty fallback can be returned by reference and outlive the call; the array
  // case returns a reference into the settings, valid only while they are unchanged.
  static const std::vector<Json> none;
  const Json& list = settings.server().get(name);
  return list.type == Json::Array ? list.items : none;
}

// Element i of a colour array as an integer; 0 when the colour is not an
// array or is shorter.
int64_t colourChannel(const Json& colour, size_t i) {
  // A non-integer channel element gives 0 through asInt's default.
  if (colour.type != Json::Array || i >= colour.items.size()) return 0;
  return colour.items[i].asInt(0);
}

}  // namespace

// Builds a fresh object field by field, so only the listed keys reach the client. "entryPrice" and
// "length" become text: a league without "length" gives "90", one with entryPrice 250 gives "250".
Json roomEntryJson(const Json& league) {
  Json entry(Json::Object);
  entry["leagueId"] = league.get("leagueId").asInt(0);
  entry["name_en"] = league.get("name_en").asString("");
  entry["entryPrice"] = std::to_string(league.get("entryPrice").asInt(0));
  entry["length"] = std::to_string(league.get("length").asInt(90));
  entry["price"] = league.get("price").asInt(0);
  entry["prizeType"] = league.get("prizeType").asString("gold");
  entry["entryType"] = league.get("entryType").asString("gold");
  entry["background"] = league.get("background").asString("");
  entry["win"] = league.get("win").asInt(0);
  entry["new"] = league.get("new").asBool(false);
  const Json& features = league.get("features");
  // A non-array "features" (a string, say) goes out as [], so the client always gets an array.
  entry["features"] = features.type == Json::Array ? features : Json(Json::Array);
  return entry;
}

int64_t eventSecondsLeft(int64_t days, int64_t nowSec) {
  // A "days" of 0 or below is raised to one day, so the modulo never divides by zero.
  const int64_t window = (days < 1 ? 1 : days) * kSecondsPerDay;
  // Worked example: days 1, nowSec 90,000 gives window 86,400 and into 3,600, so 82,800 seconds
  // are left; at nowSec 86,400 into is 0 and the whole 86,400 is left.
  int64_t into = nowSec % window;
  // C++ keeps the sign of the dividend: -100 % 86,400 is -100, which becomes 86,300, so 100
  // seconds are left.
  if (into < 0) into += window;  // a clock before 1970 still lands in a window
  return window - into;
}

// The handlers capture this, so the object must stay alive for as long as the server can dispatch
// these commands.
RoomLists::RoomLists(Server& server, const hosting::Matches& matches) : server_(server), matches_(matches) {
  const auto reply = [](Server& on, Session& session, const Message& message, Json result) {
    // The reply goes out under the command number it came in with.
    on.sendJson(session, message.command, replyOk(std::move(result)));
  };
  server.addCommand(kCmdSeasonRooms, {}, [this, reply](Server& on, Session& session, const Message& message) {
    reply(on, session, message, openRooms("seasonRooms"));
  });
  server.addCommand(kCmdSpecialRooms, {.feature = "specialRooms"},
                    [this, reply](Server& on, Session& session, const Message& message) {
                      reply(on, session, message, openRooms("specialRooms"));
                    });
  server.addCommand(kCmdLeagueCounts, {}, [this, reply](Server& on, Session& session, const Message& message) {
    reply(on, session, message, leagueCounts());
  });
  server.addCommand(kCmdEventInfo, {}, [this, reply](Server& on, Session& session, const Message& message) {
    // The clock is read here; `eventInfo` itself takes the time as a parameter.
    reply(on, session, message, eventInfo(nowSeconds()));
  });
}

Json RoomLists::openRooms(const char* list) const {
  const Settings& settings = *server_.settings;
  Json leagues(Json::Array);
  // Entries keep the list's order; closed leagues are skipped, not marked.
  for (const Json& league : roomList(settings, list))
    if (isLeagueOpen(settings, league)) leagues.push(roomEntryJson(league));
  Json result(Json::Object);
  result["leagues"] = std::move(leagues);
  return result;
}

Json RoomLists::leagueCounts() const {
  const Settings& settings = *server_.settings;
  Json counts(Json::Object);
  std::set<int64_t> seen;
  // Lists are read in this order, so a duplicated id is counted under the first list that holds
  // it.
  for (const char* list : {"seasonRooms", "specialRooms", "takeFiveRooms"}) {
    for (const Json& league : roomList(settings, list)) {
      // A league without "leagueId" counts as id 0 and is reported as "league-0".
      const int64_t id = league.get("leagueId").asInt(0);
      // insert reports false for an id already seen, so a repeat is skipped and its key is never
      // overwritten.
      if (!seen.insert(id).second) continue;
      // Reset for each league, since countLeaguePlayers fills them through references.
      int searching = 0;
      int playing = 0;
      matches_.countLeaguePlayers(id, searching, playing);
      Json entry(Json::Object);
      entry["searching"] = searching;
      entry["playing"] = playing;
      counts["league-" + std::to_string(id)] = std::move(entry);
    }
  }
  return counts;
}

Json RoomLists::eventInfo(int64_t nowSec) const {
  const Settings& settings = *server_.settings;
  const Json& event = settings.server().get("event");
  // Only the season rooms hold the event league; the last entry decides.
  const Json* league = nullptr;
  // The loop does not stop at a match, so the last element with the event id wins; the pointer
  // points into the settings.
  for (const Json& candidate : roomList(settings, "seasonRooms"))
    if (candidate.get("leagueId").asInt(0) == kEventLeagueId) league = &candidate;
  // A missing event object, a missing event league or a closed one all give {}.
  if (event.type != Json::Object || league == nullptr || !isLeagueOpen(settings, *league)) return Json(Json::Object);

  const std::string image = event.get("image").asString("");
  Json info(Json::Object);
  info["image-hd"] = image;
  info["image"] = image;
  info["eventType"] = event.get("type").asString("eventRoom");
  info["showButton"] = true;
  info["eventProgress"] = "";
  info["remainingSeconds"] = eventSecondsLeft(event.get("days").asInt(kDefaultEventDays), nowSec);
  info["leagueID"] = kEventLeagueId;
  info["eventRoomSide"] = event.get("side").asString("right");
  info["eventRoomOnlyRealPlayers"] = event.get("onlyRealPlayers").asBool(false);
  const Json& first = event.get("color1");
  const Json& second = event.get("color2");
  // Letter i becomes the key suffix: i 0 gives "eventRoomColor1R" and "eventRoomColor2R"; a
  // missing colour gives 0 for every channel.
  const char* channels = "RGB";
  for (size_t i = 0; i < 3; ++i) {
    info[std::string("eventRoomColor1") + channels[i]] = colourChannel(first, i);
    info[std::string("eventRoomColor2") + channels[i]] = colourChannel(second, i);
  }
  return info;
}

}  // namespace matchmaking
