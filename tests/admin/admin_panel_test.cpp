// The admin panel over the program's wiring without a poll loop: requests
// go straight to the router on connections whose peer the test chooses;
// players are sessions whose replies are read back from their output, and
// a player is in a match when the match table holds a live match with the
// player's seat.
#include "settings/properties.h"
#include "teams/store.h"
#include "tests/admin/admin_panel_fixture.h"

#include <fstream>
#include <map>
#include <string>

namespace {

TEST_F(AdminPanelTest, SharedRulesOfTheRouter) {
  begin();
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* reply;
  } cases[] = {
      {"GET", "/api/other", "", 404, "not found"},
      {"PUT", "/api/status", "", 404, "not found"},
      {"get", "/api/status", "", 404, "not found"},      // methods are compared exactly
      {"GET", "/API/status", "", 404, "not found"},      // and paths
      {"POST", "/api/status", "{}", 404, "not found"},   // no POST row
      {"POST", "/other", "not json", 404, "not found"},  // not a row: no JSON check
      {"POST", "/api/news", "", 400, R"({"error":"bad JSON"})"},
      {"POST", "/api/news", "[1]", 400, R"({"error":"bad JSON"})"},
      {"POST", "/api/news", "{} x", 400, R"({"error":"bad JSON"})"},
      {"POST", "/api/announce", "\"text\"", 400, R"({"error":"bad JSON"})"},
  };
  // Every 404 here is plain text and every other status is JSON, which the content-type check
  // relies on.
  for (const auto& c : cases) {
    const HttpReply reply = call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.path;
    EXPECT_EQ(reply.header("content-type"),
              c.status == 404 ? "text/plain; charset=utf-8" : "application/json; charset=utf-8");
  }
  // Access comes before everything else, unknown paths included.
  EXPECT_EQ(call("GET", "/api/other", "", {{"host", "evil"}}).body,
            "Panel bu makinenin dışından kapalı: server.properties'te admin-password ayarla.");
  // Body "x" would be a bad-JSON 400 if it were parsed; the 403 shows the access check runs first.
  EXPECT_EQ(call("POST", "/api/news", "x", {{"host", "evil"}}).status, 403);

  // An open route is served without the access check.
  int served = 0;
  // The trailing true makes the route open. The handler counts its calls, so the test can see it
  // ran exactly once.
  panel->addRoute(
      "POST", "/open",
      [&](http::Connection& c, const http::Request&, const Json& body) {
        ++served;
        EXPECT_EQ(body.type, Json::Null);  // only bodies below /api/ are read as JSON
        panel->http.respond(c, 200, "text/plain; charset=utf-8", "ok");
      },
      true);
  // The host "evil" would be refused on a guarded route, and "not json" causes no 400 because
  // /open is outside /api/.
  EXPECT_EQ(call("POST", "/open", "not json", {{"host", "evil"}}).status, 200);
  EXPECT_EQ(served, 1);
}

