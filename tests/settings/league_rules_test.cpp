#include "settings/league_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/user.h"
#include "hosting/pvp_match.h"
#include "match/types.h"
#include "settings/properties.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

constexpr int64_t kNow = 1'765'650'000;

// Settings holding the built-in documents as a load without server.properties
// leaves them.
void loadBuiltin(Settings& settings) {
  settings.config = builtinConfig();
  settings.catalog = builtinCatalog();
  applyProperties({}, settings.config, settings.catalog);
}

void loadServer(Settings& settings, const std::string& serverSection) {
  settings.config = parsed(R"({"server":)" + serverSection + "}");
}

// Which list of the "server" section holds the element, and where.
std::string whereIs(const Settings& settings, const Json* league) {
  if (!league) return "none";
  for (const char* list : {"seasonRooms", "specialRooms", "takeFiveRooms"}) {
    const Json& rooms = settings.server().get(list);
    for (size_t i = 0; i < rooms.items.size(); ++i) {
      if (&rooms.items[i] == league) return std::string(list) + "[" + std::to_string(i) + "]";
    }
  }
  if (league == &settings.server().get("teamMatchRoom")) return "teamMatchRoom";
  return "elsewhere";
}

TEST(FindLeague, BuiltInLists) {
  Settings settings;
  loadBuiltin(settings);
  struct Case {
    int64_t id;
    std::string where;
    bool teamMatch, special, takeFive;
  };
  const Case cases[] = {
      {0, "seasonRooms[0]", false, false, false},
      {6, "seasonRooms[6]", false, false, false},
      {18, "seasonRooms[7]", false, false, false},
      {12, "seasonRooms[10]", false, false, false},
      {7, "specialRooms[0]", false, true, false},
      {20, "specialRooms[2]", false, true, false},
      {13, "takeFiveRooms[0]", false, false, true},
      {15, "takeFiveRooms[2]", false, false, true},
      {19, "teamMatchRoom", true, false, false},
      {8, "none", false, false, false},
      {-1, "none", false, false, false},
      {int64_t{1} << 40, "none", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(whereIs(settings, findLeague(settings, c.id)), c.where);
    EXPECT_EQ(isTeamMatchLeague(settings, c.id), c.teamMatch);
    EXPECT_EQ(isSpecialLeague(settings, c.id), c.special);
    EXPECT_EQ(takeFiveLeague(settings, c.id) != nullptr, c.takeFive);
  }
  EXPECT_EQ(whereIs(settings, &teamMatchRoom(settings)), "teamMatchRoom");
}

TEST(FindLeague, SearchOrderInFixtures) {
  struct Case {
    const char* server;
    int64_t id;
    std::string where;
    bool teamMatch, special;
  };
  const Case cases[] = {
      // The same id everywhere: the season list wins, yet it is still special.
      {R"({"seasonRooms":[{"leagueId":5}],"specialRooms":[{"leagueId":5}],"takeFiveRooms":[{"leagueId":5}],
           "teamMatchRoom":{"leagueId":5}})",
       5, "seasonRooms[0]", true, true},
      {R"({"specialRooms":[{"leagueId":4},{"leagueId":5}],"takeFiveRooms":[{"leagueId":5}],"teamMatchRoom":{"leagueId":5}})",
       5, "specialRooms[1]", true, true},
      {R"({"takeFiveRooms":[{"leagueId":5}],"teamMatchRoom":{"leagueId":5}})", 5, "takeFiveRooms[0]", true, false},
      {R"({"seasonRooms":[{"leagueId":4}],"teamMatchRoom":{"leagueId":5}})", 5, "teamMatchRoom", true, false},
      // The first of two equal ids in one list.
      {R"({"seasonRooms":[{"leagueId":3},{"leagueId":5,"a":1},{"leagueId":5,"a":2}]})", 5, "seasonRooms[1]", false,
       false},
      // A missing id reads 0, in a list and in the team room alike.
      {R"({"seasonRooms":[{"leagueId":1},{"name_en":"x"}]})", 0, "seasonRooms[1]", false, false},
      {R"({"teamMatchRoom":{"name_en":"team"}})", 0, "teamMatchRoom", true, false},
      {R"({"specialRooms":[{"name_en":"x"}]})", 0, "specialRooms[0]", false, true},
      // A team room that is not an object is no league.
      {R"({"teamMatchRoom":[{"leagueId":5}]})", 5, "none", false, false},
      {R"({"teamMatchRoom":5})", 5, "none", false, false},
      // Lists that are not arrays, elements that are not objects.
      {R"({"seasonRooms":{"leagueId":5},"specialRooms":"5","takeFiveRooms":[5,[5],{"leagueId":5}]})", 5,
       "takeFiveRooms[2]", false, false},
      {R"({"seasonRooms":[5,"x",null],"specialRooms":[[]]})", 0, "none", false, false},
      {R"({})", 0, "none", false, false},
      {R"([])", 0, "none", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Settings settings;
    loadServer(settings, c.server);
    EXPECT_EQ(whereIs(settings, findLeague(settings, c.id)), c.where);
    EXPECT_EQ(isTeamMatchLeague(settings, c.id), c.teamMatch);
    EXPECT_EQ(isSpecialLeague(settings, c.id), c.special);
  }
  Settings none;  // no documents at all
  EXPECT_EQ(findLeague(none, 0), nullptr);
  EXPECT_FALSE(isTeamMatchLeague(none, 0));
}

