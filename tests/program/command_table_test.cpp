// The command table as the program fills it: the account commands and tick
// hooks, the feature gates and the version gate of the commands' metadata,
// the declared gates of commands not built yet, and the shared command 5614.
#include "foundation/clock.h"
#include "tests/client/server_fixture.h"

#include <set>

namespace {

// The whole reply a feature gate sends when its switch is off; tests compare it as a dumped string
// with onlyReply.
constexpr const char* kOff = R"({"status":"error","error":"off"})";

// Starting the server in SetUp fills server->handlers the way the program does, so each test sees
// the real table before it adds its own commands.
class Handlers : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  // A handler that answers ok with its name.
  CommandHandler named(const std::string& name) {
    // The lambda captures name by value, so the handler outlives the argument; it answers on the
    // request's own command.
    return
        [name](Server& s, Session& session, const Message& m) { s.sendJson(session, m.command, replyOk(Json(name))); };
  }
  // The dump of the exact reply named() sends, so an expected reply can be compared as a string.
  std::string ok(const std::string& name) { return replyOk(Json(name)).dump(); }
  // A reference into the live settings, so a test flips a switch without restarting the server.
  Json& features() { return settings.config["game"]["features"]; }
};

TEST_F(Handlers, AccountCommandsAndTheFirstTickHooks) {
  std::set<int32_t> commands;
  // Only entries that carry a handler count; commands declared with their gates but not built yet
  // are in the table without one.
  for (const auto& [command, entry] : server->handlers)
    if (entry.handler) commands.insert(command);
  const std::set<int32_t> expected = {5,    106,  201,  101,  100,  104,  6014, 150, 6100,
                                      7000, 5601, 7643, 5000, 6107, 6016, 5613, 7109};
  // Each expected command must be present; the table may hold more than these.
  for (const int32_t command : expected) EXPECT_TRUE(commands.count(command)) << command;
  // The accounts' tick hook comes first (the settings-change reconnect, then
  // the clean-up): a fresh server with the accounts alone has it as its only
  // one, and the program's has it in front of every feature's.
  Server alone(&settings);
  // Registering the accounts on a bare Server shows they add exactly one tick hook.
  Accounts first(alone, database);
  ASSERT_EQ(alone.tickHooks.size(), 1u);
  ASSERT_GE(server->tickHooks.size(), 1u);
  User& user = addUser("reconnecting");
  Session& older = addSession(user.id);
  // A session whose generation differs from the server's is the one the reconnect step marks;
  // calling hook 0 directly with the current time proves it comes first.
  older.settingsGeneration = 77;  // another generation: asked to reconnect
  server->tickHooks[0](*server, nowMillis());
  EXPECT_TRUE(older.closing);
}

TEST_F(Handlers, BuiltInSwitchesTurnSkillsAndTargetFiveOff) {
  // The test sets no switch for skills or takeFive, yet both are refused: their built-in switches
  // are off.
  server->addCommand(7510, {.feature = "skills"}, named("skills"));
  server->addCommand(7201, {.feature = "takeFive"}, named("takeFive"));
  Session& s = addSession();  // no login needed to be refused
  call(s, 7510);
  EXPECT_EQ(onlyReply(s, 7510), kOff);
  call(s, 7201);
  EXPECT_EQ(onlyReply(s, 7201), kOff);
  // A refused command is answered, not punished: the session stays open.
  EXPECT_FALSE(s.closing);
}

// The gates of commands whose features are not built yet are declared with
// them: a handler registered later under the same metadata is gated.
TEST_F(Handlers, DeclaredCommandsCarryTheirGates) {
  const struct {
    int32_t command;
    const char* feature;
    bool versionGated, secret, teamChat;
  } cases[] = {
      {6021, "timedBag", false, false, false},     {7510, "skills", false, false, false},
      {7519, "skills", false, false, false},       {8001, "team", false, false, false},
      {1001, "team", false, false, true},          {7203, "missions", false, false, false},
      {7205, "missions", false, false, false},     {7515, nullptr, false, false, false},
      {7116, "social", false, false, false},       {7121, "social", false, false, false},
      {5801, "social", false, false, false},       {5530, "social", true, false, false},
      {5808, "social", true, false, false},        {6023, "wheel", false, false, false},
      {5703, "news", false, false, false},         {7710, "news", false, false, false},
      {6010, "specialRooms", false, false, false}, {151, "store", false, false, false},
      {7517, "store", false, false, false},        {7300, "event", false, false, false},
      {7700, "menuBall", false, false, false},     {7201, "takeFive", false, false, false},
      {400, "takeFive", false, false, false},      {300, nullptr, true, false, false},
      {9101, nullptr, true, true, false},          {9102, nullptr, true, true, false},
      {9104, nullptr, false, true, false},         {5604, nullptr, false, true, false},
      {100, nullptr, false, true, true},           {101, nullptr, false, true, false},
      {203, nullptr, false, false, true},
  };
  for (const auto& c : cases) {
    // findCommand returns declared entries even when no handler is registered yet.
    const Command* entry = server->findCommand(c.command);
    ASSERT_NE(entry, nullptr) << c.command;
    // A null feature and an empty one compare equal here, so nullptr in the cases means no feature
    // gate.
    EXPECT_EQ(std::string(entry->info.feature ? entry->info.feature : ""), std::string(c.feature ? c.feature : ""))
        << c.command;
    EXPECT_EQ(entry->info.versionGated, c.versionGated) << c.command;
    EXPECT_EQ(entry->info.secret, c.secret) << c.command;
    EXPECT_EQ(entry->info.teamChat, c.teamChat) << c.command;
  }
}

