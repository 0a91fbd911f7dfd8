// The three commands about players that need no login: the profile of an
// account or a robot with the viewer's relation to it, the online status of
// a list of ids, and the gold-for-video offer.
#include "server/payload_cipher.h"
#include "social/missions.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <string>
#include <vector>

namespace {

// Fixture for the three no-login commands; each test adds its own users and sessions to the
// started server.
class PlayerInfo : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  // Gives the server's own missions object, so a test can call its operations directly with a time
  // it chooses instead of going through dispatch.
  social::Missions& missions() { return features->missions; }
  // The reply of 5603 for the id as the session sees it.
  Json profile(Session& session, int64_t id) {
    // The id goes in as a JSON number; onlyReply expects exactly one reply for command 5603 on
    // this session.
    call(session, 5603, R"({"id":)" + std::to_string(id) + "}");
    return parsed(onlyReply(session, 5603));
  }
};

// Three viewers ask for the same profile: the owner's own session, another logged-in player and a
// session with no login. Only the first may see gold and diamond; every other part of the reply,
// including member order, must be the same for all three.
TEST_F(PlayerInfo, GoldAndDiamondsAreShownToTheOwnerOnly) {
  User& owner = addUser("owner");
  owner.gold = 1234;
  owner.diamond = 56;
  User& other = addUser("other");
  Session& own = addSession(owner.id);
  Session& someone = addSession(other.id);
  Session& stranger = addSession();
  const struct {
    const char* name;
    Session& session;
    bool seesMoney;
  } cases[] = {{"own id", own, true}, {"another player", someone, false}, {"before login", stranger, false}};
  for (const auto& c : cases) {
    const Json reply = profile(c.session, owner.id);
    ASSERT_EQ(reply.get("status").asString(""), "ok") << c.name;
    const Json& result = reply.get("result");
    const Json& user = result.get("user");
    EXPECT_EQ(user.get("username").asString(""), "owner") << c.name;
    // Checks presence rather than value, so for other viewers the two members must be left out,
    // not sent as zero.
    EXPECT_EQ(user.has("gold"), c.seesMoney) << c.name;
    EXPECT_EQ(user.has("diamond"), c.seesMoney) << c.name;
    if (c.seesMoney) {
      // Amounts are compared as text through asString: 1234 and 56 as set on the owner above.
      EXPECT_EQ(user.get("gold").asString(""), "1234");
      EXPECT_EQ(user.get("diamond").asString(""), "56");
    }
    EXPECT_EQ(user.get("supporters").asString(""), "0") << c.name;
    std::string order;
    // Keys are gathered in stored order, so building the result members in any other order fails
    // this check.
    for (const auto& [key, value] : result.members) order += key + " ";
    EXPECT_EQ(order, "stats user preferences clan skill device isFriend friendRequestSent ") << c.name;
    // dump must print the JSON literal false, so these flags have to be booleans, not 0 or
    // "false".
    EXPECT_EQ(result.get("isFriend").dump(), "false") << c.name;
    EXPECT_EQ(result.get("friendRequestSent").dump(), "false") << c.name;
    // Without a team the clan member holds exactly these two flags and nothing else.
    EXPECT_EQ(result.get("clan").dump(), R"({"hasclan":false,"requestSent":false})") << c.name;
    // A profile request, even from a session with no login, must not close the session.
    EXPECT_FALSE(c.session.closing) << c.name;
  }
}