TEST(LeagueFeatures, BuiltInAndFixtures) {
  Settings builtin;
  loadBuiltin(builtin);
  Settings fixture;
  loadServer(fixture, R"({"seasonRooms":[
      {"leagueId":1,"features":"keeper"},
      {"leagueId":2,"features":[1,null,"arena"]},
      {"leagueId":3,"features":["Keeper","keeper "]},
      {"leagueId":4,"features":{"keeper":true}},
      {"leagueId":5,"features":["bomb","keeper","arena"]}]})");
  struct Case {
    const Settings* settings;
    int64_t id;
    std::string features;
    bool twoAside;
  };
  const Case cases[] = {
      {&builtin, 18, R"(["keeper"])", true},
      {&builtin, 21, R"(["arena"])", true},
      {&builtin, 7, R"(["continuous_powershot"])", false},
      {&builtin, 10, R"(["random_power","no_powers"])", false},
      {&builtin, 0, "[]", false},
      {&builtin, 19, "[]", false},
      {&builtin, 99, "[]", false},
      {&fixture, 1, "[]", false},  // a text is not a list
      {&fixture, 2, R"([1,null,"arena"])", true},
      {&fixture, 3, R"(["Keeper","keeper "])", false},  // exact names only
      {&fixture, 4, "[]", false},
      {&fixture, 5, R"(["bomb","keeper","arena"])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(leagueFeatures(*c.settings, c.id).dump(), c.features);
    EXPECT_EQ(isTwoAsideLeague(*c.settings, c.id), c.twoAside);
  }
  EXPECT_TRUE(leagueHasFeature(builtin, 10, "no_powers"));
  EXPECT_FALSE(leagueHasFeature(builtin, 10, "no_power"));
  // Elements that are not texts read as "".
  EXPECT_TRUE(leagueHasFeature(fixture, 2, ""));
  EXPECT_FALSE(leagueHasFeature(fixture, 5, ""));
  EXPECT_FALSE(leagueHasFeature(fixture, 99, ""));
  // Every missing list is the one shared empty array.
  EXPECT_EQ(&leagueFeatures(builtin, 99), &leagueFeatures(fixture, 1));
}

