// SettingsReply (see settings_reply.h).
#include "server/settings_reply.h"

#include "server/server.h"
#include "settings/settings.h"

SettingsReply::SettingsReply(std::function<Json()> build) : build_(std::move(build)) {}

const std::vector<uint8_t>& SettingsReply::text(const Settings* settings) {
  const uint64_t revision = settings != nullptr ? settings->revision : 0;
  // Rebuilt when nothing was built yet, or when the settings object or its revision differs from
  // the last build; null settings count as revision 0.
  if (!built_ || builtFrom_ != settings || builtRevision_ != revision) {
    const std::string dumped = build_().dump();
    text_.assign(dumped.begin(), dumped.end());
    built_ = true;
    builtFrom_ = settings;
    builtRevision_ = revision;
    ++builds_;
  }
  return text_;
}

// Uses the server's current settings, so a reload since the last send gets a freshly built text.
void SettingsReply::send(Server& server, Session& session, int32_t command) {
  server.send(session, command, kTypeJson, text(server.settings));
}