TEST_F(Handlers, TheSwitchIsReadAtEveryCommand) {
  server->addCommand(151, {.feature = "store"}, named("store"));
  Session& s = addSession();
  const struct {
    Json value;
    bool on;
  } cases[] = {{Json(false), false}, {Json(0), false}, {Json(true), true},       {Json("false"), true},
               {Json(), true},       {Json(1), true},  {Json(Json::Array), true}};
  for (const auto& c : cases) {
    features()["store"] = c.value;
    call(s, 151);
    EXPECT_EQ(onlyReply(s, 151), c.on ? ok("store") : kOff) << c.value.dump();
  }
  // With the key removed the command is served: a missing switch means on.
  features().erase("store");
  call(s, 151);
  EXPECT_EQ(onlyReply(s, 151), ok("store"));
}

TEST_F(Handlers, SharedCommandGoesByItsCodeMember) {
  // gated wraps the promo handler in the promotion switch; the dispatcher picks a side by whether
  // the payload is a JSON object with a code member, even a null one.
  const CommandHandler promo = server->gated({.feature = "promotion"}, named("promo"));
  server->addCommand(5614, {}, commandDispatcher5614(promo, named("matchmaking")));
  Session& s = addSession();
  const struct {
    const char* payload;
    bool promotionOn;
    std::string reply;
  } cases[] = {
      {R"({"code":"ABC"})", true, ok("promo")},     {R"({"code":null})", true, ok("promo")},
      {R"({"code":"ABC"})", false, kOff},           {R"({"league":3})", false, ok("matchmaking")},
      {R"({"league":3})", true, ok("matchmaking")}, {"not json", true, ok("matchmaking")},
      {R"(["code"])", true, ok("matchmaking")},     {"", true, ok("matchmaking")},
  };
  for (const auto& c : cases) {
    features()["promotion"] = c.promotionOn;
    call(s, 5614, c.payload);
    EXPECT_EQ(onlyReply(s, 5614), c.reply) << c.payload;
  }
  // A side nobody registered leaves its requests unanswered.
  server->addCommand(5614, {}, commandDispatcher5614(CommandHandler(), named("matchmaking")));
  call(s, 5614, R"({"code":"ABC"})");
  EXPECT_TRUE(replies(s).empty());
}

TEST_F(Handlers, VersionGateRefusesOldClientsWithThePopup) {
  server->addCommand(300, {.versionGated = true}, named("search"));
  const struct {
    const char* minimum;
    const char* client;
    bool served;
  } cases[] = {
      {"", "0.1", true},      {"1.10", "1.9", false}, {"1.10", "1.10", true}, {"1.10", "1.11", true},
      {"1.10", "abc", false}, {"1.10", "", true},     {"32.0", "0.1", true},  {"7", "0.1", true},
  };
  for (const auto& c : cases) {
    server->minimumVersion = c.minimum;
    // A fresh session per case keeps earlier replies out of replies(s).
    Session& s = addSession();
    s.version = c.client;
    call(s, 300);
    const std::vector<Reply> all = replies(s);
    ASSERT_EQ(all.size(), 1u) << c.minimum << " " << c.client;
    if (c.served) {
      EXPECT_EQ(all[0].command, 300);
    } else {
      // An old client gets command 6005 in place of the command's reply, and its session stays
      // open.
      EXPECT_EQ(all[0].command, 6005) << c.minimum << " " << c.client;
      EXPECT_FALSE(s.closing);
    }
  }
}

TEST_F(Handlers, TheVersionGateIsOutsideTheFeatureGate) {
  server->addCommand(5530, {.feature = "social", .versionGated = true}, named("friend room"));
  features()["social"] = false;
  server->minimumVersion = "2.0";
  Session& old = addSession();
  old.version = "1.9";
  old.language = "TR";
  // The version gate runs before the feature gate: the old client gets the 6005 popup although
  // social is off.
  call(old, 5530);
  const std::vector<Reply> all = replies(old);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].command, 6005);
  // The popup's title follows the session's language.
  EXPECT_EQ(all[0].json().get("title").asString(""), "Oyunu yeniden başlat");
  Session& current = addSession();
  current.version = "2.0";
  call(current, 5530);
  // A client at the minimum passes the version gate and only then meets the feature gate's
  // refusal.
  EXPECT_EQ(onlyReply(current, 5530), kOff);
}

}  // namespace
