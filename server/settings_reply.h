// A reply that depends on nothing but the settings documents (the store
// description, the client settings, the products on sale): its JSON text is
// built at the first request after each load of the settings, and every
// request until the next load is sent those same bytes. Building such a reply
// costs far more than sending it, and clients that are not logged in may ask
// for some of them.
//
// The rule that keeps it correct: the builder reads the settings only (no
// clock, no user, no other state), so the text can change only when
// `Settings::revision` does. Commands gated by a feature switch keep their
// gate in the command table, before the reply is looked at.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <functional>
#include <vector>

class Server;
struct Session;
struct Settings;

class SettingsReply {
 public:
  // build reads the settings it was given at its construction (through the
  // server, say) and nothing else.
  explicit SettingsReply(std::function<Json()> build);

  // The compact JSON text of the reply for these settings (null for none):
  // built anew when they are other settings or have been reloaded since.
  const std::vector<uint8_t>& text(const Settings* settings);
  // Sends the text for the server's settings as a JSON message under the
  // command.
  void send(Server& server, Session& session, int32_t command);
  // How many times the text was built (for tests).
  uint64_t builds() const { return builds_; }

 private:
  std::function<Json()> build_;
  std::vector<uint8_t> text_;
  bool built_ = false;
  const Settings* builtFrom_ = nullptr;  // the settings object and its revision the text was built from
  uint64_t builtRevision_ = 0;
  uint64_t builds_ = 0;
};
