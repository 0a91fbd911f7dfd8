// The league search (see search.h). Searches cannot be queued yet, so there
// is never one to cancel, and robots are not made yet, so none is found.
#include "matchmaking/search.h"

#include "accounts/accounts.h"
#include "accounts/user.h"

namespace matchmaking {

Search::Search(Server& server, Accounts& accounts) {
  server.addCommand(300, {.versionGated = true}, {});
  accounts.lobbyHooks.push_back([this](Session& session, int64_t) { cancelSearches(session.userId); });
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { cancelSearches(user.id); });
}

void Search::cancelSearches(int64_t) {}

const Json* Search::findRobotProfile(int64_t) const { return nullptr; }

}  // namespace matchmaking
