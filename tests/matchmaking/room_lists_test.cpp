// The room lists, the league counts and the current event over the whole
// program's wiring: the room entry's defaults and kinds, the lists under
// "enabled" and the switches, the counts of searching and seated players, and
// the event's window and colours.
#include "matchmaking/room_lists.h"
#include "matchmaking/league_openness.h"

#include "tests/matchmaking/matchmaking_world.h"
#include "tests/settings/test_util.h"

#include <string>

namespace {

using matchmaking::eventSecondsLeft;
using matchmaking::roomEntryJson;

constexpr int64_t kDay = 86400;

TEST(RoomEntry, DefaultsAndKinds) {
  const struct {
    const char* league;
    const char* entry;
  } cases[] = {
      {R"({})", R"({"leagueId":0,"name_en":"","entryPrice":"0","length":"90","price":0,"prizeType":"gold",)"
                R"("entryType":"gold","background":"","win":0,"new":false,"features":[]})"},
      {R"({"leagueId":12,"name_en":"Pro","entryPrice":500,"length":60,"price":900,"prizeType":"diamond",)"
       R"("entryType":"diamond","background":"pro","win":3,"new":true,"features":["keeper"],"enabled":true,)"
       R"("drawPrice":7})",
       R"({"leagueId":12,"name_en":"Pro","entryPrice":"500","length":"60","price":900,"prizeType":"diamond",)"
       R"("entryType":"diamond","background":"pro","win":3,"new":true,"features":["keeper"]})"},
      // Kinds that read as another: a text of digits, a bool, a double, an
      // integer text member; a text as a bool takes the default.
      {R"({"leagueId":"12","entryPrice":-5,"length":true,"price":2.9,"name_en":7,"new":1,"features":"keeper"})",
       R"({"leagueId":12,"name_en":"7","entryPrice":"-5","length":"1","price":2,"prizeType":"gold",)"
       R"("entryType":"gold","background":"","win":0,"new":true,"features":[]})"},
      {R"({"new":"true","features":{"a":1},"prizeType":[1],"win":"x"})",
       R"({"leagueId":0,"name_en":"","entryPrice":"0","length":"90","price":0,"prizeType":"gold",)"
       R"("entryType":"gold","background":"","win":0,"new":false,"features":[]})"},
      // An element that is not an object is a league of defaults.
      {R"(5)", R"({"leagueId":0,"name_en":"","entryPrice":"0","length":"90","price":0,"prizeType":"gold",)"
               R"("entryType":"gold","background":"","win":0,"new":false,"features":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(roomEntryJson(parsed(c.league)).dump(), c.entry) << c.league;
}

TEST(EventWindow, EdgesAndDaysBelowOne) {
  const struct {
    int64_t days, now, left;
  } cases[] = {
      {30, 0, 30 * kDay},
      {30, 30 * kDay * 700, 30 * kDay},  // a window's first second: the whole window
      {30, 30 * kDay * 700 + 1, 30 * kDay - 1},
      {30, 30 * kDay * 701 - 1, 1},  // its last second
      {1, kDay + 100, kDay - 100},
      {0, kDay + 100, kDay - 100},  // no length: one day
      {-4, 5, kDay - 5},
      {30, -1, 1},  // before 1970: still within a window
  };
  for (const auto& c : cases) EXPECT_EQ(eventSecondsLeft(c.days, c.now), c.left) << c.days << " days at " << c.now;
}

class RoomLists : public MatchmakingWorld {
 protected:
  matchmaking::RoomLists& lists() { return features->roomLists; }
  // The reply of a command sent by a connection that is not logged in.
  Json ask(int32_t command) {
    Session& session = addSession();
    call(session, command);
    return parsed(onlyReply(session, command));
  }
  static std::string ids(const Json& reply) {
    std::string out;
    for (const Json& league : reply.get("result").get("leagues").items)
      out += (out.empty() ? "" : ",") + std::to_string(league.get("leagueId").asInt(-1));
    return out;
  }
};

TEST_F(RoomLists, ListsFollowEnabledAndTheSwitches) {
  // League 7 stands in both lists: the special rule judges it wherever it
  // stands. League 2 is disabled.
  serverSetting("seasonRooms", parsed(R"([{"leagueId":1},{"leagueId":2,"enabled":false},{"leagueId":7},)"
                                      R"({"leagueId":18},{"leagueId":13}])"));
  serverSetting("specialRooms", parsed(R"([{"leagueId":7},{"leagueId":8,"enabled":0}])"));
  serverSetting("takeFiveRooms", parsed(R"([{"leagueId":13}])"));
  const struct {
    const char* features;
    const char* season;
    const char* special;  // nullptr: the gate answers "off"
  } cases[] = {
      {"{}", "1,7,18,13", "7"},
      {R"({"matchmaking":false})", "7,13", "7"},
      {R"({"specialRooms":false})", "1,18,13", nullptr},
      {R"({"event":false,"takeFive":false})", "1,7", "7"},
  };
  for (const auto& c : cases) {
    gameSetting("features", parsed(c.features));
    EXPECT_EQ(ids(ask(matchmaking::kCmdSeasonRooms)), c.season) << c.features;
    const Json special = ask(matchmaking::kCmdSpecialRooms);
    if (c.special == nullptr) {
      EXPECT_EQ(special.dump(), R"({"status":"error","error":"off"})") << c.features;
    } else {
      EXPECT_EQ(special.get("status").asString(""), "ok");
      EXPECT_EQ(ids(special), c.special) << c.features;
    }
  }
}

TEST_F(RoomLists, MissingOrBrokenListsGiveEmptyAnswers) {
  serverSetting("seasonRooms", Json("rooms"));
  settings.config["server"].erase("specialRooms");
  settings.config["server"].erase("takeFiveRooms");
  EXPECT_EQ(ask(matchmaking::kCmdSeasonRooms).dump(), R"({"status":"ok","result":{"leagues":[]}})");
  EXPECT_EQ(ask(matchmaking::kCmdSpecialRooms).dump(), R"({"status":"ok","result":{"leagues":[]}})");
  EXPECT_EQ(ask(matchmaking::kCmdLeagueCounts).dump(), R"({"status":"ok","result":{}})");
}

TEST_F(RoomLists, CountsSearchingAndSeatedPlayersOfEveryLeagueOnce) {
  // League 5 is closed, the free league listed twice; the team league is
  // not counted.
  serverSetting("seasonRooms", parsed(R"([{"leagueId":22},{"leagueId":5,"enabled":false},{"leagueId":22}])"));
  serverSetting("specialRooms", parsed(R"([{"leagueId":12}])"));
  serverSetting("takeFiveRooms", parsed(R"([{"leagueId":40}])"));
  const Player a = player("searcher-a");
  const Player b = player("searcher-b");
  search(a, kFreeLeague, 1000);
  search(b, kPricedLeague, 1000);
  // A league match of two people, and a room match of the same league, which
  // does not count.
  for (const int64_t roomId : {int64_t{0}, int64_t{5}}) {
    auto match = features->matches.newMatch();
    match->league = kPricedLeague;
    match->roomId = roomId;
    match->seats[0].userId = 100 + roomId;
    match->seats[1].userId = 200 + roomId;
    match->stage = MatchStage::Running;
    features->matches.insertMatch(std::move(match));
  }
  EXPECT_EQ(ask(matchmaking::kCmdLeagueCounts).dump(),
            R"({"status":"ok","result":{"league-22":{"searching":1,"playing":0},"league-5":{"searching":0,)"
            R"("playing":0},"league-12":{"searching":1,"playing":2},"league-40":{"searching":0,"playing":0}}})");
}

TEST_F(RoomLists, TheEventShowsWhileItsSeasonLeagueIsOpen) {
  const int64_t now = 30 * kDay * 1000 + 10;
  const std::string full =
      R"({"image-hd":"e.jpg","image":"e.jpg","eventType":"eventRoom","showButton":true,"eventProgress":"",)"
      R"("remainingSeconds":2591990,"leagueID":18,"eventRoomSide":"right","eventRoomOnlyRealPlayers":false,)"
      R"("eventRoomColor1R":255,"eventRoomColor2R":200,"eventRoomColor1G":200,"eventRoomColor2G":40,)"
      R"("eventRoomColor1B":0,"eventRoomColor2B":40})";
  const struct {
    const char* event;
    const char* seasonRooms;
    const char* features;
    const char* result;
  } cases[] = {
      {R"({"image":"e.jpg","color1":[255,200,0],"color2":[200,40,40]})", R"([{"leagueId":18}])", "{}", full.c_str()},
      {nullptr, R"([{"leagueId":18}])", "{}", "{}"},
      {R"("event")", R"([{"leagueId":18}])", "{}", "{}"},
      {"{}", R"([{"leagueId":18,"enabled":false}])", "{}", "{}"},
      {"{}", R"([{"leagueId":18}])", R"({"event":false})", "{}"},
      {"{}", R"([{"leagueId":18}])", R"({"matchmaking":false})", "{}"},
      // The last entry with id 18 decides.
      {"{}", R"([{"leagueId":18},{"leagueId":18,"enabled":false}])", "{}", "{}"},
      // Defaults, "days" 0, colours as text, object or missing.
      {R"({"days":0,"color1":["12",{"r":1}],"color2":"red","type":7,"side":"left","onlyRealPlayers":1})",
       R"([{"leagueId":18,"enabled":false},{"leagueId":18}])", "{}",
       R"({"image-hd":"","image":"","eventType":"7","showButton":true,"eventProgress":"","remainingSeconds":86390,)"
       R"("leagueID":18,"eventRoomSide":"left","eventRoomOnlyRealPlayers":true,"eventRoomColor1R":12,)"
       R"("eventRoomColor2R":0,"eventRoomColor1G":0,"eventRoomColor2G":0,"eventRoomColor1B":0,)"
       R"("eventRoomColor2B":0})"},
  };
  for (const auto& c : cases) {
    if (c.event == nullptr) {
      settings.config["server"].erase("event");
    } else {
      serverSetting("event", parsed(c.event));
    }
    serverSetting("seasonRooms", parsed(c.seasonRooms));
    gameSetting("features", parsed(c.features));
    const std::string label = std::string(c.event ? c.event : "no event") + " " + c.seasonRooms + " " + c.features;
    EXPECT_EQ(lists().eventInfo(now).dump(), c.result) << label;
  }
  // League 18 only in the other lists, where it is open.
  serverSetting("seasonRooms", parsed(R"([{"leagueId":17}])"));
  for (const char* list : {"specialRooms", "takeFiveRooms"}) {
    serverSetting(list, parsed(R"([{"leagueId":18}])"));
    EXPECT_EQ(lists().eventInfo(now).dump(), "{}") << list;
    EXPECT_TRUE(matchmaking::isLeagueIdOpen(settings, 18)) << list;
    settings.config["server"].erase(list);
  }
}

TEST_F(RoomLists, TheEventCommandAnswersWithoutLogin) {
  serverSetting("seasonRooms", parsed(R"([{"leagueId":18}])"));
  const Json reply = ask(matchmaking::kCmdEventInfo);
  EXPECT_EQ(reply.get("status").asString(""), "ok");
  EXPECT_EQ(reply.get("result").get("leagueID").asInt(0), 18);
  const int64_t left = reply.get("result").get("remainingSeconds").asInt(0);
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 30 * kDay);
  serverSetting("seasonRooms", parsed(R"([{"leagueId":18,"enabled":false}])"));
  EXPECT_EQ(ask(matchmaking::kCmdEventInfo).dump(), R"({"status":"ok","result":{}})");
}

}  // namespace
