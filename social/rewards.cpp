// Rewards and account actions (see rewards.h): joining the server and the
// accounts, and the command handlers, each of which reads the clock once and
// sends what the operation of its command answers.
#include "social/rewards.h"

#include "accounts/accounts.h"
#include "accounts/user.h"
#include "social/reply_text.h"

#include <utility>

namespace social {

namespace {

// A command of a logged-in player: the operation's reply under the request's
// number, or the login guard's answer.
using UserCommand = std::function<Json(Session&, User&, const Json& request)>;

// Wraps an operation so that it runs only for a logged-in player and its reply is sent under the
// request's own command number.
CommandHandler withUser(Accounts& accounts, UserCommand command) {
  // The handler holds its own moved copy of the operation and refers to the accounts object
  // without copying it.
  return [&accounts, command = std::move(command)](Server& server, Session& session, const Message& message) {
    User* user = accounts.requireUser(session, message);
    // Without a user the handler returns at once, so the operation never runs and this handler
    // sends nothing itself.
    if (user == nullptr) return;
    server.sendJson(session, message.command, command(session, *user, message.object()));
  };
}

// A refusal that needs no login.
CommandHandler refusing(const char* text) {
  // Answers without a login and without touching any account.
  return [text](Server& server, Session& session, const Message& message) {
    server.sendJson(session, message.command, replyError(text));
  };
}

}  // namespace

Rewards::Rewards(Server& server, Accounts& accounts, Missions& missions, Links links)
    : server_(server), accounts_(accounts), missions_(missions), links_(std::move(links)) {
  // Every handler registered here captures this, so it calls into this object whenever the server
  // runs it.
  registerRewardHandlers();
  // On account removal only the user id is used; the second argument is ignored.
  accounts_.userRemovedHooks.push_back([this](const User& user, int64_t) { forgetUser(user.id); });
}

void Rewards::registerRewardHandlers() {
  Accounts& accounts = accounts_;
  // Puts the login guard around each operation below, so no operation needs its own user check.
  const auto user = [&accounts](UserCommand command) { return withUser(accounts, std::move(command)); };
  // Registered with a feature name, so it belongs to the "wheel" feature.
  server_.addCommand(6023, {.feature = "wheel"},
                     user([this](Session&, User& u, const Json&) { return replyOk(wheelStatusJson(u)); }));
  // The clock is read once per call and passed down, so every check and change in the operation
  // uses the same time.
  server_.addCommand(6024, {.feature = "wheel"}, user([this](Session& s, User& u, const Json& request) {
                       return wheelSpin(u, request, sessionLabel(s), nowSeconds());
                     }));
  server_.addCommand(6021, {.feature = "timedBag"},
                     user([this](Session&, User& u, const Json&) { return bagStatus(u, nowSeconds()); }));
  server_.addCommand(6022, {.feature = "timedBag"}, user([this](Session& s, User& u, const Json&) {
                       return openBag(u, sessionLabel(s), nowSeconds());
                     }));
  server_.addCommand(7516, {}, refusing("not available"));
  server_.addCommand(7644, {}, user([this](Session&, User& u, const Json& request) {
                       return rewardedVideo(u, request, nowSeconds());
                     }));
  server_.addCommand(6017, {}, user([this](Session&, User& u, const Json&) { return socialActions(u); }));
  server_.addCommand(5615, {}, user([this](Session&, User& u, const Json& request) { return actionGold(u, request); }));
  // 5614 is shared with matchmaking: the wiring puts this side behind
  // "promotion" and enters the number itself.
  promoCodeCommand = user(
      [this](Session& s, User& u, const Json& request) { return promoCode(u, request, speaksTurkish(s.language)); });
  server_.addCommand(5604, {.secret = true},
                     user([this](Session& s, User& u, const Json& request) { return changePassword(s, u, request); }));
  server_.addCommand(6025, {},
                     user([this](Session& s, User& u, const Json& request) { return changeUsername(s, u, request); }));
  server_.addCommand(6015, {}, user([this](Session&, User& u, const Json&) { return connectGold(u); }));
  // No login guard and no reply: logout works on the session alone.
  server_.addCommand(103, {}, [this](Server&, Session& session, const Message&) { logout(session); });
  server_.addCommand(6105, {}, refusing("purchases are not available"));
  server_.addCommand(6120, {}, refusing("purchases are not available"));
  // No login guard: the record is built from the request's ids alone, for any pair of players.
  server_.addCommand(7117, {}, [this](Server& server, Session& session, const Message& message) {
    server.sendJson(session, message.command, versusRecord(message.object()));
  });
  // The menu ball takes milliseconds, not seconds, because its minimum interval between bounces is
  // set in milliseconds.
  server_.addCommand(7700, {.feature = "menuBall"},
                     user([this](Session&, User& u, const Json&) { return menuBall(u, nowMillis()); }));
  server_.addCommand(7710, {.feature = "news"}, user([this](Session& s, User& u, const Json& request) {
                       return useInbox(u, request, sessionLabel(s), nowSeconds());
                     }));
}

// The menu-ball map is the only per-account memory held here; erasing an id that was never stored
// changes nothing.
void Rewards::forgetUser(int64_t userId) { menuBallLastBounce_.erase(userId); }

}  // namespace social