// isFriend comes from the viewer's "friends" list holding the shown id; friendRequestSent comes
// from the shown player's "friendRequests" holding the viewer's id.
TEST_F(PlayerInfo, TheViewersRelationToThePlayer) {
  User& viewer = addUser("viewer");
  User& shown = addUser("shown");
  Session& session = addSession(viewer.id);
  viewer.state["friends"] = parsed("[" + std::to_string(shown.id) + "]");
  // The request list mixes the number 99 with the viewer's id written as text, so the match must
  // also accept ids stored as strings.
  shown.state["friendRequests"] = parsed(R"([99,")" + std::to_string(viewer.id) + R"("])");
  Json result = profile(session, shown.id).get("result");
  EXPECT_EQ(result.get("isFriend").dump(), "true");
  EXPECT_EQ(result.get("friendRequestSent").dump(), "true");
  // The other way round nothing holds: the lists are the viewer's and the
  // shown player's own.
  Session& back = addSession(shown.id);
  result = profile(back, viewer.id).get("result");
  EXPECT_EQ(result.get("isFriend").dump(), "false");
  EXPECT_EQ(result.get("friendRequestSent").dump(), "false");
  // Lists of another kind hold nobody.
  viewer.state["friends"] = parsed(R"({"a":2})");
  // A plain string in place of the requests array must read as empty as well.
  shown.state["friendRequests"] = "1";
  result = profile(session, shown.id).get("result");
  EXPECT_EQ(result.get("isFriend").dump(), "false");
  EXPECT_EQ(result.get("friendRequestSent").dump(), "false");
}

// Builds a separate Missions with injected hooks, so robots and team invitations can be set up
// without a matchmaking or team state.
TEST_F(PlayerInfo, RobotsAndTeamsComeFromTheFeaturesAbove) {
  User& viewer = addUser("viewer");
  User& shown = addUser("shown");
  const Json robot =
      parsed(R"({"stats":{"points":3},"user":{"id":"1900000004","username":"player12"},"device":"IOS"})");
  // A missions object wired to a matchmaking that keeps one robot and to a
  // team of the viewer that invited the shown player.
  social::Missions wired(*server, accounts(), features->friends,
                         {.findRobotProfile = [&](int64_t id) { return id == 1900000004 ? &robot : nullptr; },
                          .isInvited = [&](int64_t a, int64_t b) { return a == viewer.id && b == shown.id; }});
  // Every account now reports the same team badge, so in the checks below only isInvited decides
  // requestSent.
  accounts().views.teamBadge = [](int64_t) {
    return parsed(R"({"hasclan":true,"clanid":"8","name":"Lions","icon":2})");
  };
  // A robot id returns the stored robot profile unchanged, wrapped as an ok reply, with no viewer
  // relation added.
  EXPECT_EQ(wired.userProfile(parsed(R"({"id":1900000004})"), viewer.id).dump(), replyOk(robot).dump());
  // The id given as text and a viewer of 0 (no login) return the same robot.
  EXPECT_EQ(wired.userProfile(parsed(R"({"id":"1900000004"})"), 0).dump(), replyOk(robot).dump());
  // An id that is neither a known robot nor an account gives the not-found error.
  EXPECT_EQ(wired.userProfile(parsed(R"({"id":1900000005})"), viewer.id).dump(),
            R"({"status":"error","error":"user not found"})");
  // isInvited(viewer, shown) is true here, so requestSent true is appended after the badge's own
  // members.
  EXPECT_EQ(wired.userProfile(parsed("{\"id\":" + std::to_string(shown.id) + "}"), viewer.id)
                .get("result")
                .get("clan")
                .dump(),
            R"({"hasclan":true,"clanid":"8","name":"Lions","icon":2,"requestSent":true})");
  // The pair is reversed: isInvited(shown, viewer) is false.
  EXPECT_EQ(wired.userProfile(parsed("{\"id\":" + std::to_string(viewer.id) + "}"), shown.id)
                .get("result")
                .get("clan")
                .dump(),
            R"({"hasclan":true,"clanid":"8","name":"Lions","icon":2,"requestSent":false})");
  // A viewer of 0 matches no invitation, so requestSent is false.
  EXPECT_EQ(wired.userProfile(parsed("{\"id\":" + std::to_string(shown.id) + "}"), 0).get("result").get("clan").dump(),
            R"({"hasclan":true,"clanid":"8","name":"Lions","icon":2,"requestSent":false})");
}

TEST_F(PlayerInfo, AnUnknownIdIsNotFound) {
  addUser("someone");
  Session& session = addSession();
  // Covers a missing id, zero, an unknown number, a non-numeric string, an array payload and text
  // that is not JSON; each must give the same error and leave the session open.
  for (const char* request : {"{}", R"({"id":0})", R"({"id":424242})", R"({"id":"x"})", "[1]", "not json"}) {
    call(session, 5603, request);
    EXPECT_EQ(onlyReply(session, 5603), R"({"status":"error","error":"user not found"})") << request;
  }
  EXPECT_FALSE(session.closing);
}

