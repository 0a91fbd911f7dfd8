// The league rules of wallets, specials and match seats, in their settings
// form and in their server form (the settings of the server, now from the
// clock).
#include "hosting/league_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "hosting/pvp_match.h"
#include "match/types.h"
#include "server/server.h"
#include "settings/properties.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

constexpr int64_t kNow = 1'765'650'000;

// Each case gives a league object, and whether entryWallet should return the user's diamond
// member. Only the exact lower-case text "diamond" in entryType picks diamonds. Another case, a
// trailing blank, an array holding the word, a missing member, or a league that is a bare string
// rather than an object all fall back to gold.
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
    // Addresses are compared, not values, so the check proves which member of this user the
    // reference names. Both wallets hold equal defaults and could not tell the two apart.
    EXPECT_EQ(&entryWallet(user, &league), c.diamond ? &user.diamond : &user.gold);
  }
  User user;
  // A null league pointer is allowed and pays in gold.
  EXPECT_EQ(&entryWallet(user, nullptr), &user.gold);
}

// Gives a user one purchased special by writing its end time in seconds under state.specials, the
// only form of a purchase these tests build.
User userWithSpecial(const char* name, int64_t endSeconds) {
  User user;
  user.state = parsed("{}");
  user.state["specials"][name] = Json(endSeconds);
  return user;
}

// Against the built-in products: a permanent enabled product is in force with no purchase, and a
// disabled one never is, even when bought. Any other product, including an unknown name, is in
// force only while the user's end is strictly after now: kNow + 1 counts, kNow itself does not.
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
    // An end of 0 stands for no purchase and uses a user whose state holds no specials at all.
    const User user = c.end ? userWithSpecial(c.name, c.end) : nobody;
    EXPECT_EQ(hasSpecial(settings, user, c.name, kNow), c.inForce);
  }
}

// Each products list is checked once without a purchase and once with one ending ten seconds after
// kNow. Only the first entry named "p" decides, so a later permanent duplicate is ignored. Flags
// are read as booleans: the number 1 counts as permanent and 0 as disabled. An object in place of
// a list, or a list without "p", leaves only the purchase to decide, and a non-object entry such
// as 5 is skipped.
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
    // The list is wrapped as the specialProducts member of the server section.
    loadServer(settings, std::string(R"({"specialProducts":)") + c.products + "}");
    EXPECT_EQ(hasSpecial(settings, User{}, "p", kNow), c.withoutPurchase);
    EXPECT_EQ(hasSpecial(settings, userWithSpecial("p", kNow + 10), "p", kNow), c.withPurchase);
  }
}

// Cases run on both the built-in settings and a small fixture. A free league still needs a wallet
// that is not negative: -1 gold against a fee of 0 fails while 0 gold passes. Gold is not made up
// by diamonds (499 gold, 1000 diamonds, fee 500 fails). A negative or missing fee is free, and an
// unknown league refuses any wallet. League 15 pays nothing even though the fixture's season list
// prices it at 7.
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
    // The combined ticket is the only special given here; its end is relative to kNow.
    User user = c.ticketEnd ? userWithSpecial("combined_ticket", c.ticketEnd) : User{};
    user.gold = c.gold;
    user.diamond = c.diamond;
    EXPECT_EQ(canPayEntry(*c.settings, c.league, user, kNow), c.canPay);
    // canPayEntry only asks; both wallets must come back unchanged.
    EXPECT_EQ(user.gold, c.gold);
    EXPECT_EQ(user.diamond, c.diamond);
  }
}

// A small account store for the charge: users by id, and the ids flagged.
struct Accounts {
  // Accounts by id; the finder returns null for an id not in the map, which is how a case models a
  // seat without an account.
  std::map<int64_t, User> users;
  // Every id the charge marks as changed, in call order and with repeats kept, so a double mark
  // can be counted.
  std::vector<int64_t> dirty;

  // The two lambdas capture this, so the Accounts must outlive the access they return; the
  // pointers handed out point into the map and stay valid while no entry is erased.
  AccountAccess access() {
    return {[this](int64_t id) -> User* {
              auto it = users.find(id);
              return it == users.end() ? nullptr : &it->second;
            },
            [this](const User& user) { dirty.push_back(user.id); }};
  }
};

// The charge either takes from every human seat or changes no wallet at all. On failure each
// seat's entryPaid keeps kJunk, showing the seats were not written either. On success entryPaid
// holds the amount taken: 0 for a ticket, a bot, league 5 or a stake that is not positive, and a
// negative fee for a credit. A room match (roomId not 0) writes 0 everywhere and takes nothing,
// even from a seat with 99 gold against a fee of 100.
TEST(ChargeEntries, AllOrNothing) {
  Settings settings;
  loadServer(settings, R"({
      "seasonRooms":[{"leagueId":1,"entryPrice":100},{"leagueId":2,"entryPrice":30,"entryType":"diamond"},
                     {"leagueId":3,"entryPrice":-50},{"leagueId":4,"entryPrice":-9223372036854775807},
                     {"leagueId":6,"entryPrice":100,"features":["keeper"]}],
      "takeFiveRooms":[{"leagueId":5,"entryPrice":1000}],
      "specialProducts":[{"name":"combined_ticket"}]})");
  // Seeded into every seat's entryPaid before the charge, so a seat still reading 777 afterwards
  // was never written.
  constexpr int64_t kJunk = 777;  // an entry left in a seat before the charge
  struct Seat {
    // A seat with id 0 is given id 1000 plus its index, which has no account.
    int64_t userId;  // 0: no account with the id
    int64_t gold, diamond;
    // The expected wallet after the charge and the entryPaid the seat should end with.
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
    // Whose account gets a combined ticket ending at kNow + 5; 0 for none. In "friendly stake in
    // gold" user 1 holds it and still pays the 40 stake.
    int64_t ticketUser;  // holds the combined ticket
    std::vector<Seat> seats;
    bool ok;
  };
  // Worked examples: "huge credit saturates" adds 9223372036854775807 to 10 gold and expects the
  // int64 maximum, not a wrap. "friendly stake in gold" takes 40 gold from options.goldValue
  // although league 2 charges in diamonds. "bot seats" marks seats 1 and 3 through the bits
  // 0b1010, and their accounts are never looked up.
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
      // Seats without an account still get a nonzero id that cannot collide with the account ids 1
      // to 4.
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
      // Expected marks: only a charge that succeeded outside a room marks each human seat once,
      // including seats that paid 0.
      if (c.ok && !c.roomId && isHumanSeat(match, static_cast<int>(i))) charged.insert(s.userId);
    }
    // The set compares which ids were marked, and the size check then rules out any id marked
    // twice.
    EXPECT_EQ(std::set<int64_t>(accounts.dirty.begin(), accounts.dirty.end()), charged);
    EXPECT_EQ(accounts.dirty.size(), charged.size());
  }
}

