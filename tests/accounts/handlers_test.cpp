// The handler registration: the account table and tick hooks, the feature
// gates, the version gate and the shared command 5614.
#include "accounts/handlers.h"
#include "accounts/upkeep.h"
#include "tests/accounts/server_fixture.h"

#include <set>

namespace {

// The exact text a gated command sends back while its switch is off. It is compared as a dumped
// string, so key order matters.
constexpr const char* kOff = R"({"status":"error","error":"off"})";

// Each test starts a server, installs named handlers, then wraps them with gate, requireVersion or
// commandDispatcher5614 before calling them.
class Handlers : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  // A handler that answers ok with its name.
  CommandHandler named(const std::string& name) {
    // The name is captured by value, so the handler does not depend on the argument's lifetime. It
    // replies on whatever command it was called with.
    return
        [name](Server& s, Session& session, const Message& m) { s.sendJson(session, m.command, replyOk(Json(name))); };
  }
  // The dumped text that named(name) sends, for comparing with onlyReply.
  std::string ok(const std::string& name) { return replyOk(Json(name)).dump(); }
  Json& features() { return settings.config["game"]["features"]; }
};

// Checks only that each expected command is registered; other commands may be present too.
TEST_F(Handlers, AccountCommandsAndTheFirstTickHooks) {
  registerHandlers(*server);
  std::set<int32_t> commands;
  for (const auto& [command, handler] : server->handlers) commands.insert(command);
  const std::set<int32_t> expected = {5,    106,  201,  101,  100,  104,  6014, 150, 6100,
                                      7000, 5601, 7643, 5000, 6107, 6016, 5613, 7109};
  for (const int32_t command : expected) EXPECT_TRUE(commands.count(command)) << command;
  // Comparing the first two hooks by function pointer checks their order: the settings hook runs
  // before the inactive-account deletion.
  ASSERT_GE(server->tickHooks.size(), 2u);
  using Hook = void (*)(Server&);
  // target<Hook>() yields null when the std::function holds anything but a plain function pointer.
  // This ASSERT stops the test before that pointer is dereferenced.
  ASSERT_NE(server->tickHooks[0].target<Hook>(), nullptr);
  EXPECT_EQ(*server->tickHooks[0].target<Hook>(), &settingsChangedHook);
  ASSERT_NE(server->tickHooks[1].target<Hook>(), nullptr);
  EXPECT_EQ(*server->tickHooks[1].target<Hook>(), &deleteInactiveAccounts);
}

TEST_F(Handlers, BuiltInSwitchesTurnSkillsAndTargetFiveOff) {
  server->handlers[7510] = named("skills");
  server->handlers[7201] = named("takeFive");
  gate(*server, "skills", {7510, 7511});
  gate(*server, "takeFive", {7201});
  // gate wraps only commands that already have a handler. It adds none for 7511.
  EXPECT_EQ(server->handlers.count(7511), 0u);  // nothing registered: skipped
  Session& s = addSession();                    // no login needed to be refused
  call(s, 7510);
  EXPECT_EQ(onlyReply(s, 7510), kOff);
  call(s, 7201);
  EXPECT_EQ(onlyReply(s, 7201), kOff);
  EXPECT_FALSE(s.closing);
}

TEST_F(Handlers, TheSwitchIsReadAtEveryCommand) {
  server->handlers[151] = named("store");
  gate(*server, "store", {151});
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
  features().erase("store");
  call(s, 151);
  EXPECT_EQ(onlyReply(s, 151), ok("store"));
}

// A payload that is an object with a "code" member, even a null one, goes to the first handler,
// which is still behind the promotion gate. Anything else, including non-JSON, an array or an
// empty text, goes to matchmaking whatever the switch says.
TEST_F(Handlers, SharedCommandGoesByItsCodeMember) {
  server->handlers[5614] = named("promo");
  gate(*server, "promotion", {5614});
  // The gated handler is copied before the slot is overwritten, so the dispatcher wraps the gate
  // rather than the bare handler.
  const CommandHandler promo = server->handlers[5614];
  server->handlers[5614] = commandDispatcher5614(promo, named("matchmaking"));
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
  server->handlers[5614] = commandDispatcher5614(CommandHandler(), named("matchmaking"));
  // An empty CommandHandler on the chosen side means no reply at all, not an error reply.
  call(s, 5614, R"({"code":"ABC"})");
  EXPECT_TRUE(replies(s).empty());
}

TEST_F(Handlers, VersionGateRefusesOldClientsWithThePopup) {
  server->handlers[300] = named("search");
  // As with gate, commands without a handler (9101) are skipped.
  requireVersion(*server, {300, 9101});
  EXPECT_EQ(server->handlers.count(9101), 0u);
  // A minimum of "", "32.0" or "7" serves every client. A client "abc" is refused under "1.10",
  // but an empty client version is served.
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
    // Each case uses a fresh session so earlier replies are not counted.
    Session& s = addSession();
    s.version = c.client;
    call(s, 300);
    const std::vector<Reply> all = replies(s);
    ASSERT_EQ(all.size(), 1u) << c.minimum << " " << c.client;
    if (c.served) {
      EXPECT_EQ(all[0].command, 300);
    } else {
      // A refused client gets the 6005 popup in place of the command's reply.
      EXPECT_EQ(all[0].command, 6005) << c.minimum << " " << c.client;
      EXPECT_FALSE(s.closing);
    }
  }
}

// The version check runs before the feature switch. An old client gets the popup even though the
// feature is off, and an up-to-date one then gets the off reply.
TEST_F(Handlers, TheVersionGateIsOutsideTheFeatureGate) {
  server->handlers[5530] = named("friend room");
  gate(*server, "social", {5530});
  requireVersion(*server, {5530});
  features()["social"] = false;
  server->minimumVersion = "2.0";
  Session& old = addSession();
  old.version = "1.9";
  old.language = "TR";
  call(old, 5530);
  const std::vector<Reply> all = replies(old);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].command, 6005);
  // The popup text follows the session language "TR".
  EXPECT_EQ(all[0].json().get("title").asString(""), "Oyunu yeniden başlat");
  Session& current = addSession();
  current.version = "2.0";
  call(current, 5530);
  EXPECT_EQ(onlyReply(current, 5530), kOff);
}

}  // namespace
