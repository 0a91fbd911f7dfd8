// The hello (command 5), the version numbers, the version check (5000) and
// the new-version popup, on a Server without a poll loop.
#include "accounts/client_text.h"
#include "accounts/version_check.h"
#include "tests/client/server_fixture.h"

#include <climits>

namespace {

// Each test starts a server; commands are driven through call and read back with replies.
class Hello : public ServerFixture {
 protected:
  void SetUp() override { start(); }
};

// Hello never replies. It keeps os only for exact upper-case names, cuts installId to 64 bytes,
// and ignores input it cannot parse without closing the session.
TEST_F(Hello, StoresCheckedTextsInTheSessionAndAnswersNothing) {
  Session& s = addSession();
  const std::string longId(100, 'x');
  call(s, 5, R"({"device":"Pixel 7","os":"android","version":"1.20","installId":")" + longId + R"(","language":"TR"})");
  EXPECT_TRUE(replies(s).empty());
  EXPECT_EQ(s.device, "Pixel 7");
  EXPECT_EQ(s.os, "");  // only the exact upper-case names are kept
  EXPECT_EQ(s.version, "1.20");
  EXPECT_EQ(s.installId, std::string(64, 'x'));
  EXPECT_EQ(s.language, "TR");

  // This hello has no device, so the stored device becomes empty; an empty language, by contrast,
  // is ignored.
  call(s, 5, R"({"os":"WINDOWS","language":""})");
  EXPECT_EQ(s.os, "WINDOWS");
  EXPECT_EQ(s.language, "TR");  // an empty language keeps the one before
  EXPECT_EQ(s.device, "");

  call(s, 5, "not json");
  EXPECT_EQ(s.os, "WINDOWS");
  EXPECT_FALSE(s.closing);
}

// Newlines and tabs must not survive, so a device text cannot pass off a forged log line.
// Over-long texts are cut.
TEST_F(Hello, ClientTextsAreCutAndFreedOfControlBytes) {
  Session& s = addSession();
  const std::string device = "Phone\n2026-01-01 00:00:00 [ERROR] forged\t" + std::string(200, 'd');
  Json hello(Json::Object);
  hello["device"] = device;
  hello["version"] = std::string(500, '9');
  hello["installId"] = std::string(63, 'a') + "\xC3\xA7";  // a two-byte letter across the 64th byte
  call(s, 5, hello.dump());
  EXPECT_EQ(s.device.size(), kMaxClientTextBytes);
  EXPECT_EQ(s.device.find_first_of("\n\t"), std::string::npos);
  EXPECT_EQ(s.version, std::string(64, '9'));
  EXPECT_EQ(s.installId, std::string(63, 'a'));  // never half a character
}

TEST(ClientText, CutsBetweenCharacters) {
  EXPECT_EQ(clientText("abc", 2), "ab");
  EXPECT_EQ(clientText("a\xC3\xA7", 2), "a");
  EXPECT_EQ(clientText("a\xC3\xA7", 3), "a\xC3\xA7");
  EXPECT_EQ(clientText("\x7f\r\x01z"), "   z");
  EXPECT_EQ(clientText("ab\xE2\x82\xAC", 3), "ab");                  // a three-byte character
  EXPECT_EQ(clientText("\xA7\xA7\xA7\xA7\xA7", 3), "\xA7\xA7\xA7");  // not UTF-8: cut where it stands
}

// After login, hello copies the texts onto the User. Reopening the database after save(false)
// shows the change was written.
TEST_F(Hello, AfterLoginTheAccountTakesTheTextsAndIsSaved) {
  User& user = addUser("hellouser");
  const int64_t id = user.id;
  Session& s = addSession(id);
  call(s, 5, R"({"device":"ANDROID","version":"2.3","language":"TR"})");
  EXPECT_EQ(user.device, "ANDROID");
  EXPECT_EQ(user.version, "2.3");
  EXPECT_EQ(user.language, "TR");
  ASSERT_TRUE(database.save(false));
  Database reopened;
  ASSERT_TRUE(reopened.open(dir.path()));
  ASSERT_NE(reopened.findUser(id), nullptr);
  EXPECT_EQ(reopened.findUser(id)->device, "ANDROID");
}

// Without a logged-in account, only the session's fields change.
TEST_F(Hello, BeforeLoginOnlyTheSessionChanges) {
  User& user = addUser("quietuser");
  Session& s = addSession();
  call(s, 5, R"({"device":"ANDROID","version":"2.3"})");
  EXPECT_EQ(user.device, "");
  EXPECT_EQ(s.device, "ANDROID");
}

// The result is major×100+minor, read like "%d.%d": "1.150" gives 100+150=250 and "-1.2" gives
// -100+2=-98. Space is allowed after the dot but not before it, and trailing text is ignored. A
// major of exactly 32 gives 0, while 31 and 33 do not. Overflow saturates.
TEST(VersionNumber, ReadsLikeScanfWithSaturation) {
  const struct {
    const char* text;
    int32_t number;
  } cases[] = {
      {"1.10", 110},
      {"1.9", 109},
      {"1.150", 250},
      {"2.50", 250},
      {" 1.2", 102},
      {"+1.2", 102},
      {"-1.2", -98},
      {"1.2.3", 102},
      {"1.2beta", 102},
      {"1. 5", 105},
      {"31.0", 3100},
      {"33.1", 3301},
      {"32.0", 0},
      {"032.7", 0},
      {"+32.1", 0},
      {"7", 0},
      {"abc", 0},
      {"", 0},
      {"1.", 0},
      {"1 .5", 0},
      {".5", 0},
      {"1.x", 0},
      {"99999999999.1", INT32_MAX},
      {"-99999999999.1", INT32_MIN},
      {"1.99999999999999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(versionNumber(c.text), c.number) << c.text;
}

// Reuses Hello's setup under its own name.
class VersionCheck : public Hello {};

// Without a minimum, command 5000 answers with the "up to date" error.
TEST_F(VersionCheck, WithoutAMinimumEveryoneIsUpToDate) {
  Session& s = addSession();
  call(s, 5000, R"({"version":"0.1","deviceType":"WEB"})");
  EXPECT_EQ(onlyReply(s, 5000), R"({"status":"error","error":"up to date"})");
}

// An old ANDROID client gets the site URL plus the download path. IOS, a missing version or a
// non-object payload get the bare site URL, and an equal version counts as up to date.
TEST_F(VersionCheck, OldClientsAreToldToUpdateOrRestart) {
  settings.config["server"]["siteUrl"] = "https://site.test";
  server->minimumVersion = "1.20";
  Session& s = addSession();
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"version":"1.19","deviceType":"ANDROID"})",
       R"({"status":"ok","result":{"url":"https://site.test/download/Brimwhirl.apk"}})"},
      {R"({"version":"1.19","deviceType":"IOS"})", R"({"status":"ok","result":{"url":"https://site.test"}})"},
      {R"({"version":"1.20","deviceType":"ANDROID"})", R"({"status":"error","error":"up to date"})"},
      {R"({"version":"1.21","deviceType":"WEB"})", R"({"status":"error","error":"up to date"})"},
      {R"({"deviceType":"IOS"})", R"({"status":"ok","result":{"url":"https://site.test"}})"},
      {"[1,2]", R"({"status":"ok","result":{"url":"https://site.test"}})"},
  };
  for (const auto& c : cases) {
    call(s, 5000, c.request);
    EXPECT_EQ(onlyReply(s, 5000), c.reply) << c.request;
  }
}

// An old WEB client gets two replies, "restart" on 5000 and then the 6005 popup. Only exactly "TR"
// picks Turkish; "tr" and "TR-tr" get English.
TEST_F(VersionCheck, AnOldWebClientMustRestartAndGetsThePopup) {
  server->minimumVersion = "1.20";
  for (const char* language : {"EN", "TR", "tr", "TR-tr"}) {
    Session& s = addSession();
    s.language = language;
    call(s, 5000, R"({"version":"1.19","deviceType":"WEB"})");
    const std::vector<Reply> all = replies(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].command, 5000);
    EXPECT_EQ(all[0].json().dump(), R"({"status":"error","error":"restart"})");
    EXPECT_EQ(all[1].command, 6005);
    const bool turkish = std::string(language) == "TR";
    EXPECT_EQ(all[1].json().get("title").asString(""), turkish ? "Oyunu yeniden başlat" : "Restart the game");
    EXPECT_EQ(all[1].json().get("message").asString(""),
              turkish ? "Yeni sürüm çıktı: maç oynamak için oyunu yeniden başlat."
                      : "A new version is out: restart the game to play matches.");
  }
}

// "32.0" reads as 0, which turns the minimum off, so even "1.0" is up to date.
TEST_F(VersionCheck, AMinimumOf32CountsAsNone) {
  server->minimumVersion = "32.0";
  Session& s = addSession();
  call(s, 5000, R"({"version":"1.0","deviceType":"ANDROID"})");
  EXPECT_EQ(onlyReply(s, 5000), R"({"status":"error","error":"up to date"})");
}

}  // namespace