// Reads the status of every asked id from the open sessions: 7 has a plain session and reads 1;
// 5's session is closing and 9's is a team chat session, so both read 0.
TEST_F(PlayerInfo, OnlineStatusAnswersEveryIdFromOneLookOverTheSessions) {
  for (int i = 1; i <= 9; ++i) addUser("user" + std::to_string(i));
  addSession(7);
  Session& closing = addSession(5);
  closing.closing = true;
  Session& chat = addSession(9);
  chat.teamChat = true;
  Session& asker = addSession();
  // Reply keys are the ids as text, in first-seen order. 7 and "7" count as one id; 3 has no
  // session and 0 has no account, so both read 0. 7.0 and null both give the key "" (only once),
  // and "x" keeps its own text. A non-array uids, a missing uids or an unparseable payload gives
  // {}.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"uids":[5,"7",9]})", R"({"5":{"status":0},"7":{"status":1},"9":{"status":0}})"},
      {R"({"uids":[7,3,"7",0]})", R"({"7":{"status":1},"3":{"status":0},"0":{"status":0}})"},
      {R"({"uids":[7.0,null,"x"]})", R"({"":{"status":0},"x":{"status":0}})"},
      {R"({"uids":[]})", "{}"},
      {R"({"uids":"7"})", "{}"},
      {"{}", "{}"},
      {"not json", "{}"},
  };
  // All requests come from the same unlogged asker; replies are compared as exact text, so key
  // order matters.
  for (const auto& c : cases) {
    call(asker, 7116, c.request);
    EXPECT_EQ(onlyReply(asker, 7116), c.reply) << c.request;
  }
  EXPECT_FALSE(asker.closing);
}

// 7116's bounds: the distinct ids answered, the elements looked at.
constexpr size_t kMaxOnlineStatusIds = 256;
// Copies of the handler's limits: the next test expects exactly kMaxOnlineStatusIds members in the
// reply and no answer for an id placed after kMaxOnlineStatusElements elements.
constexpr size_t kMaxOnlineStatusElements = 1024;

