// The small account commands and the account helpers they share with other
// features: skill levels, platform names, the user-name rule.
#include "accounts/platform.h"
#include "accounts/skill_levels.h"
#include "accounts/user_name.h"
#include "foundation/clock.h"
#include "tests/client/server_fixture.h"

namespace {

class AccountInfo : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  // Sends `payload` under `command` and returns the text onlyReply gives for that command, so each
  // check compares a whole JSON reply character for character.
  std::string ask(Session& s, int32_t command, const std::string& payload = "{}") {
    call(s, command, payload);
    return onlyReply(s, command);
  }
};

// Commands 104 and 6107 send a fixed answer to a session that has no account, and that session is
// not marked closing.
TEST_F(AccountInfo, FixedAnswersNeedNoLogin) {
  Session& s = addSession();
  EXPECT_EQ(ask(s, 104), R"({"status":"error","error":"notfound"})");
  EXPECT_EQ(ask(s, 6107), R"({"status":"ok","result":{"count":"0","removeAds":false}})");
  EXPECT_FALSE(s.closing);
}

TEST_F(AccountInfo, LoginCommandsRefuseASessionWithoutAccount) {
  // Each command gets a new session because a refused session is left marked closing; every one of
  // these commands refuses a session without a user in the same way.
  for (const int32_t command : {6014, 6016, 6100, 7000, 7109, 7643, 5601}) {
    Session& s = addSession();
    EXPECT_EQ(ask(s, command), R"({"status":"error","error":"not logged in"})") << command;
    EXPECT_TRUE(s.closing) << command;
  }
}

TEST_F(AccountInfo, CountersAndWallet) {
  User& user = addUser("counter");
  user.win = 4;
  user.supporters = 1234;
  // The unread counts give messages 5: the number 2 and the string "3" are added, and "x" adds
  // nothing. The two friend requests give count 2, and the three inbox entries give inbox 3.
  ASSERT_TRUE(
      Json::parse(R"({"friendRequests":[5,6],"inbox":[{},{},{}],"chatUnread":{"5":2,"6":"3","7":"x"}})", user.state));
  Session& s = addSession(user.id);
  EXPECT_EQ(ask(s, 6014), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(s, 6016), R"({"status":"ok","result":{"win":4,"supporters":1234}})");
  // The newest announcement is the built-in one, number 1.
  EXPECT_EQ(ask(s, 7109), R"({"status":"ok","result":{"count":2,"messages":5,"lastAnnouncementId":1,"inbox":3}})");
  // With an empty state and an empty news list, every counter drops to 0, lastAnnouncementId
  // included.
  user.state = Json(Json::Object);
  database.meta["news"] = Json(Json::Array);
  EXPECT_EQ(ask(s, 7109), R"({"status":"ok","result":{"count":0,"messages":0,"lastAnnouncementId":0,"inbox":0}})");
}

TEST_F(AccountInfo, PurchasesInSlotOrder) {
  User& user = addUser("buyer");
  Session& s = addSession(user.id);
  // With nothing bought, 6100 still lists all seven slots in this fixed order, each with an empty
  // list.
  EXPECT_EQ(ask(s, 6100), R"({"status":"ok","result":{"purchases":[{"object":"head","purchase":[]},)"
                          R"({"object":"forma","purchase":[]},{"object":"krampon","purchase":[]},)"
                          R"({"object":"sapka","purchase":[]},{"object":"gozluk","purchase":[]},)"
                          R"({"object":"kuyruk","purchase":[]},{"object":"kombin","purchase":[]}],)"
                          R"("watched_video_products":[]}})");
  // Numeric strings are read as numbers and other values as 0, so kombin's [3,"4","x"] comes back
  // as [3,4,0]. A slot stored as an object (forma) lists nothing. A key that is not a slot
  // ("other") is dropped, so the list stays at 7.
  ASSERT_TRUE(Json::parse(R"({"kombin":[3,"4","x"],"forma":{"1":2},"other":[9]})", user.purchases));
  Json reply;
  ASSERT_TRUE(Json::parse(ask(s, 6100), reply));
  const Json& list = reply.get("result").get("purchases");
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list.items[6].dump(), R"({"object":"kombin","purchase":[3,4,0]})");
  EXPECT_EQ(list.items[1].dump(), R"({"object":"forma","purchase":[]})");
}

