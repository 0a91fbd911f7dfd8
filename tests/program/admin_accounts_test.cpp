// The panel's account pages, statistics and crash reports in the running
// program: operations through curl, each checked in users.db as the
// program's own save writes it (read with SQLite beside the running
// process), and game clients that are closed, refused or let in.
#include "tests/program/admin_panel_process.h"

#include "foundation/json.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

using namespace testclient;

namespace {

// Adds helpers on top of AdminPanelProcess: panel operations via POST /api/users, reads of
// users.db made straight from SQLite, and game logins over StreamClient.
class AdminAccountsProcess : public AdminPanelProcess {
 protected:
  // EXPECT rather than ASSERT, so a body that does not parse records a failure but still returns a
  // default Json to the caller.
  Json parsedBody(const HttpReply& reply) {
    Json value;
    EXPECT_TRUE(Json::parse(reply.body, value)) << reply.body;
    return value;
  }
  // Which operation runs depends on the body's keys, as used below: edit, ban, delete, full or
  // unbanIp.
  HttpReply users(const std::string& body) { return post("/api/users", body); }
  // The id the account list gives the name; 0 when it is not listed.
  int64_t idOf(const std::string& name) {
    const Json list = parsedBody(local({url("/api/users")}));
    // The first entry with that exact username wins.
    for (const Json& user : list.get("users").items)
      if (user.get("username").asString("") == name) return user.get("id").asInt(0);
    return 0;
  }
  // One text column of users.db (row of the query), none when there is no row.
  std::optional<std::string> stored(const std::string& sql) {
    // The database is opened read-only on every call. The 2000 ms busy timeout makes a read that
    // collides with the program's save wait instead of failing.
    std::optional<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((server->dataDir() + "/users.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* query = nullptr;
      // Only column 0 of the first row is read. A failed prepare, no row, or a NULL value all
      // leave out empty.
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW &&
          sqlite3_column_text(query, 0) != nullptr)
        out = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
      sqlite3_finalize(query);
    }
    // Called even when the open failed, because sqlite3_open_v2 can return a handle that still
    // needs closing. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
  }
  // Waits (the save runs once a second) until the query's text satisfies test.
  template <typename Test>
  bool waitStored(const std::string& sql, Test test) {
    // At most 100 tries 50 ms apart, which gives the once-a-second save roughly 5 s plus query
    // time.
    for (int i = 0; i < 100; ++i) {
      if (test(stored(sql))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Parses the account's JSON from its data column. With no such row, the result is a default
  // Json.
  Json storedUser(int64_t id) {
    Json value;
    const std::optional<std::string> text = stored("SELECT data FROM users WHERE id=" + std::to_string(id));
    if (text) Json::parse(*text, value);
    return value;
  }
  // Logs in with command 100 and returns the raw reply text. Callers search it for "\"ok\"" or
  // "banned".
  std::string login(StreamClient& client, const std::string& name, const std::string& password) {
    Json request(Json::Object);
    request["username"] = name;
    request["password"] = password;
    return client.ask(100, request);
  }
};

// Accounts imported at the first start, with known passwords and
// addresses, seen now (the clean-up of inactive accounts leaves them).
std::string seed() {
  // Each seeded account ends with this lastSeenAt and the closing brace.
  const std::string seen = ",\"lastSeenAt\":" + std::to_string(std::time(nullptr)) + "}";
  return R"({"nextId":20,"users":[)"
         R"({"id":10,"username":"edited","password":"OldPass1","country":"DE","gold":100,"lastIp":"203.0.113.7")" +
         seen + R"(,{"id":11,"username":"other","password":"OtherPass1","lastIp":"127.0.0.1")" + seen +
         R"(,{"id":12,"username":"public","password":"Pub1234","lastIp":"203.0.113.7")" + seen +
         R"(,{"id":13,"username":"mapped","lastIp":"::ffff:127.0.0.1")" + seen +
         R"(,{"id":14,"username":"rich","gold":500000000,"diamond":3000000000)" + seen + "]}";
}

TEST_F(AdminAccountsProcess, EditsReachUsersDbAndTheNewPasswordLogsIn) {
  startWith("", {{"data/users.json", seed()}});
  std::unique_ptr<StreamClient> client = std::make_unique<StreamClient>();
  ASSERT_TRUE(client->open(server->gamePort()));
  // Logs in as account 10 ("edited"), which the edit below must disconnect.
  ASSERT_NE(login(*client, "edited", "OldPass1").find("\"ok\""), std::string::npos);

  // Refused edits change nothing.
  HttpReply reply = users(R"({"edit":10,"set":{"username":"Other"}})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(parsedBody(reply).get("error").asString(""), "Bu kullanıcı adı alınmış: other");
  // An unknown field refuses the whole edit. The later log still reports "gold 100 -> 5", so the
  // gold of 10 in this edit was never applied.
  reply = users(R"({"edit":10,"set":{"gold":10,"foo":1}})");
  EXPECT_EQ(parsedBody(reply).get("error").asString(""), "Bilinmeyen alan: foo");
  EXPECT_EQ(users(R"({"edit":99,"set":{}})").status, 404);

  // waitForLog searches only after this offset, so lines from earlier operations cannot match.
  const size_t logFrom = server->log().size();
  // Values are normalised on the way in: "Ali" becomes ali, " tr " becomes TR, and 5.0 becomes 5,
  // as the log line below shows. online is true because account 10 is logged in over client.
  reply = users(R"({"edit":10,"set":{"username":"Ali","country":" tr ","gold":5.0,"draw":4,"password":"NewPass9"}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(parsedBody(reply).get("online").asBool(false));
  EXPECT_TRUE(server->waitForLog(
      "admin panel: account 10: username edited -> ali, password changed, country DE -> TR, gold 100 -> 5, "
      "draw 0 -> 4",
      5000, logFrom));
  // The player is asked to reconnect and so loads the changed account.
  EXPECT_TRUE(client->waitClosed(5000));

  ASSERT_TRUE(waitStored("SELECT username FROM users WHERE id=10",
                         [](const std::optional<std::string>& name) { return name == "ali"; }));
  const Json user = storedUser(10);
  EXPECT_EQ(user.get("country").asString(""), "TR");
  EXPECT_EQ(user.get("gold").asInt(-1), 5);
  EXPECT_EQ(user.get("draw").asInt(-1), 4);
  // With the default set to the password itself, a missing password field fails this check just as
  // a plaintext one would.
  EXPECT_NE(user.get("password").asString("NewPass9"), "NewPass9");
  EXPECT_EQ(server->log().find("NewPass9"), std::string::npos);

  // A new connection must log in with both the new name and the new password.
  StreamClient again;
  ASSERT_TRUE(again.open(server->gamePort()));
  EXPECT_NE(login(again, "ali", "NewPass9").find("\"ok\""), std::string::npos);
}

TEST_F(AdminAccountsProcess, ABanClosesThePlayerAndADeletionBansAPublicAddress) {
  startWith("", {{"data/users.json", seed()}});
  StreamClient player;
  ASSERT_TRUE(player.open(server->gamePort()));
  ASSERT_NE(login(player, "other", "OtherPass1").find("\"ok\""), std::string::npos);

  size_t logFrom = server->log().size();
  // Banning account 11 must close player, who is logged in as "other".
  ASSERT_EQ(users(R"({"ban":11})").status, 200);
  EXPECT_TRUE(player.waitClosed(5000));
  EXPECT_TRUE(server->waitForLog("account banned", 5000, logFrom));
  // The query text is ignored here, and the condition reads bannedAt through storedUser instead.
  ASSERT_TRUE(waitStored("SELECT data FROM users WHERE id=11", [this](const std::optional<std::string>&) {
    return storedUser(11).get("bannedAt").asInt(0) != 0;
  }));
  StreamClient refused;
  ASSERT_TRUE(refused.open(server->gamePort()));
  EXPECT_NE(login(refused, "other", "OtherPass1").find("banned"), std::string::npos);

  // Lifting it lets the account in again and closes nobody.
  StreamClient bystander;
  ASSERT_TRUE(bystander.open(server->gamePort()));
  ASSERT_NE(login(bystander, "public", "Pub1234").find("\"ok\""), std::string::npos);
  // Lifting the ban on 11 lets "other" log in again, and must not close bystander within 300 ms.
  ASSERT_EQ(users(R"({"ban":11,"banned":false})").status, 200);
  StreamClient back;
  ASSERT_TRUE(back.open(server->gamePort()));
  EXPECT_NE(login(back, "other", "OtherPass1").find("\"ok\""), std::string::npos);
  EXPECT_FALSE(bystander.waitClosed(300));

  // The bystander logged in from 127.0.0.1: its stored address is now that
  // one, so deleting it bans nothing.
  HttpReply reply = users(R"({"delete":12,"banIp":true})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(parsedBody(reply).get("bannedIp").asString("?"), "");
  EXPECT_TRUE(bystander.waitClosed(5000));
  for (const char* body : {R"({"delete":13,"banIp":true})", R"({"delete":11,"banIp":true})"}) {
    reply = users(body);
    ASSERT_EQ(reply.status, 200) << body;
    EXPECT_EQ(parsedBody(reply).get("bannedIp").asString("?"), "") << body;
  }
  // An account whose last address is public: that address is banned.
  logFrom = server->log().size();
  // Account 10 never logged in during this test, so its seeded public address is still stored and
  // is the one banned.
  reply = users(R"({"delete":10,"banIp":true})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(parsedBody(reply).get("bannedIp").asString(""), "203.0.113.7");
  EXPECT_TRUE(server->waitForLog("admin panel: address 203.0.113.7 banned (account edited)", 5000, logFrom));
  ASSERT_TRUE(waitStored("SELECT value FROM meta WHERE key='ipBans'", [](const std::optional<std::string>& bans) {
    return bans && bans->find("\"203.0.113.7\":{\"at\":") != std::string::npos &&
           bans->find("\"id\":10,\"username\":\"edited\"") != std::string::npos;
  }));
  // All four deleted accounts must be gone from users.db once the save has run.
  EXPECT_TRUE(waitStored("SELECT count(*) FROM users WHERE id IN (10,11,12,13)",
                         [](const std::optional<std::string>& count) { return count == "0"; }));
  // Deleting account 10 again, and lifting a ban that does not exist, each return an error body.
  EXPECT_EQ(users(R"({"delete":10})").body, R"({"error":"no such account"})");
  EXPECT_EQ(users(R"({"unbanIp":"198.51.100.1"})").body, R"({"error":"no such ban"})");
  EXPECT_EQ(users(R"({"unbanIp":"203.0.113.7"})").status, 200);
  EXPECT_TRUE(waitStored("SELECT value FROM meta WHERE key='ipBans'",
                         [](const std::optional<std::string>& bans) { return bans == "{}"; }));
}

TEST_F(AdminAccountsProcess, AFillAddsItemsOnceAndNeverLowersABalance) {
  startWith("", {{"data/users.json", seed()}});
  // " Rich " finds "rich" after trimming and ignoring case. Gold 500000000 plus 2000000000 is
  // 2500000000, which is capped at 2147483647.
  HttpReply reply = users(R"({"full":" Rich ","gold":2000000000,"diamond":1})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json first = parsedBody(reply);
  EXPECT_EQ(first.get("gold").asInt(0), 2147483647);
  // Adding 1 to 3000000000 would exceed the cap, and the balance is kept rather than lowered to
  // it.
  EXPECT_EQ(first.get("diamond").asInt(0), 3000000000);  // above the cap already: kept
  EXPECT_GT(first.get("added").asInt(0), 0);
  // A second fill adds no item, and the item count stays as the first fill left it.
  reply = users(R"({"full":"rich","gold":0,"diamond":0})");
  const Json second = parsedBody(reply);
  EXPECT_EQ(second.get("added").asInt(-1), 0);
  EXPECT_EQ(second.get("items").asInt(-1), first.get("items").asInt(-2));
  ASSERT_TRUE(waitStored("SELECT data FROM users WHERE id=14", [this](const std::optional<std::string>&) {
    return storedUser(14).get("gold").asInt(0) == 2147483647;
  }));
  EXPECT_EQ(storedUser(14).get("diamond").asInt(0), 3000000000);
  // The fill of an unknown account is refused with an error that names the account.
  EXPECT_EQ(parsedBody(users(R"({"full":"nobody"})")).get("error").asString(""), "Hesap yok: nobody");
}

// A fill is a change like the other operations: the account list asked for
// right after it shows the new gold and diamonds, not a list made before it.
TEST_F(AdminAccountsProcess, TheAccountListRightAfterAFillShowsIt) {
  startWith("", {{"data/users.json", seed()}});
  // Returns the list entry for "edited", or a default Json when it is not listed.
  auto listed = [this]() {
    const Json list = parsedBody(local({url("/api/users")}));
    for (const Json& user : list.get("users").items)
      if (user.get("username").asString("") == "edited") return user;
    return Json();
  };
  EXPECT_EQ(listed().get("gold").asInt(-1), 100);  // a list that requests within 2 s may join
  ASSERT_EQ(users(R"({"full":"edited","gold":1234,"diamond":5})").status, 200);
  const Json after = listed();
  // Account 10's seeded gold of 100 plus 1234 from the fill gives 1334, and its diamonds go from 0
  // to 5.
  EXPECT_EQ(after.get("gold").asInt(-1), 1334);
  EXPECT_EQ(after.get("diamond").asInt(-1), 5);
}

TEST_F(AdminAccountsProcess, CrashReportsAreStoredListedAndRefused) {
  startWith();
  const std::string prefix = R"({"error":")";
  // The largest report is exactly 65536 bytes: the 10-character prefix, 65524 x characters and the
  // 2 closing characters. too-large.json adds one space on top of that.
  const std::string largest = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_TRUE(server->writeFile("largest.json", largest));
  ASSERT_TRUE(server->writeFile("too-large.json", largest + " "));
  auto crash = [this](const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-H", "Content-Type: application/json", "--data-binary",
                                  "@" + server->baseDir() + "/" + file, url("/crash")};
    // The extra curl arguments go in front of the fixed ones.
    args.insert(args.begin(), extra.begin(), extra.end());
    return curl(args);  // no local Host needed
  };
  size_t logFrom = server->log().size();
  HttpReply reply = crash("largest.json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  // Without X-Real-IP, the report is logged as coming from "?".
  EXPECT_TRUE(server->waitForLog("crash report from ?\n", 5000, logFrom));
  // One byte over the limit is refused, and a JSON array instead of an object gets status 400.
  EXPECT_EQ(crash("too-large.json").body, "bad report");
  ASSERT_TRUE(server->writeFile("array.json", "[1]"));
  EXPECT_EQ(crash("array.json").status, 400);
  ASSERT_TRUE(server->writeFile("small.json", R"({"error":"small"})"));
  EXPECT_EQ(crash("small.json", {"-H", "X-Real-IP: 198.51.100.4"}).status, 200);

  // The list is newest first: the small report with its forwarded address comes first, and the
  // 65524-character error comes second.
  const Json listed = parsedBody(local({url("/api/crashes")})).get("crashes");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.items[0].get("ip").asString(""), "198.51.100.4");
  EXPECT_EQ(listed.items[1].get("report").get("error").asString("").size(), largest.size() - prefix.size() - 2);
  EXPECT_EQ(curl({"-H", "Host: evil", url("/api/crashes")}).status, 403);  // the list is not open

  // A report that cannot be stored is not answered "ok".
  ASSERT_EQ(::rename((server->baseDir() + "/crashes.jsonl").c_str(), (server->baseDir() + "/kept").c_str()), 0);
  ASSERT_EQ(::mkdir((server->baseDir() + "/crashes.jsonl").c_str(), 0755), 0);
  reply = crash("small.json");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"the report could not be stored"})");
}

TEST_F(AdminAccountsProcess, OnlineStatisticsReadTheFileBackAndCountThePlayers) {
  // The file has a header line, CRLF line endings and a blank line. Only the two data rows come
  // back as samples, with the live sample appended after them.
  startWith("", {{"online.csv", "start,online,inMatch\r\n600,12,4\r\n\n900,3,1\n"}});
  std::unique_ptr<StreamClient> counted = player("counted");
  Json online;
  // Polls up to 100 times at 50 ms intervals until the live sample counts the signed-up player.
  for (int i = 0; i < 100; ++i) {
    online = parsedBody(local({url("/api/online")}));
    const Json& samples = online.get("samples");
    if (samples.size() == 3 && samples.items[2].items[1].asInt(0) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const Json& samples = online.get("samples");
  ASSERT_EQ(samples.size(), 3u) << online.dump();
  EXPECT_EQ(samples.items[0].dump(), "[600,12,4]");
  EXPECT_EQ(samples.items[1].dump(), "[900,3,1]");
  // The live sample's start is a multiple of step (300), just as the file's 600 and 900 are.
  EXPECT_EQ(samples.items[2].items[0].asInt(1) % 300, 0);
  EXPECT_EQ(samples.items[2].items[1].asInt(0), 1);  // the player signed up
  EXPECT_EQ(online.get("step").asInt(0), 300);
  const Json& active = online.get("active");
  ASSERT_EQ(active.size(), 1u);
  // The day number is (now + 10800) / 86400, so day boundaries fall 10800 s before each multiple
  // of 86400. For example, with now = 86389200 the result is 86400000 / 86400 = 1000.
  EXPECT_EQ(active.items[0].items[0].asInt(0), (online.get("now").asInt(0) + 10800) / 86400);
  EXPECT_EQ(active.items[0].items[1].asInt(0), 1);
}

}  // namespace