TEST(EntryWallet, PaysInDiamondsOnlyForExactlyDiamond) {
  struct Case {
    const char* league;
    bool diamond;
  };
  const Case cases[] = {
      {R"({"entryType":"diamond"})", true},
      {R"({"entryType":"Diamond"})", false},
      {R"({"entryType":"gold"})", false},
      {R"({"entryType":"diamond "})", false},
      {R"({"entryType":["diamond"]})", false},
      {R"({})", false},
      {R"("diamond")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.league);
    User user;
    const Json league = parsed(c.league);
    EXPECT_EQ(&entryWallet(user, &league), c.diamond ? &user.diamond : &user.gold);
  }
  User user;
  EXPECT_EQ(&entryWallet(user, nullptr), &user.gold);
}

User userWithSpecial(const char* name, int64_t endSeconds) {
  User user;
  user.state = parsed("{}");
  user.state["specials"][name] = Json(endSeconds);
  return user;
}

TEST(HasSpecial, BuiltInProducts) {
  Settings settings;
  loadBuiltin(settings);
  const User nobody;
  struct Case {
    const char* name;
    int64_t end;  // the user's own end time; 0 = none bought
    bool inForce;
  };
  const Case cases[] = {
      {"stadiumDrum", 0, true},  // permanent and enabled: everyone
      {"stadiumJersey", 0, true},
      {"extra_power", kNow + 3600, false},  // disabled: no one, whatever was bought
      {"x2_gold", 0, false},
      {"x2_gold", kNow + 1, true},
      {"x2_gold", kNow, false},  // ends at that second
      {"combined_ticket", kNow + 60, true},
      {"stadiumBundle", kNow + 60, true},  // neither permanent nor disabled: the user's time
      {"stadiumBundle", 0, false},
      {"no_such_product", kNow + 60, true},  // unknown: the user's time decides
      {"no_such_product", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.end));
    const User user = c.end ? userWithSpecial(c.name, c.end) : nobody;
    EXPECT_EQ(hasSpecial(settings, user, c.name, kNow), c.inForce);
  }
}

TEST(HasSpecial, FirstProductOfTheNameDecides) {
  struct Case {
    const char* products;
    bool withoutPurchase, withPurchase;
  };
  const Case cases[] = {
      {R"([{"name":"p","enabled":false},{"name":"p","permanent":true}])", false, false},
      {R"([{"name":"p","permanent":true,"enabled":false}])", false, false},
      {R"([{"name":"p","permanent":true,"enabled":0}])", false, false},
      {R"([{"name":"p","permanent":1}])", true, true},
      {R"([{"name":"p"},{"name":"p","permanent":true}])", false, true},
      {R"([{"name":"q","permanent":true}])", false, true},
      {R"({"p":{"permanent":true}})", false, true},
      {R"([5,{"name":"p","enabled":"no"}])", false, true},  // a text is not a bool: default true
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.products);
    Settings settings;
    loadServer(settings, std::string(R"({"specialProducts":)") + c.products + "}");
    EXPECT_EQ(hasSpecial(settings, User{}, "p", kNow), c.withoutPurchase);
    EXPECT_EQ(hasSpecial(settings, userWithSpecial("p", kNow + 10), "p", kNow), c.withPurchase);
  }
}

TEST(CanPayEntry, PriceAndWallet) {
  Settings builtin;
  loadBuiltin(builtin);
  Settings fixture;
  loadServer(fixture, R"({"seasonRooms":[{"leagueId":1,"entryPrice":5,"entryType":"diamond"},
      {"leagueId":2,"entryPrice":-50},{"leagueId":3},{"leagueId":15,"entryPrice":7}],
      "takeFiveRooms":[{"leagueId":15,"entryPrice":99999}],
      "specialProducts":[{"name":"combined_ticket","enabled":true}]})");
  struct Case {
    const char* name;
    const Settings* settings;
    int64_t league, gold, diamond, ticketEnd;
    bool canPay;
  };
  const Case cases[] = {
      {"enough gold", &builtin, 3, 500, 0, 0, true},
      {"one short", &builtin, 3, 499, 1000, 0, false},
      {"free league", &builtin, 0, 0, 0, 0, true},
      {"ticket", &builtin, 21, 0, 0, kNow + 1, true},
      {"ticket ran out", &builtin, 21, 0, 0, kNow, false},
      {"Target 5 is free", &builtin, 15, 0, 0, 0, true},
      {"team league", &builtin, 19, 0, 0, 0, true},
      {"no league", &builtin, 8, 1000000, 1000000, kNow + 1, false},
      {"diamonds short", &fixture, 1, 100, 4, 0, false},
      {"diamonds", &fixture, 1, 0, 5, 0, true},
      {"negative fee", &fixture, 2, 0, 0, 0, true},
      {"missing fee", &fixture, 3, 0, 0, 0, true},
      {"in debt, free league", &fixture, 3, -1, 0, 0, false},
      // Found in the season list, yet a Target 5 id: no fee.
      {"Target 5 id", &fixture, 15, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User user = c.ticketEnd ? userWithSpecial("combined_ticket", c.ticketEnd) : User{};
    user.gold = c.gold;
    user.diamond = c.diamond;
    EXPECT_EQ(canPayEntry(*c.settings, c.league, user, kNow), c.canPay);
    EXPECT_EQ(user.gold, c.gold);
    EXPECT_EQ(user.diamond, c.diamond);
  }
}

