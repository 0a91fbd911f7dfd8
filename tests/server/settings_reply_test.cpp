// SettingsReply: the text is built once per settings object and revision, and
// sent as a JSON message.
#include "server/settings_reply.h"

#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

namespace {

// Each step checks the text and the build count together. The count rises only when the settings
// pointer or its revision differs from the last build, and the nullptr case counts as one more
// such key.
TEST(SettingsReply, BuiltOncePerSettingsAndRevision) {
  Settings settings;
  Settings other;
  int value = 0;
  // The builder reads value by reference, so the text shows at which step the last build ran.
  SettingsReply reply([&] { return Json(int64_t{value}); });
  const struct {
    const char* step;
    const Settings* settings;
    bool reload;
    std::string text;
    uint64_t builds;
  } steps[] = {
      {"first request", &settings, false, "1", 1},       {"again: from what was built", &settings, false, "1", 1},
      {"reloaded: built anew", &settings, true, "3", 2}, {"again", &settings, false, "3", 2},
      {"other settings", &other, false, "5", 3},         {"no settings", nullptr, false, "6", 4},
      {"no settings again", nullptr, false, "6", 4},
  };
  for (const auto& step : steps) {
    if (step.reload) ++settings.revision;
    // value counts the steps, so "3" means the build happened at step three and "1" reused step
    // one's.
    ++value;  // what a rebuild would see
    const std::vector<uint8_t>& text = reply.text(step.settings);
    EXPECT_EQ(std::string(text.begin(), text.end()), step.text) << step.step;
    EXPECT_EQ(reply.builds(), step.builds) << step.step;
  }
}

TEST(SettingsReply, SentAsJsonUnderTheCommand) {
  Settings settings;
  Server server(&settings);
  auto* session = new Session();
  session->id = server.nextSessionId++;
  session->socket = 1 << 20;  // never written to: the output is only looked at
  server.addSession(session);
  SettingsReply reply([] { return replyOk(Json("x")); });
  reply.send(server, *session, 150);
  Session expected;
  expected.socket = 1 << 20;
  // The expected bytes come from sendJson on a separate session, so only the output bytes are
  // compared.
  server.sendJson(expected, 150, replyOk(Json("x")));
  EXPECT_EQ(session->output, expected.output);
  // Cleared so the made-up socket number is not handled as an open one when the server goes away.
  session->socket = kNoSocket;
}

}  // namespace