// No admin.html exists at first, so the built-in page is served. Later writes to the file show up
// at the very next request, with no caching.
TEST_F(AdminPanelTest, ThePageIsTheFileReadAtEveryRequestElseTheBuiltInOne) {
  begin();
  const HttpReply builtin = call("GET", "/");
  EXPECT_EQ(builtin.status, 200);
  EXPECT_EQ(builtin.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(builtin.body.find("<title>bwl-server</title>"), std::string::npos);
  EXPECT_NE(builtin.body.find("lang=\"tr\""), std::string::npos);
  // "/" and "/index.html" serve the same page.
  EXPECT_EQ(call("GET", "/index.html").body, builtin.body);

  std::ofstream(dir.file("admin.html")) << "<p>mine</p>";
  EXPECT_EQ(call("GET", "/").body, "<p>mine</p>");
  // An overwrite after a served read is picked up too, so the file is read again on each request.
  std::ofstream(dir.file("admin.html")) << "<p>edited</p>";
  EXPECT_EQ(call("GET", "/index.html").body, "<p>edited</p>");
  // Neither the missing file nor the reads write any log line.
  EXPECT_EQ(log, "");
}

// Only logged-in sessions that are not closing and not team-chat count as online. That gives
// alice, bob and gone. The not-logged-in, closing and team-chat sessions are left out.
TEST_F(AdminPanelTest, StatusListsThePlayersOnline) {
  begin();
  User& alice = addUser("alice");
  alice.supporters = 12;
  alice.version = "1.40";
  User& bob = addUser("bob");
  User& gone = addUser("gone");
  Session& a = addSession(alice.id, "5.6.7.8");
  a.device = "Pixel";
  a.language = "TR";
  a.probeRtt = 42;
  a.connectedAt = 1700000000;
  Session& b = addSession(bob.id);
  b.version = "1.41";
  Session& g = addSession(gone.id);
  // The deleted account's session stays open, so it still counts as online.
  g.closing = false;
  addSession();                          // not logged in
  addSession(bob.id).closing = true;     // closing
  addSession(alice.id).teamChat = true;  // a team-chat connection
  // The second seat is an id no added user has, so only bob is in a match.
  match({bob.id, alice.id + 1000});
  // The account table drops to two, while gone's session keeps its user id.
  accounts().database.removeUser(gone.id);  // deleted while its session lives

  const HttpReply reply = call("GET", "/api/status");
  ASSERT_EQ(reply.status, 200);
  const Json status = json(reply);
  EXPECT_EQ(status.get("port").asInt(-1), server->gamePort);
  EXPECT_EQ(status.get("accounts").asInt(-1), 2);
  EXPECT_EQ(status.get("online").asInt(-1), 3);
  EXPECT_EQ(status.get("inMatch").asInt(-1), 1);
  EXPECT_EQ(status.get("startedAt").asInt(-1), panel->startedAt);
  EXPECT_GE(status.get("now").asInt(0), panel->startedAt);
  std::string keys;
  for (const auto& member : status.members) keys += member.first + " ";
  // The members come out in a fixed insertion order, so the dump's key order is part of the reply.
  EXPECT_EQ(keys, "now startedAt port accounts online inMatch players ");
  const Json& players = status.get("players");
  ASSERT_EQ(players.size(), 3u);
  // Alice's session sets no version, so the user's 1.40 shows. The row lists every field in order
  // and ends with the inMatch flag.
  EXPECT_EQ(players.items[0].dump(),
            R"({"id":)" + std::to_string(alice.id) +
                R"(,"username":"alice","ip":"5.6.7.8","ping":42,"device":"Pixel","language":"TR","version":"1.40",)"
                R"("supporters":12,"connectedAt":1700000000,"inMatch":false})");
  EXPECT_EQ(players.items[1].get("version").asString(""), "1.41");  // the session's own first
  EXPECT_EQ(players.items[1].get("inMatch").asBool(false), true);
  // Bob's session has no probeRtt set here, and its ping reads -1.
  EXPECT_EQ(players.items[1].get("ping").asInt(0), -1);
  // Gone's account no longer exists, so its name and version come back empty and supporters 0,
  // rather than the fields being missing.
  EXPECT_EQ(players.items[2].get("username").asString("?"), "");
  EXPECT_EQ(players.items[2].get("supporters").asInt(-1), 0);
  EXPECT_EQ(players.items[2].get("version").asString("?"), "");
}

// With admin-password set, these requests carry the authorization header.
TEST_F(AdminPanelTest, SettingsAreDescribedAndSavedLineByLine) {
  begin("admin-password=Secr3t\nmarquee=old\n");
  // From here on requests carry the password, as the page does after asking.
  const std::map<std::string, std::string> authorized = {
      {"host", "localhost"}, {"authorization", "Basic " + std::string("eDpTZWNyM3Q=")}};  // x:Secr3t

  const Json described = json(call("GET", "/api/properties", "", authorized));
  const Json* password = nullptr;
  for (const Json& section : described.get("sections").items)
    for (const Json& entry : section.get("entries").items)
      if (entry.get("key").asString("") == "admin-password") password = &entry;
  ASSERT_NE(password, nullptr);
  // The description blanks the password's value, while isSet still says one exists.
  EXPECT_EQ(password->get("value").asString("?"), "");
  EXPECT_TRUE(password->get("isSet").asBool(false));

  // Each refused key or value could not be written as one properties line: an '=' in the key, a
  // line break, a leading '#', '!' or blank, or an empty key.
  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"set":{"a=b":"1"}})", "bad line: a=b"},
      {R"({"set":{"marquee":"two\nlines"}})", "bad line: marquee"},
      {R"({"set":{"marquee":"cr\r"}})", "bad line: marquee"},
      {R"({"set":{"#marquee":"x"}})", "bad line: #marquee"},
      {R"({"set":{"!marquee":"x"}})", "bad line: !marquee"},
      {R"({"set":{" marquee":"x"}})", "bad line:  marquee"},
      {R"({"set":{"":"x"}})", "bad line: "},
      {R"({"set":{"marquee":"fine","x\ny":"1"}})", "bad line: x\ny"},  // the first refused ends it all
  };
  for (const auto& c : refused) {
    const HttpReply reply = call("POST", "/api/properties", c.body, authorized);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(json(reply).get("error").asString(""), c.error) << c.body;
  }
  // The last refused row held a valid marquee before the bad key, so every entry is checked before
  // anything is written.
  EXPECT_EQ(settings.server().get("marquee").asString(""), "old");  // nothing was saved

  // Values as text: a string as it is (trimmed), anything else as its JSON.
  Session& player = addSession(addUser("reader").id);
  // The string is trimmed to "five", the number 5 is written as 5, and null is written as the text
  // null. The empty admin-password keeps the old password.
  HttpReply reply = call("POST", "/api/properties",
                         R"({"set":{"marquee":"  five  ","admin-port":5,"server-name":null,"admin-password":""},)"
                         R"("remove":[]})",
                         authorized);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json(reply).get("reconnect").asBool(true), false);  // nothing players take at login
  EXPECT_NE(json(reply).get("sections").size(), 0u);
  std::ifstream in(dir.file("server.properties"));
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("marquee=five\n"), std::string::npos) << file;
  EXPECT_NE(file.find("admin-port=5\n"), std::string::npos) << file;
  EXPECT_NE(file.find("server-name=null\n"), std::string::npos) << file;
  EXPECT_NE(file.find("admin-password=Secr3t\n"), std::string::npos) << file;  // kept on an empty save
  EXPECT_EQ(settings.server().get("marquee").asString(""), "five");
  // The empty password still counts among the four set.
  EXPECT_NE(log.find("[INFO] admin panel: 4 settings set, 0 removed"), std::string::npos) << log;

  // A change players take at login asks them to reconnect; the tick does it.
  reply = call("POST", "/api/properties", R"({"set":{"new-player-gold":"123"},"remove":[7,"marquee",{}]})", authorized);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json(reply).get("reconnect").asBool(false), true);
  EXPECT_NE(log.find("admin panel: 1 settings set, 3 removed"), std::string::npos) << log;
  // The save only marks reconnect. The session is closed at the next tick.
  tick();
  EXPECT_TRUE(player.closing);
  EXPECT_NE(log.find("the settings changed, reconnecting"), std::string::npos) << log;

  // A file that cannot be written: 500 with the reason.
  settings.propertiesPath = dir.file("missing/server.properties");
  reply = call("POST", "/api/properties", R"({"set":{"marquee":"x"}})", authorized);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(json(reply).get("error").asString(""), "cannot write " + settings.propertiesPath);
}

