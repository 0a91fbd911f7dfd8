// Match history entries: the player and side objects, the entry and the
// list it is kept in.
#include "hosting/match_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosting/matches.h"
#include "tests/client/server_fixture.h"
#include "tests/hosting/listener_stub.h"

namespace {

// Parses the text and fails the test, showing the text, if it does not parse; the default Json is
// still returned so the caller can go on.
Json parsed(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

// Every player shares id "1" and has an empty type and an empty device, so the device key stays
// out of the entries below.
Json player(const std::string& name) { return playerResultJson("1", name, Json(Json::Object), ""); }

// Each case's entry is the shared head followed by its expected ending: the replay key appears
// only when the replay is not empty, and the "left" and "early" keys appear only when both the
// side and the kind are non-zero. Kinds 1 and 2 give early true, and kind 3 gives false.
TEST(MatchHistory, EntryShapes) {
  struct Case {
    const char* name;
    std::string replay;
    int32_t leftSide;
    int32_t leaveKind;
    const char* expected;
  };
  // This is the part every case shares: season 3, the two players in order, then the scores 2 and
  // 1.
  const char* const head = R"({"season":3,"p1":{"id":"1","username":"a","type":{}},)"
                           R"("p2":{"id":"1","username":"b","type":{}},"s1":2,"s2":1)";
  const Case cases[] = {
      {"plain", "", 0, 0, "}"},
      {"recorded", "abcdefghij012345", 0, 0, R"(,"replay":"abcdefghij012345"})"},
      {"left before the start", "", 1, 1, R"(,"left":1,"early":true})"},
      {"left early", "", 2, 2, R"(,"left":2,"early":true})"},
      {"left late", "r", 2, 3, R"(,"replay":"r","left":2,"early":false})"},
      {"side without kind", "", 1, 0, "}"},
      {"kind without side", "", 0, 2, "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database and user per case means each entry lands in an empty list, so the list's
    // only item is the one checked.
    Database accounts;
    User user;
    user.state = Json(Json::Object);
    addMatchHistory(accounts, user, 3, player("a"), player("b"), 2, 1, c.replay, c.leftSide, c.leaveKind);
    ASSERT_EQ(user.state.get("matchHistory").size(), 1u);
    EXPECT_EQ(user.state.get("matchHistory").items[0].dump(), std::string(head) + c.expected);
  }
}

// New entries go to the front and the list is capped at 50. After 51 adds, the front holds s1 51
// and the back holds s1 2, because the entry with s1 1 was dropped.
TEST(MatchHistory, NewestFirstAndFiftyKept) {
  Database accounts;
  User user;
  user.state = Json(Json::Object);
  for (int32_t goals = 1; goals <= 51; ++goals) {
    addMatchHistory(accounts, user, 1, player("a"), player("b"), goals, 0, "", 0, 0);
    const Json& list = user.state.get("matchHistory");
    // The size grows by one per add until it reaches 50, then stays at 50.
    ASSERT_EQ(list.size(), static_cast<size_t>(std::min(goals, 50)));
    EXPECT_EQ(list.items.front().get("s1").asInt(0), goals);
  }
  // The 51st entry pushed the first one out.
  EXPECT_EQ(user.state.get("matchHistory").items.back().get("s1").asInt(0), 2);
}

// None of these states holds an array under matchHistory. The add replaces that value with a
// one-element array and leaves the rest of the state alone.
TEST(MatchHistory, AListThatIsNoArrayStartsAgain) {
  for (const char* state : {R"({"matchHistory":{"x":1}})", R"({"matchHistory":7})", R"({"matchHistory":null})", "{}"}) {
    SCOPED_TRACE(state);
    Database accounts;
    User user;
    user.state = parsed(state);
    // This unrelated key checks that only matchHistory is replaced, not the whole state.
    user.state["other"] = "kept";
    addMatchHistory(accounts, user, 2, player("a"), player("b"), 0, 0, "", 0, 0);
    ASSERT_EQ(user.state.get("matchHistory").type, Json::Array);
    EXPECT_EQ(user.state.get("matchHistory").size(), 1u);
    EXPECT_EQ(user.state.get("other").asString(""), "kept");
  }
}

// The device key is left out when the device is empty or exactly " & ", which is two empty devices
// joined. Any other text, "PC & " included, is kept as given.
TEST(MatchHistory, PlayerObjectLeavesOutAnEmptyDevice) {
  struct Case {
    const char* device;
    const char* expected;
  };
  const Case cases[] = {
      {"", R"({"id":"5","username":"x","type":{"head":2}})"},
      {" & ", R"({"id":"5","username":"x","type":{"head":2}})"},
      {"PC", R"({"id":"5","username":"x","type":{"head":2},"device":"PC"})"},
      {"PC & ", R"({"id":"5","username":"x","type":{"head":2},"device":"PC & "})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playerResultJson("5", "x", parsed(R"({"head":2})"), c.device).dump(), c.expected) << c.device;
  }
}

// Starts the server and hooks a listener stub into the matches, so that id -7 resolves to the
// robot profile "robo" with head 9.
class HistorySeats : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    matches = &features->matches;
    robot = parsed(R"({"user":{"username":"robo"},"preferences":{"head":9}})");
    // Any other id gets no profile.
    stub.robot = [this](int64_t id) { return id == -7 ? &robot : nullptr; };
    matches->addListener(stub);
  }

  Json robot;
  ListenerStub stub;                    // answers for the robot
  hosting::Matches* matches = nullptr;  // the wiring's
};

// History is on by default for both match kinds. Setting matchFriendHistory to false turns it off
// only when the second argument is true.
TEST_F(HistorySeats, FriendHistoryOnlyTurnsOffFriendlyMatches) {
  EXPECT_TRUE(friendHistoryOn(settings, false));
  EXPECT_TRUE(friendHistoryOn(settings, true));
  settings.config["server"]["matchFriendHistory"] = false;
  EXPECT_TRUE(friendHistoryOn(settings, false));
  EXPECT_FALSE(friendHistoryOn(settings, true));
}

// Seat 1 is the robot seat, so id -7 takes the robot profile there. Seat 2 has the same id, but
// the profile does not apply, so its name and type are empty. Seat 0's device does not show in the
// seat object.
TEST_F(HistorySeats, SeatNamesAndPlayerObjects) {
  User& ann = addUser("ann");
  ann.preferences = parsed(R"({"head":4})");
  PvpMatch match;
  match.seatCount = 4;
  match.seats[0].userId = ann.id;
  match.seats[1].userId = -7;
  match.seats[2].userId = -7;  // a person's seat: the robot profile does not apply
  match.seats[3].userId = -8;  // a bot seat without a profile
  match.robotSeat = 1;
  // Bit k marks seat k as a bot, so this value marks only seat 3.
  match.botSeats = 0b1000;
  match.seats[0].device = "PC";
  const char* const expected[] = {
      R"({"id":"1","username":"ann","type":{"head":4}})",
      R"({"id":"-7","username":"robo","type":{"head":9}})",
      R"({"id":"-7","username":"","type":{}})",
      R"({"id":"-8","username":"","type":{}})",
  };
  const char* const names[] = {"ann", "robo", "", ""};
  for (int seat = 0; seat < 4; ++seat) {
    SCOPED_TRACE(seat);
    EXPECT_EQ(matches->seatName(match, seat), names[seat]);
    EXPECT_EQ(matches->seatPlayerJson(match, seat).dump(), expected[seat]);
  }
}

// Seats 0 and 2 form side 0, and seats 1 and 3 form side 1. sideResults gives the viewer's own
// side first and the other side second. Names and devices are joined with " & " in seat order, so
// the robot's empty device gives " & WINDOWS".
TEST_F(HistorySeats, FourSeatSidesShowTheOtherSidesPerson) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  User& cid = addUser("cid");
  ann.preferences = parsed(R"({"head":1})");
  bob.preferences = parsed(R"({"head":2})");
  cid.preferences = parsed(R"({"head":3})");
  PvpMatch match;
  match.seatCount = 4;
  match.seats[0].userId = ann.id;  // side 0 with cid
  match.seats[1].userId = -7;      // the robot, side 1 with bob
  match.seats[2].userId = cid.id;
  match.seats[3].userId = bob.id;
  match.robotSeat = 1;
  match.seats[0].device = "ANDROID";
  match.seats[2].device = "PC";
  match.seats[3].device = "WINDOWS";

  const auto [p1, p2] = matches->sideResults(match, 0);
  // The other side is shown by its person in seat 3, named by both seats.
  EXPECT_EQ(p2.get("id").asString(""), std::to_string(bob.id));
  EXPECT_EQ(p2.get("type").dump(), R"({"head":2})");
  EXPECT_EQ(p2.get("username").asString(""), "robo & bob");
  EXPECT_EQ(p2.get("device").asString(""), " & WINDOWS");
  ASSERT_EQ(p2.get("seats").size(), 2u);
  EXPECT_EQ(p2.get("seats").items[0].dump(), R"({"id":"-7","username":"robo","type":{"head":9}})");
  // Bob's own seat object carries no device, even though he has one.
  EXPECT_FALSE(p2.get("seats").items[1].has("device"));
  EXPECT_EQ(p1.get("id").asString(""), std::to_string(ann.id));
  EXPECT_EQ(p1.get("username").asString(""), "ann & cid");
  EXPECT_EQ(p1.get("device").asString(""), "ANDROID & PC");

  // The partner sees the same sides but its own side shown by itself.
  const auto [q1, q2] = matches->sideResults(match, 2);
  // The other side is identical whichever partner looks at it.
  EXPECT_EQ(q2, p2);
  EXPECT_EQ(q1.get("id").asString(""), std::to_string(cid.id));
  EXPECT_EQ(q1.get("type").dump(), R"({"head":3})");
  Json p1Rest = p1;
  Json q1Rest = q1;
  // Dropping id and type leaves only the fields that do not depend on which partner views the
  // side, and those must match.
  for (Json* side : {&p1Rest, &q1Rest}) {
    side->erase("id");
    side->erase("type");
  }
  EXPECT_EQ(p1Rest, q1Rest);
}

// The other side is shown by seat 1 unless that seat is the robot or a bot, in which case seat 3
// is used. If both seats are robot or bot, seat 1 is used after all.
TEST_F(HistorySeats, OtherSideShownByItsFirstSeatUnlessARobotOrBot) {
  struct Case {
    const char* name;
    int32_t robotSeat;
    uint8_t botSeats;
    int64_t shown;  // user id shown for side 1 to the player in seat 0
  };
  // Seat 1 holds user 101, seat 3 user 103 (no accounts: the ids show).
  const Case cases[] = {
      {"people", -1, 0, 101},
      {"robot first", 1, 0, 103},
      {"bot first", -1, 0b0010, 103},
      {"both bots", -1, 0b1010, 101},
      {"robot first, bot second", 1, 0b1000, 101},
      {"bot first, robot second", 3, 0b0010, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PvpMatch match;
    match.seatCount = 4;
    // Ids 100 to 103 have no accounts, so the shown id comes straight from the seat.
    for (size_t i = 0; i < 4; ++i) match.seats[i].userId = 100 + static_cast<int64_t>(i);
    match.robotSeat = c.robotSeat;
    match.botSeats = c.botSeats;
    // The second element of the pair is the other side, as seen from seat 0.
    EXPECT_EQ(matches->sideResults(match, 0).second.get("id").asString(""), std::to_string(c.shown));
  }
}

}  // namespace
