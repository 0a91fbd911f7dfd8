// The lists of season and special rooms, the players counted in each league
// room, and the current event: what the game client's room screens show.
// Nothing here keeps state: every answer is worked out from the settings,
// the search queue and the match table at the moment it is asked. Missing or
// malformed settings give empty lists and default values, never an error.
//
// Commands (none reads its payload or needs a login, none changes anything;
// each answers with replyOk of its result):
//   6002  {"leagues": [room entry...]} of the open "seasonRooms"
//   6010  the same over "specialRooms" (behind the switch "specialRooms")
//   6003  {"league-<id>": {"searching", "playing"}} for every league of
//         "seasonRooms", "specialRooms" and "takeFiveRooms", open or not; an
//         id that stands twice counts once, where it first stood
//   5001  the current event: the banner of league 18 with the seconds left
//         in its window, or {} while there is no event
// Whether a league is open is the one rule of league_openness.h.
//
// The event's window: time is cut into windows of "days" days from unix
// time 0, so the window follows from the clock alone. "days" below 1 counts
// as one day (a window without length has no end).
#pragma once

#include <cstdint>

#include "foundation/json.h"

class Server;
struct Settings;

namespace hosting {
class Matches;
}

namespace matchmaking {

constexpr int32_t kCmdEventInfo = 5001;
constexpr int32_t kCmdSeasonRooms = 6002;
constexpr int32_t kCmdLeagueCounts = 6003;
constexpr int32_t kCmdSpecialRooms = 6010;

// One room of a list: {"leagueId", "name_en", "entryPrice" (decimal text),
// "length" (decimal text, default 90), "price", "prizeType" (default "gold"),
// "entryType" (default "gold"), "background", "win", "new", "features"
// (a copy when it is an array, else [])}. Nothing else of the league goes
// out.
Json roomEntryJson(const Json& league);

// The seconds left at nowSec in the current window of days days (below 1:
// one day): from 1 up to the whole window, the whole at its first second.
int64_t eventSecondsLeft(int64_t days, int64_t nowSec);

class RoomLists {
 public:
  RoomLists(Server& server, const hosting::Matches& matches);
  RoomLists(const RoomLists&) = delete;
  RoomLists& operator=(const RoomLists&) = delete;

  // {"leagues": [...]}: the room entries of the open leagues of the list
  // ("seasonRooms" or "specialRooms"), in list order.
  Json openRooms(const char* list) const;
  // The count entries of command 6003.
  Json leagueCounts() const;
  // The result of command 5001 at nowSec: {} unless "server"."event" is an
  // object and the last "seasonRooms" element with id 18 is open.
  Json eventInfo(int64_t nowSec) const;

 private:
  Server& server_;
  const hosting::Matches& matches_;
};

}  // namespace matchmaking