// A save writes no control byte and no value longer than the bound, and
// the bound leaves room for every built-in value.
TEST_F(AdminPanelTest, SavedSettingsHoldNoControlBytesAndStayShort) {
  // No password is set, so loopback requests pass without authorization.
  begin("marquee=old\n");
  const std::string longest(kMaxPropertyValueBytes, 'a');
  // Bytes below 0x20 and 0x7F are refused in values and in keys. In the key's error message the
  // control byte is shown as a space. A value exactly at the bound is saved, one byte more is
  // refused. Tabs at the ends are trimmed before the check, and bytes above 0x7F are accepted.
  const struct {
    std::string body;
    std::string error;  // empty: saved
  } cases[] = {
      {R"({"set":{"marquee":"a\u0000b"}})", "a control character in marquee"},
      {R"({"set":{"marquee":"a\tb"}})", "a control character in marquee"},
      {R"({"set":{"marquee":"a\u001fb"}})", "a control character in marquee"},
      {R"({"set":{"marquee":"a\u007fb"}})", "a control character in marquee"},
      {R"({"set":{"marquee":"fine","mar\u0001quee":"x"}})", "a control character in mar quee"},
      {R"({"set":{"marquee":")" + longest + R"(a"}})",
       "too long: marquee (at most " + std::to_string(kMaxPropertyValueBytes) + " bytes)"},
      {R"({"set":{"marquee":")" + longest + R"("}})", ""},
      {R"({"set":{"marquee":"\t tabs and blanks around \t"}})", ""},
      {R"({"set":{"marquee":"Türkçe \u00e7 \u0080"}})", ""},  // bytes above 0x7F are text
  };
  // Each saved row sets a value different from the one before it, so comparing with before shows
  // whether the write took.
  for (const auto& c : cases) {
    const std::string before = settings.server().get("marquee").asString("");
    const HttpReply reply = call("POST", "/api/properties", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(reply.status, 200) << c.body.substr(0, 100);
      EXPECT_NE(settings.server().get("marquee").asString(""), before) << c.body.substr(0, 100);
      continue;
    }
    EXPECT_EQ(reply.status, 400) << c.body.substr(0, 100);
    EXPECT_EQ(json(reply).get("error").asString(""), c.error) << c.body.substr(0, 100);
    EXPECT_EQ(settings.server().get("marquee").asString(""), before) << c.body.substr(0, 100);
  }

  // Every value the built-in documents write into a fresh file fits.
  PropertyMap builtIn;
  // The built-in properties text comes from the config and catalog and is parsed back into pairs.
  parsePropertiesText(propertiesText(settings.config, settings.catalog), builtIn);
  // More than 100 entries, so the checks below cannot pass on an empty map.
  ASSERT_GT(builtIn.size(), 100u);
  for (const auto& [key, value] : builtIn) {
    // Each built-in value uses at most a quarter of the bound.
    EXPECT_LE(value.size(), kMaxPropertyValueBytes / 4) << key;
    for (const char c : key + value) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << key;
  }
}