// The seat count is left at its default. Seat 2's user has no account, yet the charge succeeds,
// and seat 3's entryPaid keeps its 5, so only the first two seats are read and written.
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

// One JSON text is placed both as rules.botLevel and as options.matches. The bot level defaults to
// 5 and is clamped to 1..10, while the series length defaults to 1 with no upper bound. Digit text
// such as "8" is read as a number, true reads as 1, and 3.9 truncates to 3. Null, other text and
// arrays count as absent, and the int64 minimum clamps to 1 without overflow.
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
    // An empty value leaves both rules and options at a default-built match's values.
    if (*c.value) {
      match.rules = parsed(std::string(R"({"botLevel":)") + c.value + "}");
      match.options = parsed(std::string(R"({"matches":)") + c.value + "}");
    }
    EXPECT_EQ(roomBotLevel(match), c.botLevel);
    EXPECT_EQ(seriesLength(match), c.series);
  }
}

// settings is declared before server, so it already exists when server takes its address. The
// config is filled in the constructor body, after the server holds the pointer, and the server
// reads it only later through that pointer.
struct ServerRules : testing::Test {
  Settings settings;
  Database database;
  Server server{&settings};
  ServerRules() { settings.config = builtinConfig(); }
};

// Pointer identity shows findLeague returns the league inside the server settings rather than a
// copy. League 19 resolves to teamMatchRoom, league 7 to the first specialRooms entry, and league
// 8 to nothing.
TEST_F(ServerRules, LeaguesFromTheServersSettings) {
  EXPECT_EQ(findLeague(server, 19), &settings.server().get("teamMatchRoom"));
  EXPECT_EQ(findLeague(server, 7), &settings.server().get("specialRooms").items[0]);
  EXPECT_EQ(findLeague(server, 8), nullptr);
  EXPECT_EQ(leagueFeatures(server, 18).dump(), R"(["keeper"])");
  EXPECT_TRUE(leagueHasFeature(server, 20, "bomb"));
  EXPECT_TRUE(isTwoAsideLeague(server, 21));
  EXPECT_FALSE(isTwoAsideLeague(server, 20));
  EXPECT_TRUE(isTeamMatchLeague(server, 19));
  EXPECT_FALSE(isTeamMatchLeague(server, 18));
}

// The server forms read the real clock. Ends are therefore placed an hour ahead or one second
// behind, so a slow run cannot flip a case.
TEST_F(ServerRules, SpecialsAndEntriesAtTheCurrentTime) {
  User* rich = database.createUser("rich", "secret-one", "TR");
  User* ticket = database.createUser("ticket", "secret-two", "TR");
  rich->gold = 600;
  ticket->gold = 0;
  ticket->state["specials"]["combined_ticket"] = Json(nowSeconds() + 3600);
  rich->state["specials"]["x2_gold"] = Json(nowSeconds() - 1);

  EXPECT_TRUE(hasSpecial(server, *ticket, "combined_ticket"));
  EXPECT_FALSE(hasSpecial(server, *rich, "x2_gold"));
  EXPECT_TRUE(hasSpecial(server, *rich, "stadiumDrum"));
  EXPECT_TRUE(canPayEntry(server, 3, *rich));
  EXPECT_TRUE(canPayEntry(server, 21, *ticket));
  // A freshly created account has no gold to pay league 3.
  EXPECT_FALSE(canPayEntry(server, 3, *database.createUser("poor", "secret-three", "")));

  PvpMatch match;
  match.league = 3;  // entry 500 in gold
  match.seats[0].userId = rich->id;
  match.seats[1].userId = ticket->id;
  ASSERT_TRUE(chargeEntries(server, database, match));
  // 600 gold minus the 500 entry leaves 100, while the ticket holder's seat records 0 paid.
  EXPECT_EQ(rich->gold, 100);
  EXPECT_EQ(ticket->gold, 0);
  EXPECT_EQ(match.seats[0].entryPaid, 500);
  EXPECT_EQ(match.seats[1].entryPaid, 0);

  // An account that is gone refuses the charge and takes nothing.
  match.seats[1].userId = ticket->id + 100;
  // An id with no account fails the whole charge. The rich player keeps 100, and seat 0's
  // entryPaid of 500 from the earlier charge is left as it was.
  EXPECT_FALSE(chargeEntries(server, database, match));
  EXPECT_EQ(rich->gold, 100);
  EXPECT_EQ(match.seats[0].entryPaid, 500);
}

}  // namespace
