// The accounts in the running server: the one object through which the
// account store meets the server core and the features above it. It owns the
// login history, the per-address limiters of logins and sign-ups, the hourly
// clean-up of inactive accounts, the clear login password of each session
// (in memory only, for the rename's reply), and the hook lists and views
// through which account code asks the features what only they know. It
// holds the store (`Database`) and the server but owns neither.
//
// What it joins in the core, in its constructor: the account commands (5,
// 106, 201, 101, 100, 104, 6014, 150, 6100, 7000, 5601, 7643, 5000, 6107,
// 6016, 5613, 7109, in this order), a tick hook (limiter upkeep, the
// reconnect after a settings change, the clean-up), a disconnect hook (the
// player's last-seen time), a resume hook (the session's login password),
// the version gate and the address-ban test. The once-a-second save
// (`saveTick`) is added by the program after every other tick hook, so that
// it saves what they changed; the full save at the stop (`saveAll`) follows
// `Server::shutdown`.
//
// Features above the accounts are reached only through what they set here:
// the hooks they join and the views they fill in their constructors. A view
// left empty (its feature not built or not wired) gives the answer for a
// player without that feature's data.
#pragma once

#include "accounts/login_history.h"
#include "accounts/login_passwords.h"
#include "accounts/upkeep.h"
#include "foundation/json.h"
#include "server/attempt_limiter.h"
#include "server/server.h"
#include "server/settings_reply.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Database;
struct User;

class Accounts {
 public:
  // Registers the account commands and hooks with the server.
  Accounts(Server& server, Database& database);
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  Server& server;
  Database& database;
  AttemptLimiter signUpLimiter{20, 3600};  // new accounts per address
  AttemptLimiter loginLimiter{30, 600};    // failed logins per address
  LoginHistory logins;                     // loaded by the program, written by login
  InactiveCleanup cleanup;                 // the hourly walk over the accounts
  LoginPasswords passwords{server};        // each session's clear login password, in memory only

  // Hook lists that features join.
  // Whether the user is in a match, a search or a room right now: a busy
  // player is not asked to reconnect after a settings change. Any true wins.
  std::vector<std::function<bool(int64_t userId)>> userBusyChecks;
  // An account is about to be removed: each feature lets go of it while the
  // record still exists. Run from the last joined to the first, so that the
  // features built on others let go before those they build on.
  std::vector<std::function<void(const User& user, int64_t nowMs)>> userRemovedHooks;
  // Accounts are about to be removed together (the clean-up's, or one): a
  // feature whose letting go walks every account joins this instead, to
  // walk once for them all. Run after the userRemovedHooks of every one of
  // them, while the records still exist.
  std::vector<std::function<void(const std::vector<int64_t>& userIds, int64_t nowMs)>> usersRemovedHooks;
  // A logged-in player entered the lobby (command 201 with the lobby's iid).
  std::vector<std::function<void(Session& session, int64_t nowMs)>> lobbyHooks;

  // What account replies show of the features above the accounts; each is
  // set by the feature object that owns it.
  struct Views {
    std::function<int64_t(const User&)> unreadChatTotal;            // social::Friends; 0
    std::function<int64_t()> newestNewsId;                          // social::News; 0
    std::function<Json(int64_t userId)> teamBadge;                  // teams::Teams; {"hasclan":false}
    std::function<void(const User&, Json& out)> addTakeFiveFields;  // progression::TakeFive; nothing
    std::function<int64_t(const User&)> takeFiveWinsNeeded;         // progression::TakeFive; 0
    std::function<Json()> specialProductList;                       // progression::Store; []
  } views;
  // Ways into features that account commands hand a request on to.
  // The session's user holds a seat of this ticket: put it back (hosting::
  // Matches); false when there is no such seat. Nothing is sent then.
  std::function<bool(Session&, const std::string& ticket, int32_t command)> rejoinMatch;
  // Command 100 with "userid" and no "username": a team-chat connection
  // (teams::Teams). Without it the connection is refused as not logged in.
  std::function<void(Session&, const Json& payload)> attachChatSession;

  // Binds the account to the session as its only player session (see
  // Server::bindUser), records the login in the account and in the history,
  // and flags the account.
  void login(Session& session, User& user);
  // The login guard: the session's account, or null after answering "not
  // logged in" under the message's command and flagging the session to close
  // once that reply is written.
  User* requireUser(Session& session, const Message& message);
  // Some feature holds the user (userBusyChecks).
  bool userBusy(int64_t userId) const;
  // Removes the account from its sessions (kicked), from every feature
  // (userRemovedHooks, then usersRemovedHooks), then from the store (its
  // row goes at the next save). An unknown id does nothing.
  void deleteAccount(int64_t userId);
  // The same for several accounts at once: each is kicked and let go by the
  // userRemovedHooks in turn, then the usersRemovedHooks run once for all,
  // then the store forgets them. Unknown ids are skipped.
  void deleteAccounts(const std::vector<int64_t>& userIds);
  // The tick hook of the save: offers every online user to the store, then
  // saves what changed.
  void saveTick(int64_t nowMs);
  // The full save at the stop; false when it did not reach the disk.
  bool saveAll();

  // Pieces of the account replies that features fill, with their defaults.
  int64_t unreadChatTotal(const User& user) const;
  int64_t newestNewsId() const;
  Json teamBadge(int64_t userId) const;
  void addTakeFiveFields(const User& user, Json& out) const;
  int64_t takeFiveWinsNeeded(const User& user) const;
  Json specialProductList() const;

 private:
  // Commands 106 and 150: their replies depend on the settings alone and are
  // built once per load of the settings.
  SettingsReply clientSettingsReply_;
  SettingsReply storeCatalogReply_;

  // The account tick hook: limiters, the login passwords of closed
  // sessions, the settings-change reconnect, the clean-up.
  void tick(int64_t nowMs);
  // The disconnect hook: a player's last-seen time; the session's login
  // password waits for a resume.
  void onDisconnect(Session& session, int64_t nowMs);
  // The version gate of the core: the popup for a client below the minimum.
  bool versionAllows(Session& session, const Message& message);
};