// The message is trimmed before the emptiness check. Popup and news set to false or 0 both count
// as off.
TEST_F(AdminPanelTest, AnnouncementsRefusedWithoutAMessageOrAWay) {
  begin();
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({})", "the message is empty"},
      {R"({"message":" \t\r\n","title":"t"})", "the message is empty"},
      {R"({"message":"  ","popup":false,"news":false})", "the message is empty"},
      {R"({"message":"hi","popup":false,"news":false})", "neither popup nor news"},
      {R"({"message":"hi","popup":0,"news":0})", "neither popup nor news"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = call("POST", "/api/announce", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(json(reply).get("error").asString(""), c.error) << c.body;
  }
  // The news list holds only its built-in item, so no refused request added news.
  EXPECT_EQ(features->news.adminNews().size(), 1u);  // only the built-in one
  EXPECT_EQ(log, "");
}

TEST_F(AdminPanelTest, AnnouncementsReachNewsAndPlayersAsAsked) {
  begin();
  User& one = addUser("one");
  User& two = addUser("two");
  Session& first = addSession(one.id);
  Session& second = addSession(two.id);
  // A session without a user gets no popup, so sent counts only two.
  addSession();  // not logged in: no popup

  // Both flags default to true.
  HttpReply reply = call("POST", "/api/announce", R"({"title":" Cup ","message":" Final tonight \n"})");
  ASSERT_EQ(reply.status, 200);
  // newsId 2 follows the built-in item. Title and message are trimmed, both in the news and in the
  // popup.
  EXPECT_EQ(reply.body, R"({"newsId":2,"sent":2,"later":0})");
  // popupsOf reads what the session's output holds, so each later read sees only popups sent since
  // the last one.
  EXPECT_EQ(popupsOf(first), std::vector<std::string>{R"({"title":"Cup","message":"Final tonight"})"});
  EXPECT_EQ(popupsOf(second).size(), 1u);
  // Item 0 is the newest news.
  const Json& newest = features->news.adminNews().items[0];
  EXPECT_EQ(newest.get("title").asString(""), "Cup");
  EXPECT_EQ(newest.get("text").asString(""), "Final tonight");
  EXPECT_NE(log.find("[INFO] admin panel: news 2: Final tonight\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] admin panel: popup to 2 players (0 after their match): Final tonight\n"),
            std::string::npos)
      << log;

  // News only: no popup, no popup line.
  log.clear();
  reply = call("POST", "/api/announce", R"({"message":"quiet","popup":false})");
  // News only: sent stays 0 and no popup line is logged.
  EXPECT_EQ(reply.body, R"({"newsId":3,"sent":0,"later":0})");
  EXPECT_TRUE(popupsOf(first).empty());
  EXPECT_EQ(log.find("popup to"), std::string::npos) << log;

  // Popup only: no news item.
  reply = call("POST", "/api/announce", R"({"message":"loud","news":false})");
  // With news off the reply has no newsId, and the news count stays 3.
  EXPECT_EQ(reply.body, R"({"sent":2,"later":0})");
  EXPECT_EQ(popupsOf(second), std::vector<std::string>{R"({"title":"","message":"loud"})"});
  EXPECT_EQ(features->news.adminNews().size(), 3u);

  // A popup to nobody.
  first.closing = second.closing = true;
  log.clear();
  reply = call("POST", "/api/announce", R"({"message":"empty room","news":false})");
  EXPECT_EQ(reply.body, R"({"sent":0,"later":0})");
  EXPECT_NE(log.find("popup to 0 players (0 after their match): empty room"), std::string::npos) << log;
}

TEST_F(AdminPanelTest, APlayerInAMatchGetsThePopupsAfterItInOrderOnce) {
  begin();
  User& playing = addUser("playing");
  User& idle = addUser("idle");
  User& leaver = addUser("leaver");
  Session& p = addSession(playing.id);
  Session& i = addSession(idle.id);
  Session& l = addSession(leaver.id);
  // Playing and leaver hold seats in a running match; idle does not.
  PvpMatch& game = match({playing.id, leaver.id});

  // Idle gets the popup now, and the two seated players have it queued.
  EXPECT_EQ(call("POST", "/api/announce", R"({"message":"first","news":false})").body, R"({"sent":1,"later":2})");
  EXPECT_EQ(call("POST", "/api/announce", R"({"title":"T","message":"second"})").body,
            R"({"newsId":2,"sent":1,"later":2})");
  // The logged count covers all three players, with two of them waiting.
  EXPECT_NE(log.find("popup to 3 players (2 after their match): first"), std::string::npos) << log;
  EXPECT_EQ(popupsOf(i).size(), 2u);
  EXPECT_TRUE(popupsOf(p).empty());

  // Still playing: they wait. The leaver's connection closes meanwhile.
  tick();
  EXPECT_TRUE(popupsOf(p).empty());
  capturedLog([&] { server->disconnect(l, "test"); });
  // The match has ended and leaver's session is gone, so the next tick sends playing's queue in
  // the order it was sent.
  game.stage = MatchStage::Ended;
  tick();
  EXPECT_EQ(popupsOf(p),
            (std::vector<std::string>{R"({"title":"","message":"first"})", R"({"title":"T","message":"second"})"}));
  // The tick leaves no queue behind, not even leaver's.
  EXPECT_TRUE(panel->popups.empty());  // the leaver's were dropped
  tick();
  // The queue was cleared when it was delivered.
  EXPECT_TRUE(popupsOf(p).empty());  // once

  // A banned or deleted account loses its waiting popups at once.
  match({idle.id});
  call("POST", "/api/announce", R"({"message":"third","news":false})");
  ASSERT_EQ(panel->popups.count(idle.id), 1u);
  // dropPopups removes the queue at once, without a tick.
  panel->dropPopups(idle.id);
  EXPECT_TRUE(panel->popups.empty());
}

// The HTTP side never listens here, yet the tick still delivers a queued popup.
TEST_F(AdminPanelTest, WithTheHttpSideOffPopupsAreStillDelivered) {
  begin();
  EXPECT_FALSE(panel->http.listening());
  User& u = addUser("waiting");
  Session& s = addSession(u.id);
  panel->popups[u.id].push_back(Json(Json::Object));
  tick();
  EXPECT_EQ(popupsOf(s).size(), 1u);
}

// The panel registers one poll source, and destroying it removes that source. A popup is queued
// first, so a tick reaching the gone panel would have work to do.
TEST_F(AdminPanelTest, AGonePanelIsNeverCalled) {
  begin();
  ASSERT_EQ(server->pollSources.size(), 1u);
  panel->popups[addUser("someone").id].push_back(Json(Json::Object));
  panel.reset();
  EXPECT_TRUE(server->pollSources.empty());
  tick();  // its tick hook is still in the list, and harmless
}

// The news list lives in database.meta["news"], and its ids may be strings or numbers.
TEST_F(AdminPanelTest, NewsIsListedAndRemovedById) {
  begin();
  ASSERT_TRUE(
      Json::parse(R"([{"id":"9","title":"a"},{"id":7,"title":"b"},{"id":"1","title":"c"}])", database.meta["news"]));
  const HttpReply list = call("GET", "/api/news");
  EXPECT_EQ(list.status, 200);
  // The listing keeps the stored order and each id's type.
  EXPECT_EQ(list.body, R"({"items":[{"id":"9","title":"a"},{"id":7,"title":"b"},{"id":"1","title":"c"}]})");

  // A numeric remove matches the numeric id 7, and a string remove matches the string id "9".
  HttpReply reply = call("POST", "/api/news", R"({"remove":7})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"items":[{"id":"9","title":"a"},{"id":"1","title":"c"}]})");
  EXPECT_NE(log.find("[INFO] admin panel: news 7 deleted"), std::string::npos) << log;
  reply = call("POST", "/api/news", R"({"remove":"9"})");
  EXPECT_EQ(reply.body, R"({"items":[{"id":"1","title":"c"}]})");

  // 7 is already gone, "01" does not match "1", and a missing or boolean remove matches nothing.
  // Each gets 404.
  for (const char* body : {R"({"remove":7})", R"({"remove":"01"})", R"({})", R"({"remove":true})"}) {
    reply = call("POST", "/api/news", body);
    EXPECT_EQ(reply.status, 404) << body;
    EXPECT_EQ(reply.body, R"({"error":"no such news"})") << body;
  }
}

TEST_F(AdminPanelTest, TeamRequestsPickTheirOperationAndAnswerTheFreshList) {
  begin();
  User& captain = addUser("leader");
  User& other = addUser("follower");
  Json& team = teams::addTeam(database);
  const int64_t id = team.get("id").asInt(0);
  // The team's JSON is replaced with a name, a type and two members, a captain and a member.
  ASSERT_TRUE(Json::parse(R"({"id":)" + std::to_string(id) + R"(,"name":"Reds","type":"public","members":[{"id":)" +
                              std::to_string(captain.id) + R"(,"role":"captain"},{"id":)" + std::to_string(other.id) +
                              R"(,"role":"member"}]})",
                          team));
  const std::string key = std::to_string(id);
  // The reply body equals the compact dump of its own parse.
  EXPECT_EQ(call("GET", "/api/teams").body, json(call("GET", "/api/teams")).dump());
  EXPECT_EQ(json(call("GET", "/api/teams")).get("teams").size(), 1u);

  // "edit" wins over "member"; success answers the list after the change.
  HttpReply reply = call("POST", "/api/teams",
                         R"({"edit":)" + key + R"(,"set":{"name":"Blues"},"member":1,"team":1,"action":"remove"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply).get("teams").items[0].get("name").asString(""), "Blues");
  EXPECT_EQ(json(reply).get("teams").items[0].get("members").size(), 2u);

  // The assistant action changes the second member's role.
  reply = call("POST", "/api/teams",
               R"({"team":)" + key + R"(,"member":)" + std::to_string(other.id) + R"(,"action":"assistant"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply).get("teams").items[0].get("members").items[1].get("role").asString(""), "assistant");

  // An edit without set counts as bad JSON. An unknown field, an unknown action and an empty body
  // each get their own 400 message.
  const struct {
    std::string body;
    std::string error;
  } refusals[] = {
      {R"({"edit":)" + key + "}", "bad JSON"},
      {R"({"edit":)" + key + R"(,"set":{"icon":1}})", "Bilinmeyen alan: icon"},
      {R"({"team":)" + key + R"(,"member":)" + std::to_string(captain.id) + R"(,"action":"x"})", "Bilinmeyen işlem: x"},
      {"{}", "Takım yok."},  // none of the members: the deletion of team 0
  };
  for (const auto& r : refusals) {
    reply = call("POST", "/api/teams", r.body);
    EXPECT_EQ(reply.status, 400) << r.body;
    EXPECT_EQ(json(reply).get("error").asString(""), r.error) << r.body;
  }
  // After delete the list is empty, and the reply also carries memberMax 50.
  reply = call("POST", "/api/teams", R"({"delete":)" + key + "}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"teams":[],"memberMax":50})");
}

}  // namespace
