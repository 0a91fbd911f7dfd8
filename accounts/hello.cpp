// The hello (command 5). Every text is cut to kMaxClientTextBytes and freed
// of control bytes before it reaches the session: from there it goes into
// the account record, log lines and logins.tsv. The operating system is
// kept only when it is one of the four the game knows, exactly as written.
#include "accounts/hello.h"

#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "server/server.h"

namespace {

std::string knownOs(const std::string& os) {
  for (const char* known : {"ANDROID", "IOS", "PC", "WINDOWS"}) {
    if (os == known) return os;
  }
  return "";
}

}  // namespace

void handleHello(Accounts& accounts, Session& session, const Message& message) {
  Json hello;
  if (!message.json(hello)) return;
  session.device = clientText(hello.get("device").asString(""));
  session.os = knownOs(hello.get("os").asString(""));
  session.version = clientText(hello.get("version").asString(""));
  session.installId = clientText(hello.get("installId").asString(""));
  const std::string language = clientText(hello.get("language").asString(""));
  if (!language.empty()) session.language = language;

  if (session.userId == 0) return;
  User* user = accounts.database.findUser(session.userId);
  if (user == nullptr) return;
  user->device = session.device;
  user->language = session.language;
  user->version = session.version;
  accounts.database.markDirty(*user);
}
