// The admin page in a real browser against the running program: headless
// chromium, driven through its DevTools protocol, logs in through the
// password challenge and works every tab over fixtures written straight
// into users.db, logins.tsv, online.csv and crashes.jsonl. A user name, a
// former name, a team's name and description, a device text and a crash
// report hold markup that would run if the page ever read them as HTML;
// each must read back as text, and nothing may run. Screenshots of the
// tabs are kept in admin-page-screenshots/ beside the test's output.
// Without chromium the test fails: the setup script installs it.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/json.h"
#include "teams/store.h"
#include "tests/client/browser.h"
#include "tests/client/devtools.h"
#include "tests/client/http.h"
#include "tests/client/server_process.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

using namespace testclient;

namespace {

const std::string kPassword = "panel-secret-1";
// Each sets window.pwned when it runs: the test checks it never does.
const std::string kHostileName = "<img src=x onerror=window.pwned=1>";
const std::string kHostileFormer = "<script>window.pwned=2</script>";
const std::string kHostileTeam = "<img src=x onerror=window.pwned=3>";
const std::string kHostileDescription = "<script>window.pwned=4</script><b>bold</b>";
const std::string kHostileDevice = "<img src=y onerror=window.pwned=5>";
const std::string kHostileCrash = "<script>window.pwned=6</script> TypeError";

struct Fixture {
  int64_t alice = 0, bob = 0, carol = 0, hostile = 0;
};

// The accounts and a team, saved into users.db by the account store itself.
Fixture writeUsers(const std::string& dataDir) {
  Fixture f;
  Database database;
  EXPECT_TRUE(database.open(dataDir));
  User* alice = database.createUser("alice", "secret-password", "TR");
  User* bob = database.createUser("bob", "secret-password", "DE");
  User* carol = database.createUser("carol", "secret-password", "TR");
  User* hostile = database.createUser(kHostileFormer, "secret-password", "US");
  database.rename(*hostile, kHostileName);
  f.alice = alice->id;
  f.bob = bob->id;
  f.carol = carol->id;
  f.hostile = hostile->id;
  alice->gold = 100;
  alice->supporters = 40;
  alice->lastIp = "198.51.100.7";
  alice->lastLoginAt = 1765000000;
  alice->device = "Pixel 7";
  alice->state["friends"].push(Json(f.bob));
  bob->lastIp = "198.51.100.8";
  bob->supporters = 15;
  carol->lastIp = "198.51.100.7";  // alice's address
  carol->lastLoginAt = 1765100000;
  hostile->device = kHostileDevice;
  hostile->lastIp = "203.0.113.9";
  for (User* user : {alice, bob, carol, hostile}) database.markDirty(*user);
  for (int i = 0; i < 30; ++i) {
    User* extra = database.createUser("filler" + std::to_string(i), "secret-password", "TR");
    extra->lastSeenAt = 1765000000 - i;
    database.markDirty(*extra);
  }
  teams::Team& team = teams::addTeam(database);
  Json members(Json::Array);
  for (const auto& [id, role] :
       {std::pair{f.alice, "captain"}, std::pair{f.bob, "member"}, std::pair{f.hostile, "member"}}) {
    Json member(Json::Object);
    member["id"] = id;
    member["role"] = role;
    member["since"] = 1764000000;
    members.push(std::move(member));
  }
  team["name"] = kHostileTeam;
  team["description"] = kHostileDescription;
  team["icon"] = 3;
  team["type"] = "public";
  team["minSupporter"] = 0;
  team["createdAt"] = 1764000000;
  team["members"] = std::move(members);
  team["awaiting"] = Json(Json::Array);
  team["invites"] = Json(Json::Array);
  team["bans"] = Json(Json::Object);
  team["chat"] = Json(Json::Array);
  EXPECT_TRUE(database.save(true));
  database.close();
  return f;
}

class AdminPageBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Chromium::installed()) << "chromium is missing: run scripts/setup";
    ServerOptions options;
    options.adminPort = true;
    server = std::make_unique<ServerProcess>(options);
    f = writeUsers(server->dataDir());
    const std::string a = std::to_string(f.alice), c = std::to_string(f.carol), h = std::to_string(f.hostile);
    ASSERT_TRUE(
        server->writeFile("server.properties", "webrtc-port=0\nmaster-server=\nadmin-password=" + kPassword + "\n"));
    // alice and carol share an address and an install id: carol is related.
    ASSERT_TRUE(server->writeFile(
        "logins.tsv", "1765000000\t" + a + "\talice\t198.51.100.7\tinstall-abc-123\tPixel 7\t1.2\n" + "1765100000\t" +
                          c + "\tcarol\t198.51.100.7\tinstall-abc-123\tiPhone\t1.2\n" + "1765000500\t" + h + "\t" +
                          kHostileName + "\t203.0.113.9\t" + kHostileName + "\t" + kHostileDevice + "\t1.0\n"));
    // The last hour, so that the 24-hour chart has points.
    std::string online;
    const int64_t bucket = std::time(nullptr) / 300 - 12;
    for (int i = 0; i < 12; ++i)
      online += std::to_string((bucket + i) * 300) + "," + std::to_string(5 + i) + "," + std::to_string(i) + "\n";
    ASSERT_TRUE(server->writeFile("online.csv", online));
    Json report(Json::Object);
    report["error"] = kHostileCrash + "\n    at game.js:1";
    report["userAgent"] = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36";
    report["lines"].push(Json(kHostileName));
    Json entry(Json::Object);
    entry["time"] = 1765000000;
    entry["ip"] = kHostileName;
    entry["report"] = std::move(report);
    ASSERT_TRUE(server->writeFile("crashes.jsonl", entry.dump() + "\n"));
    ASSERT_TRUE(server->start()) << server->error();
    base = "http://127.0.0.1:" + std::to_string(server->adminPort());

    shots = std::filesystem::absolute("admin-page-screenshots").string();
    std::filesystem::create_directories(shots);
    ASSERT_TRUE(browser.start("about:blank", {Chromium::kDevToolsFlag, "--window-size=1400,1000"}));
    uint16_t port = 0;
    std::string path;
    ASSERT_TRUE(browser.devTools(port, path)) << browser.log();
    ASSERT_TRUE(tools.connect(port, path)) << tools.error();
  }
  void TearDown() override {
    browser.stop();
    if (server) {
      EXPECT_EQ(server->stop(SIGTERM), 0) << server->log();
    }
  }

  // Evaluates until true and expects it to become so; the bound is generous
  // because a browser on a busy machine may take tens of seconds to fetch
  // and redraw a table (a 30 s bound ran out at a load of 28 on 8 cores).
  void check(const std::string& expression, const std::string& what, int timeoutMs = 60000) {
    EXPECT_TRUE(tools.waitFor(expression, timeoutMs)) << what << ": " << tools.error();
  }
  std::string text(const std::string& expression) {
    const auto value = tools.evaluate(expression);
    return value ? value->asString("") : "(" + tools.error() + ")";
  }
  void shot(const std::string& name) { EXPECT_TRUE(tools.screenshot(shots + "/" + name + ".png")) << tools.error(); }
  void tab(const std::string& name) { ASSERT_TRUE(tools.click("#tabs button[data-tab='" + name + "']")) << name; }
  std::string users() { return curl({"-u", "admin:" + kPassword, base + "/api/users"}).body; }

  std::unique_ptr<ServerProcess> server;
  Fixture f;
  std::string base;
  std::string shots;
  Chromium browser;
  DevTools tools;
};