TEST_F(AccountInfo, PowerupsListEveryCatalogName) {
  User& user = addUser("powerful");
  // The result has one member per catalog name, in catalog order. Each count comes from
  // user.powerups or is 0, and powerups missing from the catalog are left out.
  const Json& names = settings.catalog.get("powerups");
  ASSERT_GT(names.size(), 1u);
  const std::string first = names.items[0].asString("");
  user.powerups[first] = 7;
  user.powerups["notInCatalog"] = 3;
  Session& s = addSession(user.id);
  Json reply;
  ASSERT_TRUE(Json::parse(ask(s, 7000), reply));
  const Json& result = reply.get("result");
  ASSERT_EQ(result.size(), names.size());
  size_t i = 0;
  for (const auto& [name, count] : result.members) {
    EXPECT_EQ(name, names.items[i++].asString(""));
    EXPECT_EQ(count.asInt(-1), name == first ? 7 : 0);
  }
  // With no "powerups" entry in the catalog, the result is an empty object.
  settings.catalog.erase("powerups");
  EXPECT_EQ(ask(s, 7000), R"({"status":"ok","result":{}})");
}

TEST_F(AccountInfo, RewardedVideosLeftToday) {
  User& user = addUser("watcher");
  Session& s = addSession(user.id);
  // The day number is whole days since the epoch, the same unit as the stored "day".
  const int64_t today = nowSeconds() / 86400;
  const char* all3 = R"({"status":"ok","result":{"matchresultVideoX2Gold":3,"matchresultVideoX2Point":3,)"
                     R"("matchresultVideoRestoreSupporter":3}})";
  EXPECT_EQ(ask(s, 7643), all3);
  // A record from an earlier day is ignored, so the 2 used X2Gold videos do not count and all
  // three kinds show 3 again.
  user.state["videos"]["day"] = today - 1;
  user.state["videos"]["matchresultVideoX2Gold"] = 2;
  EXPECT_EQ(ask(s, 7643), all3);
  // On the same day, left = 3 - used, with 0 as the floor. X2Gold gives 3-2=1 and X2Point gives
  // 3-5, shown as 0. A used count of INT64_MIN comes back as INT64_MAX, so the result is capped
  // instead of wrapping.
  user.state["videos"]["day"] = today;
  user.state["videos"]["matchresultVideoX2Point"] = 5;
  user.state["videos"]["matchresultVideoRestoreSupporter"] = INT64_MIN;
  EXPECT_EQ(ask(s, 7643), R"({"status":"ok","result":{"matchresultVideoX2Gold":1,"matchresultVideoX2Point":0,)"
                          R"("matchresultVideoRestoreSupporter":9223372036854775807}})");
}