// A small account store for the charge: users by id, and the ids flagged.
struct Accounts {
  std::map<int64_t, User> users;
  std::vector<int64_t> dirty;

  AccountAccess access() {
    return {[this](int64_t id) -> User* {
              auto it = users.find(id);
              return it == users.end() ? nullptr : &it->second;
            },
            [this](const User& user) { dirty.push_back(user.id); }};
  }
};

TEST(ChargeEntries, AllOrNothing) {
  Settings settings;
  loadServer(settings, R"({
      "seasonRooms":[{"leagueId":1,"entryPrice":100},{"leagueId":2,"entryPrice":30,"entryType":"diamond"},
                     {"leagueId":3,"entryPrice":-50},{"leagueId":4,"entryPrice":-9223372036854775807},
                     {"leagueId":6,"entryPrice":100,"features":["keeper"]}],
      "takeFiveRooms":[{"leagueId":5,"entryPrice":1000}],
      "specialProducts":[{"name":"combined_ticket"}]})");
  constexpr int64_t kJunk = 777;  // an entry left in a seat before the charge
  struct Seat {
    int64_t userId;  // 0: no account with the id
    int64_t gold, diamond;
    int64_t goldAfter, diamondAfter, paid;
  };
  struct Case {
    const char* name;
    int64_t league;
    int32_t seatCount;
    bool friendly;
    const char* options;
    int64_t roomId;
    int32_t robotSeat;
    uint8_t botSeats;
    int64_t ticketUser;  // holds the combined ticket
    std::vector<Seat> seats;
    bool ok;
  };
  const Case cases[] = {
      {"league in gold", 1, 2, false, "{}", 0, -1, 0, 0, {{1, 150, 9, 50, 9, 100}, {2, 100, 0, 0, 0, 100}}, true},
      {"second player short",
       1,
       2,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 150, 9, 150, 9, kJunk}, {2, 99, 500, 99, 500, kJunk}},
       false},
      {"third of four short",
       6,
       4,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 100, 0, 100, 0, kJunk}, {2, 100, 0, 100, 0, kJunk}, {3, 99, 0, 99, 0, kJunk}, {4, 100, 0, 100, 0, kJunk}},
       false},
      {"four in a player room",
       6,
       4,
       false,
       "{}",
       9,
       -1,
       0,
       0,
       {{1, 100, 0, 100, 0, 0}, {2, 100, 0, 100, 0, 0}, {3, 99, 0, 99, 0, 0}, {4, 100, 0, 100, 0, 0}},
       true},
      {"room without accounts", -1, 2, false, "{}", 9, -1, 0, 0, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, true},
      {"four in gold",
       6,
       4,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 100, 0, 0, 0, 100}, {2, 101, 0, 1, 0, 100}, {3, 500, 0, 400, 0, 100}, {4, 100, 7, 0, 7, 100}},
       true},
      {"league in diamonds", 2, 2, false, "{}", 0, -1, 0, 0, {{1, 1000, 30, 1000, 0, 30}, {2, 0, 31, 0, 1, 30}}, true},
      {"diamonds short, gold plenty",
       2,
       2,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 1000, 30, 1000, 30, kJunk}, {2, 1000, 29, 1000, 29, kJunk}},
       false},
      {"Target 5 charges nothing", 5, 2, false, "{}", 0, -1, 0, 0, {{1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}, true},
      {"combined ticket", 1, 2, false, "{}", 0, -1, 0, 2, {{1, 100, 0, 0, 0, 100}, {2, 0, 0, 0, 0, 0}}, true},
      {"negative fee credits", 3, 2, false, "{}", 0, -1, 0, 0, {{1, 0, 0, 50, 0, -50}, {2, 10, 0, 60, 0, -50}}, true},
      {"huge credit saturates",
       4,
       2,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 10, 0, std::numeric_limits<int64_t>::max(), 0, -9223372036854775807},
        {2, 0, 0, 9223372036854775807, 0, -9223372036854775807}},
       true},
      {"robot seat", 1, 2, false, "{}", 0, 1, 0, 0, {{1, 100, 0, 0, 0, 100}, {0, 0, 0, 0, 0, 0}}, true},
      {"bot seats",
       6,
       4,
       false,
       "{}",
       0,
       -1,
       0b1010,
       0,
       {{1, 100, 0, 0, 0, 100}, {0, 0, 0, 0, 0, 0}, {3, 100, 0, 0, 0, 100}, {0, 0, 0, 0, 0, 0}},
       true},
      {"human seat without account",
       1,
       2,
       false,
       "{}",
       0,
       -1,
       0,
       0,
       {{1, 100, 0, 100, 0, kJunk}, {0, 100, 0, 0, 0, kJunk}},
       false},
      {"no league", 99, 2, false, "{}", 0, -1, 0, 0, {{1, 100, 0, 100, 0, kJunk}, {2, 100, 0, 100, 0, kJunk}}, false},
      {"friendly stake in gold",
       2,
       2,
       true,
       R"({"goldValue":40})",
       0,
       -1,
       0,
       1,
       {{1, 40, 100, 0, 100, 40}, {2, 50, 100, 10, 100, 40}},
       true},
      {"friendly stake short",
       -1,
       2,
       true,
       R"({"goldValue":40})",
       0,
       -1,
       0,
       0,
       {{1, 40, 100, 40, 100, kJunk}, {2, 39, 100, 39, 100, kJunk}},
       false},
      {"friendly negative stake",
       -1,
       2,
       true,
       R"({"goldValue":-50})",
       0,
       -1,
       0,
       0,
       {{1, 5, 0, 5, 0, 0}, {2, 0, 0, 0, 0, 0}},
       true},
      {"friendly without stake", -1, 2, true, "{}", 0, -1, 0, 0, {{1, 5, 0, 5, 0, 0}, {2, 0, 0, 0, 0, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts accounts;
    PvpMatch match;
    match.league = c.league;
    match.seatCount = c.seatCount;
    match.friendly = c.friendly;
    match.options = parsed(c.options);
    match.roomId = c.roomId;
    match.robotSeat = c.robotSeat;
    match.botSeats = c.botSeats;
    for (size_t i = 0; i < c.seats.size(); ++i) {
      const Seat& s = c.seats[i];
      match.seats[i].userId = s.userId ? s.userId : 1000 + static_cast<int64_t>(i);
      match.seats[i].entryPaid = kJunk;
      if (!s.userId) continue;
      User user = s.userId == c.ticketUser ? userWithSpecial("combined_ticket", kNow + 5) : User{};
      user.id = s.userId;
      user.gold = s.gold;
      user.diamond = s.diamond;
      accounts.users[s.userId] = user;
    }
    EXPECT_EQ(chargeEntries(settings, accounts.access(), match, kNow), c.ok);
    std::set<int64_t> charged;
    for (size_t i = 0; i < c.seats.size(); ++i) {
      SCOPED_TRACE(i);
      const Seat& s = c.seats[i];
      EXPECT_EQ(match.seats[i].entryPaid, s.paid);
      if (!s.userId) continue;
      EXPECT_EQ(accounts.users[s.userId].gold, s.goldAfter);
      EXPECT_EQ(accounts.users[s.userId].diamond, s.diamondAfter);
      if (c.ok && !c.roomId && isHumanSeat(match, static_cast<int>(i))) charged.insert(s.userId);
    }
    EXPECT_EQ(std::set<int64_t>(accounts.dirty.begin(), accounts.dirty.end()), charged);
    EXPECT_EQ(accounts.dirty.size(), charged.size());
  }
}

TEST(ChargeEntries, SeatsBeyondTheSeatCountAreLeftAlone) {
  Settings settings;
  loadServer(settings, R"({"seasonRooms":[{"leagueId":1,"entryPrice":10}]})");
  Accounts accounts;
  for (int64_t id : {1, 2}) {
    accounts.users[id].id = id;
    accounts.users[id].gold = 10;
  }
  PvpMatch match;
  match.league = 1;
  match.seats[0].userId = 1;
  match.seats[1].userId = 2;
  match.seats[2].userId = 3;  // no such account: never asked for
  match.seats[3].entryPaid = 5;
  EXPECT_TRUE(chargeEntries(settings, accounts.access(), match, kNow));
  EXPECT_EQ(match.seats[0].entryPaid, 10);
  EXPECT_EQ(match.seats[1].entryPaid, 10);
  EXPECT_EQ(match.seats[3].entryPaid, 5);
}

TEST(RoomRules, BotLevelAndSeriesLength) {
  struct Case {
    const char* value;  // the member's JSON text; "" = absent
    int botLevel;
    int64_t series;
  };
  const Case cases[] = {
      {"", 5, 1},
      {"0", 1, 1},
      {"1", 1, 1},
      {"2", 2, 2},
      {"7", 7, 7},
      {"10", 10, 10},
      {"99", 10, 99},
      {"-3", 1, 1},
      {"3.9", 3, 3},
      {R"("8")", 8, 8},
      {"true", 1, 1},
      {"null", 5, 1},
      {R"("x")", 5, 1},
      {"[4]", 5, 1},
      {"-9223372036854775808", 1, 1},
      {"9223372036854775807", 10, 9223372036854775807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    PvpMatch match;
    if (*c.value) {
      match.rules = parsed(std::string(R"({"botLevel":)") + c.value + "}");
      match.options = parsed(std::string(R"({"matches":)") + c.value + "}");
    }
    EXPECT_EQ(roomBotLevel(match), c.botLevel);
    EXPECT_EQ(seriesLength(match), c.series);
  }
}

// A configuration whose room-rule fields all differ from what any rule or
// default writes, so that every write shows.
match::Config markedConfig() {
  match::Config config;
  config.lengthSeconds = -7;
  config.goalArea = -7;
  config.continuousPowershot = 7;
  config.bomb = 7;
  config.goldenGoal = 7;
  config.bombMin = -7;
  config.bombMax = -7;
  config.gravity = config.ballSpeed = config.bounce = config.ballSize = -7;
  config.goalLimit = -7;
  config.timed = 7;
  config.powerUpMask = 0x7777;
  config.powerSeconds = -7;
  config.timeWasting = 7;
  config.hits = 7;
  config.seed = 4242;
  config.keepers = 1;
  config.botSeats = 6;
  return config;
}

TEST(RoomRules, DefaultsOverwriteEveryRuleField) {
  for (const char* rules : {"{}", "null", "[1,2]", R"({"other":1})"}) {
    SCOPED_TRACE(rules);
    match::Config config = markedConfig();
    applyRoomRules(parsed(rules), config);
    EXPECT_EQ(config.timed, 1);
    EXPECT_EQ(config.lengthSeconds, 90);
    EXPECT_EQ(config.goalLimit, 0);
    EXPECT_EQ(config.goldenGoal, 0);
    EXPECT_EQ(config.goalArea, 1.0f);
    EXPECT_EQ(config.continuousPowershot, 0);
    EXPECT_EQ(config.bomb, 0);
    EXPECT_EQ(config.bombMin, 3);
    EXPECT_EQ(config.bombMax, 9);
    EXPECT_EQ(config.gravity, 1.0f);
    EXPECT_EQ(config.ballSpeed, 1.0f);
    EXPECT_EQ(config.bounce, 1.0f);
    EXPECT_EQ(config.ballSize, 1.0f);
    EXPECT_EQ(config.powerUpMask, 0);  // no list: no power-up
    EXPECT_EQ(config.powerSeconds, 10.0f);
    EXPECT_EQ(config.timeWasting, 1);
    EXPECT_EQ(config.hits, 1);
    // Fields the rules do not control keep their values.
    EXPECT_EQ(config.seed, 4242u);
    EXPECT_EQ(config.keepers, 1);
    EXPECT_EQ(config.botSeats, 6);
  }
}

TEST(RoomRules, EachKey) {
  using Check = std::function<void(const match::Config&)>;
  struct Case {
    const char* rules;
    Check check;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {R"({"timed":false,"time":30})",
       [](const match::Config& c) {
         EXPECT_EQ(c.timed, 0);
         EXPECT_EQ(c.lengthSeconds, 0);
       }},
      {R"({"timed":0})",
       [](const match::Config& c) {
         EXPECT_EQ(c.timed, 0);
         EXPECT_EQ(c.lengthSeconds, 0);
       }},
      {R"({"timed":true,"time":30})",
       [](const match::Config& c) {
         EXPECT_EQ(c.timed, 1);
         EXPECT_EQ(c.lengthSeconds, 30);
       }},
      {R"({"time":45.9})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 45); }},
      {R"({"time":-5})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, -5); }},  // not clamped
      {R"({"time":"120"})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 120); }},
      {R"({"time":4294967386})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 90); }},  // low 32 bits
      {R"({"goalLimit":5})", [](const match::Config& c) { EXPECT_EQ(c.goalLimit, 5); }},
      {R"({"goldenGoal":true})", [](const match::Config& c) { EXPECT_EQ(c.goldenGoal, 1); }},
      {R"({"goalArea":1.5})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 1.5f); }},
      {R"({"goalArea":2})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 2.0f); }},
      {R"({"goalArea":1e300})", [inf](const match::Config& c) { EXPECT_EQ(c.goalArea, inf); }},
      {R"({"goalArea":-1e300})", [inf](const match::Config& c) { EXPECT_EQ(c.goalArea, -inf); }},
      {R"({"goalArea":"2"})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 1.0f); }},
      {R"({"mode":"fireball"})",
       [](const match::Config& c) {
         EXPECT_EQ(c.continuousPowershot, 1);
         EXPECT_EQ(c.bomb, 0);
       }},
      {R"({"mode":"bomb","bombMin":1,"bombMax":20})",
       [](const match::Config& c) {
         EXPECT_EQ(c.bomb, 1);
         EXPECT_EQ(c.continuousPowershot, 0);
         EXPECT_EQ(c.bombMin, 1);
         EXPECT_EQ(c.bombMax, 20);
       }},
      {R"({"mode":"Bomb","bombMin":12,"bombMax":2})",
       [](const match::Config& c) {
         EXPECT_EQ(c.bomb, 0);
         EXPECT_EQ(c.bombMin, 12);  // read whatever the mode, never ordered here
         EXPECT_EQ(c.bombMax, 2);
       }},
      {R"({"gravity":0.5,"ballSpeed":1.25,"bounce":0,"ballSize":-2})",
       [](const match::Config& c) {
         EXPECT_EQ(c.gravity, 0.5f);
         EXPECT_EQ(c.ballSpeed, 1.25f);
         EXPECT_EQ(c.bounce, 0.0f);
         EXPECT_EQ(c.ballSize, -2.0f);
       }},
      {R"({"gravity":0.1})", [](const match::Config& c) { EXPECT_EQ(c.gravity, 0.1f); }},
      {R"({"powers":["freeze","nothing",5,null,"clone","Freeze","explodeBall"]})",
       [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, (1 << 1) | (1 << 7) | (1 << 11)); }},
      {R"({"powers":["freeze","goallarge","goalsmall","movereverse","playerup","invisibility","clone",
                     "ballfreeze","plustime","powershot","explodeBall"]})",
       [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0x0ffe); }},
      {R"({"powers":[]})", [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0); }},
      {R"({"powers":"freeze"})", [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0); }},
      {R"({"powerSeconds":2.5})", [](const match::Config& c) { EXPECT_EQ(c.powerSeconds, 2.5f); }},
      {R"({"timeWasting":false,"hits":false})",
       [](const match::Config& c) {
         EXPECT_EQ(c.timeWasting, 0);
         EXPECT_EQ(c.hits, 0);
       }},
      {R"({"timeWasting":"no","hits":null})",
       [](const match::Config& c) {
         EXPECT_EQ(c.timeWasting, 1);
         EXPECT_EQ(c.hits, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    match::Config config = markedConfig();
    applyRoomRules(parsed(c.rules), config);
    c.check(config);
  }
}

TEST(RoomRules, NotANumberStaysNotANumber) {
  // A rules object built in memory can hold a NaN that no JSON text can.
  Json rules = parsed("{}");
  rules["gravity"] = Json(std::nan(""));
  match::Config config = markedConfig();
  applyRoomRules(rules, config);
  EXPECT_TRUE(std::isnan(config.gravity));
}

}  // namespace