TEST_F(AdminPageBrowser, EveryTabWorksAndNothingFromTheDataRuns) {
  // Without credentials the page is refused with the challenge.
  const HttpReply refused = curl({base + "/"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.header("www-authenticate").find("Basic"), std::string::npos);

  ASSERT_TRUE(tools.setCredentials("admin", kPassword)) << tools.error();
  ASSERT_TRUE(tools.navigate(base + "/")) << tools.error();
  EXPECT_GE(tools.authChallenges(), 1);
  const std::string a = std::to_string(f.alice), b = std::to_string(f.bob), c = std::to_string(f.carol);

  // Status: every account listed, the hostile name as text; the filter.
  check("document.querySelectorAll('#users-table tbody tr[data-id]').length === 34", "all accounts listed");
  check("/çevrimiçi · \\d+ maçta/.test(document.getElementById('summary').textContent)", "the summary");
  EXPECT_EQ(text("document.querySelector(`#users-table tr[data-id='" + std::to_string(f.hostile) +
                 "'] button.name`).textContent"),
            kHostileName);
  EXPECT_EQ(text("document.querySelector(`#users-table tr[data-id='" + std::to_string(f.hostile) +
                 "'] td:nth-child(4)`).textContent"),
            kHostileDevice);
  shot("1-status");
  ASSERT_TRUE(tools.fill("#filter", "198.51.100.7"));
  check("document.querySelectorAll('#users-table tbody tr[data-id]').length === 2", "filtered by address");
  ASSERT_TRUE(tools.fill("#filter", "ALICE"));
  check("document.querySelectorAll('#users-table tbody tr[data-id]').length === 1", "filtered by name");

  // The profile, a related account, and back.
  ASSERT_TRUE(tools.click("#users-table tr[data-id='" + a + "'] button.name"));
  check(
      "document.getElementById('profile').open && document.getElementById('profile-title').textContent === 'alice "
      "(ID " +
          a + ")'",
      "alice's profile");
  check("document.getElementById('profile-back').hidden", "no way back yet");
  EXPECT_NE(text("document.getElementById('profile-body').textContent").find("cihaz install-"), std::string::npos);
  shot("2-profile");
  ASSERT_TRUE(tools.click("#profile-body .chip[data-id='" + c + "']"));
  check("document.getElementById('profile-title').textContent === 'carol (ID " + c + ")'", "carol's profile");
  check("!document.getElementById('profile-back').hidden", "the way back");
  EXPECT_EQ(text("document.getElementById('profile-back').textContent"), "← Geri");
  ASSERT_TRUE(tools.click("#profile-back"));
  check("document.getElementById('profile-title').textContent === 'alice (ID " + a +
            ")' && "
            "document.getElementById('profile-back').hidden",
        "back at alice");
  ASSERT_TRUE(tools.click("#profile-close"));
  check("!document.getElementById('profile').open", "profile closed");

  // The hostile account's profile shows its former name as text.
  ASSERT_TRUE(tools.fill("#filter", ""));
  ASSERT_TRUE(tools.click("#users-table tr[data-id='" + std::to_string(f.hostile) + "'] button.name"));
  check("document.getElementById('profile-grid') && document.getElementById('profile-grid').textContent.includes(" +
            jsString(kHostileFormer) + ")",
        "the former name as text");
  check("document.getElementById('profile-body').textContent.includes(" + jsString(kHostileTeam) + ")",
        "the team name as text");
  shot("3-hostile-profile");
  ASSERT_TRUE(tools.click("#profile-close"));

  // An edit of gold redraws the table from the reply.
  ASSERT_TRUE(tools.evaluate("document.querySelector('#users-table tbody').dataset.old = '1'"));
  ASSERT_TRUE(tools.click("#users-table tr[data-id='" + a + "'] button.edit"));
  check("document.getElementById('edit-dialog').open", "the edit dialog");
  ASSERT_TRUE(tools.fill("#edit-form input[name='gold']", "777"));
  ASSERT_TRUE(tools.click("#edit-save"));
  check("!document.getElementById('edit-dialog').open && !document.querySelector('#users-table tbody').dataset.old",
        "the table redrawn");
  EXPECT_NE(users().find("\"username\":\"alice\",\"country\":\"TR\""), std::string::npos);
  EXPECT_NE(users().find("\"gold\":777"), std::string::npos);

  // A ban turns the button into "Banı kaldır".
  ASSERT_TRUE(tools.click("#users-table tr[data-id='" + b + "'] button.ban"));
  check("document.querySelector(`#users-table tr[data-id='" + b + "'] button.ban`).textContent === 'Banı kaldır'",
        "the ban");

  // Settings: one changed and saved; a key with "=" refused in the page.
  tab("settings");
  check("document.querySelector(\"#settings input[data-key='server-name']\")", "the settings");
  ASSERT_TRUE(tools.fill("#settings input[data-key='server-name']", "Panel Testi"));
  check("document.getElementById('unsaved').textContent === '1 kaydedilmemiş değişiklik'", "one unsaved change");
  shot("4-settings");
  ASSERT_TRUE(tools.click("#save-settings"));
  check("document.getElementById('messages').textContent.includes('Ayarlar kaydedildi.')", "saved");
  EXPECT_TRUE(server->waitForLog("admin panel: 1 settings set", 30000));
  std::ifstream properties(server->baseDir() + "/server.properties");
  const std::string saved((std::istreambuf_iterator<char>(properties)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("server-name=Panel Testi"), std::string::npos);
  ASSERT_TRUE(tools.fill("#new-key", "a=b"));
  ASSERT_TRUE(tools.click("#add-key"));
  check("document.getElementById('messages').textContent.includes('Geçersiz anahtar')", "the key refused");
  EXPECT_EQ(text("document.getElementById('unsaved').textContent"), "Kaydedilmemiş değişiklik yok.");

  // An announcement adds a news item.
  tab("news");
  ASSERT_TRUE(tools.fill("#ann-message", "Bakım yarın"));
  ASSERT_TRUE(tools.click("#ann-send"));
  check("document.querySelector('#news-list tbody').textContent.includes('Bakım yarın')", "the news item");
  shot("5-announcement");

  // Teams: a role change redraws the team from the reply.
  tab("teams");
  check("document.querySelector('#teams-table button.team')", "the team list");
  EXPECT_EQ(text("document.querySelector('#teams-table button.team').textContent"), kHostileTeam);
  ASSERT_TRUE(tools.click("#teams-table button.team"));
  check("document.getElementById('team-dialog').open", "the team dialog");
  EXPECT_EQ(text("document.querySelector('#team-form textarea').value"), kHostileDescription);
  ASSERT_TRUE(tools.evaluate("(() => { const s = document.querySelector(`#team-body select.role[data-id='" + b +
                             "']`); s.value = 'assistant'; s.dispatchEvent(new Event('change')); return true; })()"));
  check(
      "document.getElementById('messages').textContent.includes('Rol değişti.') && "
      "document.querySelector(`#team-body select.role[data-id='" +
          b + "']`).value === 'assistant'",
      "the role changed");
  shot("6-team");
  const HttpReply teamsNow = curl({"-u", "admin:" + kPassword, base + "/api/teams"});
  EXPECT_NE(teamsNow.body.find("\"id\":" + b + ",\"username\":\"bob\",\"role\":\"assistant\""), std::string::npos)
      << teamsNow.body;
  ASSERT_TRUE(tools.click("#team-close"));

  // Crashes and the chart render.
  tab("crashes");
  check("document.querySelectorAll('#crashes-list details.crash').length === 1", "the crash report");
  EXPECT_EQ(text("document.querySelector('#crashes-list summary b').textContent"), kHostileCrash);
  ASSERT_TRUE(tools.click("#crashes-list summary"));
  shot("7-crashes");
  tab("chart");
  check(
      "document.querySelector('#chart-online svg path') && document.querySelector('#chart-daily svg') && "
      "document.querySelectorAll('#chart-heat td').length === 168",
      "the charts");
  shot("8-chart");

  // Nothing from the data ran or became an element.
  EXPECT_EQ(text("String(window.pwned)"), "undefined");
  EXPECT_EQ(text("String(document.querySelectorAll('img').length)"), "0");
  EXPECT_EQ(text("String(document.scripts.length)"), "1");
  EXPECT_TRUE(tools.consoleErrors().empty()) << tools.consoleErrors().front();

  // Dark mode.
  Json media(Json::Object);
  Json feature(Json::Object);
  feature["name"] = "prefers-color-scheme";
  feature["value"] = "dark";
  media["features"].push(std::move(feature));
  ASSERT_TRUE(tools.call("Emulation.setEmulatedMedia", media));
  check("getComputedStyle(document.body).backgroundColor === 'rgb(20, 23, 29)'", "dark background");
  tab("status");
  check("document.querySelectorAll('#users-table tbody tr[data-id]').length > 0", "the status tab again");
  shot("9-dark");

  // The admin password: shown as set, never as text, and cleared by its
  // button and a save (last, as the panel is open to this machine after).
  tab("settings");
  check("document.querySelector(\"#settings .setting[data-key='admin-password'] .secret-state\")", "the password row");
  EXPECT_EQ(text("document.querySelector(\"#settings .setting[data-key='admin-password'] .secret-state\").textContent"),
            "Şifre ayarlı");
  EXPECT_EQ(text("document.querySelector(\"#settings input[data-key='admin-password']\").value"), "");
  EXPECT_EQ(text("document.querySelector(\"#settings input[data-key='admin-password']\").type"), "password");
  ASSERT_TRUE(tools.click("#settings .setting[data-key='admin-password'] button.clear-secret"));
  check("document.getElementById('unsaved').textContent === '1 kaydedilmemiş değişiklik'", "the clear pending");
  ASSERT_TRUE(tools.click("#save-settings"));
  check("document.querySelector(\"#settings .setting[data-key='admin-password'] .secret-state\") && "
        "document.querySelector(\"#settings .setting[data-key='admin-password'] .secret-state\").textContent === "
        "'Şifre ayarlı değil' && !document.querySelector('#settings button.clear-secret')",
        "shown as not set");
  std::ifstream cleared(server->baseDir() + "/server.properties");
  const std::string after((std::istreambuf_iterator<char>(cleared)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after.find("admin-password"), std::string::npos) << after;
}

}  // namespace