// Only a's session and b's last plain session are counted, giving 2. The asker has no account, and
// the team-chat, game-app and closing sessions are skipped.
TEST_F(AccountInfo, OnlineCountCountsLoggedInPlayersOnly) {
  User& a = addUser("onlinea");
  User& b = addUser("onlineb");
  Session& asker = addSession();
  addSession(a.id);
  addSession(b.id).teamChat = true;
  addSession(b.id).gameApp = true;
  addSession(b.id).closing = true;
  addSession(b.id);
  // 5613 answers with one binary reply whose four bytes hold the count 2, low byte first.
  call(asker, 5613);
  const std::vector<Reply> all = replies(asker);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, kTypeBinary);
  EXPECT_EQ(all[0].payload, (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST_F(AccountInfo, JoinRoomTakesTheLobbyOrRefuses) {
  const std::string lobby = settings.server().get("lobbyIid").asString("");
  ASSERT_FALSE(lobby.empty());
  User& user = addUser("joiner");
  Session& s = addSession(user.id);
  // A request naming the lobby's iid is answered ok and moves the session into the lobby.
  EXPECT_EQ(ask(s, 201, R"({"iid":")" + lobby + "\"}"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(s.iid, lobby);
  // A room nobody holds is refused, but the session keeps its lobby iid and stays open.
  EXPECT_EQ(ask(s, 201, R"({"iid":"ticket-nobody-holds"})"), R"({"status":"error","error":"room not found"})");
  EXPECT_EQ(s.iid, lobby);
  EXPECT_FALSE(s.closing);
  // Without a lobby id, a request without "iid" takes the lobby path.
  settings.config["server"].erase("lobbyIid");
  // A session without an account and a payload that is not JSON still gets ok.
  Session& guest = addSession();
  EXPECT_EQ(ask(guest, 201, "garbage"), R"({"status":"ok","result":{}})");
}

TEST_F(AccountInfo, SkillLevels) {
  User& user = addUser("skilled");
  // Base levels are kept within 1..10: 15 becomes 10, -3 becomes 1, a missing skill gives 1, and 4
  // stays 4.
  settings.config["game"]["skillLevels"] = Json(Json::Object);
  settings.config["game"]["skillLevels"]["move"] = 15;
  settings.config["game"]["skillLevels"]["jump"] = -3;
  settings.config["game"]["skillLevels"]["kick"] = 4;
  EXPECT_EQ(skillBaseLevel(*server, "move"), 10);
  EXPECT_EQ(skillBaseLevel(*server, "jump"), 1);
  EXPECT_EQ(skillBaseLevel(*server, "scale"), 1);  // missing: 1

  user.skills["kick"] = 8;
  settings.config["game"]["features"]["skills"] = false;
  EXPECT_EQ(skillLevel(*server, user, "kick"), 4);  // off: the base, whatever was bought
  // With the skills feature on, the bought level is used but kept between the base and 10: 8 stays
  // 8, 2 rises to the base 4, and 40 drops to 10.
  settings.config["game"]["features"]["skills"] = true;
  EXPECT_EQ(skillLevel(*server, user, "kick"), 8);
  user.skills["kick"] = 2;
  EXPECT_EQ(skillLevel(*server, user, "kick"), 4);
  user.skills["kick"] = 40;
  EXPECT_EQ(skillLevel(*server, user, "kick"), 10);

  // With no skillPlay entry, the play level is the skill level (8). A stored skillPlay value is
  // kept within 1..skillLevel: 0 gives 1, 9 gives 8, and 6 stays 6.
  user.skills["kick"] = 8;
  EXPECT_EQ(skillPlayLevel(*server, user, "kick"), 8);
  user.state["skillPlay"]["kick"] = 0;
  EXPECT_EQ(skillPlayLevel(*server, user, "kick"), 1);
  user.state["skillPlay"]["kick"] = 9;
  EXPECT_EQ(skillPlayLevel(*server, user, "kick"), 8);
  user.state["skillPlay"]["kick"] = 6;
  EXPECT_EQ(skillPlayLevel(*server, user, "kick"), 6);
}

TEST_F(AccountInfo, PlatformNames) {
  User& user = addUser("platform");
  user.device = "ANDROID";
  EXPECT_EQ(platformName(*server, user), "ANDROID");  // offline: the stored device
  user.device = "WEB";
  EXPECT_EQ(platformName(*server, user), "");  // web without a live session

  // With a live session, the session's values decide: a WEB device reports the session's os.
  Session& s = addSession(user.id);
  s.device = "WEB";
  s.os = "IOS";
  s.installId = "install-1";
  EXPECT_EQ(platformName(*server, user), "IOS");
  // Key controls count only while the session's installId equals the stored controlsInstall. Then
  // the platform is PC; install-2 falls back to IOS, and an empty installId or a null session
  // means no key controls.
  user.state["controls"] = "keys";
  user.state["controlsInstall"] = "install-1";
  EXPECT_TRUE(user.usesKeyControls(&s));
  EXPECT_EQ(platformName(*server, user), "PC");
  s.installId = "install-2";
  EXPECT_EQ(platformName(*server, user), "IOS");
  s.installId = "";
  EXPECT_FALSE(user.usesKeyControls(&s));
  EXPECT_FALSE(user.usesKeyControls(nullptr));
  // A WEB session with an empty os gives an empty name, while any other device name is returned as
  // it is.
  s.os = "";
  EXPECT_EQ(platformName(*server, user), "");
  s.device = "WINDOWS";
  EXPECT_EQ(platformName(*server, user), "WINDOWS");
}

TEST(UserName, Rule) {
  // Accepted names are 3 to 16 characters of letters, digits, '-', '.' and '_'. A name that is 2
  // or 17 long, or that has a space, '!' or non-ASCII bytes, is refused, and so is the empty
  // string.
  for (const char* good : {"abc", "Ab-1._z", "abcdefghijklmnop"}) EXPECT_TRUE(isValidUsername(good)) << good;
  for (const char* bad : {"ab", "abcdefghijklmnopq", "a b c",
                          "\xC3\xA7"
                          "abc",
                          "abc!", ""})
    EXPECT_FALSE(isValidUsername(bad)) << bad;
}

}  // namespace