TEST_F(PlayerInfo, OnlineStatusAnswersAtMostTheFirstDistinctIds) {
  addUser("user1");
  addSession(1);
  Session& asker = addSession();
  // More distinct ids than one request answers: the first ones, in order.
  std::string ids;
  // Builds the ids 1 to 296 with commas only between them; only user1 has a session.
  for (size_t i = 1; i <= kMaxOnlineStatusIds + 40; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  call(asker, 7116, "{\"uids\":[" + ids + "]}");
  Json reply = parsed(onlyReply(asker, 7116));
  // Exactly 256 members come back, first "1" (online, status 1) and last "256"; ids 257 to 296 are
  // dropped.
  ASSERT_EQ(reply.size(), kMaxOnlineStatusIds);
  EXPECT_EQ(reply.members.front().first, "1");
  EXPECT_EQ(reply.get("1").dump(), R"({"status":1})");
  EXPECT_EQ(reply.members.back().first, std::to_string(kMaxOnlineStatusIds));
  // Repeats count among the elements looked at: an id after the first
  // kMaxOnlineStatusElements is not answered.
  std::string repeats;
  // 1024 copies of 5 use up the element budget, so the trailing 1 is never looked at, even though
  // user 1 is online.
  for (size_t i = 0; i < kMaxOnlineStatusElements; ++i) repeats += "5,";
  call(asker, 7116, "{\"uids\":[" + repeats + "1]}");
  EXPECT_EQ(onlyReply(asker, 7116), R"({"5":{"status":0}})");
}

// Of a long request only what is answered is built: the reply is the one
// the whole request read gives, a text broken past that part included.
TEST_F(PlayerInfo, OnlineStatusOfALongListAnswersAsTheWholeListRead) {
  // Users 1 to 3 are online; the list below cycles 0 to 399 over 3000 elements and ends with 3,
  // well past both limits.
  for (int i = 1; i <= 3; ++i) addSession(addUser("user" + std::to_string(i)).id);
  Session& asker = addSession();
  std::string ids;
  for (int i = 0; i < 3000; ++i) ids += std::to_string(i % 400) + ",";
  // The requests are: the list alone; the list followed by another member; a duplicate "uids" key;
  // the list nested as a first element; a valid start with a broken tail; and a trailing comma
  // that makes the whole text invalid.
  const std::string list = "[" + ids + "3]";
  const std::string requests[] = {
      R"({"uids":)" + list + "}",
      R"({"uids":)" + list + R"(,"more":)" + list + "}",
      R"({"uids":[1],"uids":)" + list + "}",
      R"({"uids":[)" + list + ",2," + ids + "3]}",
      R"({"uids":)" + list + R"(,"x":[1,2,}")",
      R"({"uids":[)" + ids + "3,]}",
  };
  // encryptPayload needs the key set first; it is cleared at the end of the test.
  ASSERT_TRUE(setPayloadKey("Test-Key-0123456"));
  for (const std::string& request : requests) {
    // Requests run to thousands of characters, so the trace shows only the first 40 and last 20.
    SCOPED_TRACE(request.substr(0, 40) + "..." + request.substr(request.size() - 20));
    Json whole;
    // The expected reply comes from parsing the whole text; a failed parse or a non-object becomes
    // an empty object, as 7116 does with "not json" above.
    if (!Json::parse(request, whole) || whole.type != Json::Object) whole = Json(Json::Object);
    const std::string expected = missions().onlineStatus(whole).dump();
    call(asker, 7116, request);
    EXPECT_EQ(onlyReply(asker, 7116), expected);
    const std::vector<uint8_t> sealed = encryptPayload(request);
    // The same request sealed with the payload cipher and sent as kTypeEnciphered must give the
    // same reply as the plain one.
    call(asker, 7116, std::string(sealed.begin(), sealed.end()), kTypeEnciphered);
    EXPECT_EQ(onlyReply(asker, 7116), expected);
  }
  clearPayloadKey();
  EXPECT_FALSE(asker.closing);
}

// timeleft is the number of seconds to the next whole multiple of 86400: 60 seconds before the
// boundary it is 60, and exactly on it a full 86400, not 0. reward is server.videoForGold, or 100
// when that member is missing.
TEST_F(PlayerInfo, TheVideoOfferCountsDownToMidnight) {
  // Any whole multiple of 86400 serves as a day boundary here.
  constexpr int64_t kMidnight = 20500 * 86400;
  EXPECT_EQ(missions().videoForGold(kMidnight - 60).dump(),
            R"({"status":"ok","result":{"timeleft":60,"reward":100,"rewardType":"gold"}})");
  EXPECT_EQ(missions().videoForGold(kMidnight).dump(),
            R"({"status":"ok","result":{"timeleft":86400,"reward":100,"rewardType":"gold"}})");
  // Setting and then erasing the member shows the default of 100 returning once it is gone.
  settings.config["server"]["videoForGold"] = 250;
  EXPECT_EQ(missions().videoForGold(kMidnight + 1).get("result").get("reward").asInt(0), 250);
  settings.config["server"].erase("videoForGold");
  EXPECT_EQ(missions().videoForGold(kMidnight + 1).get("result").get("reward").asInt(0), 100);

  User& user = addUser("watcher");
  user.gold = 10;
  Session& session = addSession();
  // Goes through dispatch on the real clock, so timeleft is only bounded; the payload is not JSON
  // and the reply is still ok.
  call(session, 7515, "not json");
  const Json reply = parsed(onlyReply(session, 7515));
  EXPECT_EQ(reply.get("status").asString(""), "ok");
  EXPECT_GE(reply.get("result").get("timeleft").asInt(0), 1);
  EXPECT_LE(reply.get("result").get("timeleft").asInt(0), 86400);
  // Asking for the offer pays nothing.
  EXPECT_EQ(user.gold, 10);
  EXPECT_FALSE(session.closing);
}

}  // namespace
