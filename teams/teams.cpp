// Teams (see teams.h): joining the server and the accounts.
#include "teams/teams.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "server/server.h"
#include "teams/league.h"

#include <algorithm>

namespace teams {

Teams::Teams(Server& server, Accounts& accounts, social::Rewards& rewards)
    : chat(server, accounts), server_(server), accounts_(accounts), database_(accounts.database), rewards_(rewards) {
  using ChatHandler = void (TeamChat::*)(Server&, Session&, const Message&);
  const auto chatCommand = [this](ChatHandler handler) {
    return
        [this, handler](Server& s, Session& session, const Message& message) { (chat.*handler)(s, session, message); };
  };
  // A team command of a logged-in player: its payload as an object (anything
  // else as an empty one), the clock read once, the reply under the
  // request's number.
  using Operation = Json (Teams::*)(const Session&, User&, const Json&, int64_t);
  const auto teamCommand = [this](Operation operation) {
    return [this, operation](Server& s, Session& session, const Message& message) {
      User* user = accounts_.requireUser(session, message);
      if (user == nullptr) return;
      s.sendJson(session, message.command, (this->*operation)(session, *user, message.object(), nowMillis()));
    };
  };
  // In this order: the team commands, then the chat commands, which a
  // team-chat connection may send too.
  for (const int32_t command : {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009}) {
    CommandHandler handler;
    if (command == 8001) handler = teamCommand(&Teams::membership);
    if (command == 8002) handler = teamCommand(&Teams::createOrEdit);
    if (command == 8003) handler = teamCommand(&Teams::page);
    if (command == 8004) handler = teamCommand(&Teams::search);
    if (command == 8005) handler = chatCommand(&TeamChat::handlePostMessage);
    if (command == 8006) handler = teamCommand(&Teams::collectReward);
    if (command == 8007) handler = teamCommand(&Teams::teamCall);
    if (command == 8008) handler = teamCommand(&Teams::season);
    if (command == 8009) handler = teamCommand(&Teams::lists);
    // The page, the search, the season and the lists read many teams.
    const bool reads = command == 8003 || command == 8004 || command == 8008 || command == 8009;
    server_.addCommand(command, {.feature = "team", .weight = reads ? 4 : 2}, handler);
  }
  const struct {
    int32_t command;
    ChatHandler handler;
    int weight;  // a send reaches every member online; the history is a long reply
  } chatCommands[] = {
      {1001, &TeamChat::handleChatPoll, 1},
      {1002, &TeamChat::handleChatSend, 2},
      {1005, &TeamChat::handleChatHistory, 4},
      {1006, &TeamChat::handleChatSince, 2},
  };
  for (const auto& entry : chatCommands)
    server_.addCommand(entry.command, {.feature = "team", .teamChat = true, .weight = entry.weight},
                       chatCommand(entry.handler));
  server_.disconnectHooks.push_back([this](Server&, Session& session, int64_t) { chat.forgetSession(session); });
  // The weekly close: started by the tick, which pays its first slice;
  // the rest is paid by the timer, a slice and then a save, each in a pass
  // of its own.
  closeTimer_ = server_.addTimer([this](Server&, int64_t nowUs) { return payCloseSlice(nowUs); });
  orderTimer_ = server_.addTimer([this](Server&, int64_t nowUs) { return orderSlice(nowUs); });
  server_.tickHooks.push_back([this](Server&, int64_t nowMs) { closeWeek(nowMs / 1000); });
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t nowMs) { removeUser(user, nowMs); });
  accounts.views.teamBadge = [this](int64_t userId) { return badge(userId); };
  accounts.attachChatSession = [this](Session& session, const Json& payload) { attachChatSession(session, payload); };
  // The indexes of the store, built from the stored teams now, at the
  // start, rather than by the first command that reads them; so are the
  // first orders of a store that holds teams (the first orders of a run
  // are taken whole, every later walk in slices).
  find(database_, 0);
  findMember(database_, 0);
  invitingTeams(database_, 0);
  if (!all(database_).members.empty()) cachedOrder(false, nowMillis());
}

void Teams::closeWeek(int64_t nowSec) {
  if (closeStart_.running() || server_.timerDue(closeTimer_) != 0) return;  // its timer drives it
  const int64_t startUs = steadyMicros();
  if (!closeStart_.begin(database_, nowSec) && !database_.meta.has("teamWeekClose")) return;
  // The rest of this pass's share: the time begin took counts in it.
  payCloseSlice(startUs, std::max<int64_t>(kCloseSliceUs - (steadyMicros() - startUs), 0));
  server_.wakeAt(closeTimer_, steadyMicros());
}

void Teams::settleCloseStart() {
  if (!closeStart_.running()) return;
  closeStart_.slice(database_, *server_.settings, INT64_MAX);
}

int64_t Teams::payCloseSlice(int64_t nowUs, int64_t budgetUs) {
  // A slice marks every account it pays.
  if (closeSaveDue_)
    return database_.saveJobSlice(closeStart_.running() || database_.meta.has("teamWeekClose"), closeSaveDue_, nowUs);
  if (closeStart_.running()) {
    // Nothing is in force before its last slice; the parts of the payouts
    // that a slice writes are saved in the next pass, so that no save
    // writes them all.
    closeStart_.slice(database_, *server_.settings, budgetUs);
    closeSaveDue_ = true;
    return nowUs;
  }
  if (payWeekClose(database_, closeCursor_, kCloseSliceAccounts, budgetUs) && !database_.metaDirty) return 0;
  closeSaveDue_ = true;
  return nowUs;
}

void Teams::joinChat(Session& session, const Message& message) { chat.joinChat(session, message); }

}  // namespace teams
