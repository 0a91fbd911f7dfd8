// Friend matches and room matches (see friend_matches.h).
#include "matchmaking/friend_matches.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "matchmaking/custom_rules.h"
#include "matchmaking/search_queue.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/friends.h"
#include "teams/teams.h"

namespace matchmaking {

namespace {

// Texts of the error replies; kNoGold also answers an accept whose matches_.create returns null,
// whatever the cause.
constexpr const char* kNotAvailable = "Game is not available.";
constexpr const char* kBusy = "User is busy.";
constexpr const char* kNoGold = "You don't have enough gold to continue.";

// A number member clamped into [low, high] and cut to a whole number; the
// default for anything that is not a JSON number.
int64_t wholeOption(const Json& value, int64_t low, int64_t high, int64_t def) {
  // Texts and bools give the default; a number is clamped as a double and then truncated, so a
  // "time" of 100.7 gives 100 and one of 30 gives 45.
  if (value.type != Json::Int && value.type != Json::Double) return def;
  const double clamped = std::clamp(value.asDouble(0.0), static_cast<double>(low), static_cast<double>(high));
  return static_cast<int64_t>(clamped);
}

// A missing or negative goldValue gives a stake of 0.
int64_t stakeOf(const Json& payload) { return std::max<int64_t>(0, payload.get("goldValue").asInt(0)); }

}  // namespace

// Plain options of an ask without a rules object; the time here is held to 45-240 seconds, while
// the custom rules allow 15-900.
Json friendGameOptions(const Json& ask) {
  Json options(Json::Object);
  options["time"] = wholeOption(ask.get("time"), 45, 240, 90);
  options["matches"] = wholeOption(ask.get("matches"), 1, 10, 1);
  options["ball"] = wholeOption(ask.get("ball"), 1, 5, 1);
  const Json& area = ask.get("goalarea");
  const bool number = area.type == Json::Int || area.type == Json::Double;
  // The goal area is clamped like the other members but, unlike them, keeps its fraction.
  options["goalarea"] = number ? std::clamp(area.asDouble(1.0), 0.5, 1.5) : 1.0;
  options["stadium"] = wholeOption(ask.get("stadium"), 1, 2, 1);
  const int64_t mode = ask.get("leagueID").asInt(0);
  const bool known = mode == kModeNoPowers || mode == kModeFireball || mode == kModePlainNoPowers ||
                     mode == kModeRandomPower || mode == kModeBomb;
  // A league code outside the five known modes becomes kModeNormal.
  options["leagueID"] = known ? mode : kModeNormal;
  options["goldValue"] = stakeOf(ask);
  return options;
}

Json friendMatchRules(const Json& rules, int64_t goldValue) {
  // The rules come from normalizeRules, so their values are already in range and are copied
  // without another clamp; any mode text other than these four, "normal" included, gives
  // kModeNormal.
  const std::string mode = rules.get("mode").asString("normal");
  int64_t code = kModeNormal;
  if (mode == "fireball") code = kModeFireball;
  if (mode == "randomPower") code = kModeRandomPower;
  if (mode == "noPowers") code = kModeNoPowers;
  if (mode == "bomb") code = kModeBomb;
  Json options(Json::Object);
  options["leagueID"] = code;
  options["time"] = rules.get("time").asInt(90);
  options["matches"] = rules.get("matches").asInt(1);
  options["ball"] = rules.get("ball").asInt(1);
  options["goalarea"] = rules.get("goalArea").asDouble(1.0);
  options["stadium"] = rules.get("stadium").asInt(1);
  options["goldValue"] = std::max<int64_t>(0, goldValue);
  return options;
}

void setFriendlyPowers(MatchOrder& order, int64_t mode) {
  // Random-power matches also count as no-power matches; outside the three no-power codes, only
  // custom rules with zero power slots turn power-ups off, a missing powerSlots reading as 3.
  order.randomPower = mode == kModeRandomPower;
  if (mode == kModeNoPowers || mode == kModePlainNoPowers || mode == kModeRandomPower)
    order.noPowers = 1;
  else
    order.noPowers = hasCustomRules(order) && order.rules.get("powerSlots").asInt(3) == 0;
}

Json joinServerJson(const Server& server) {
  Json address(Json::Object);
  address["ip"] = "";
  // The port goes out as decimal text, not as a number.
  address["port"] = std::to_string(server.gamePort);
  return address;
}

FriendMatches::FriendMatches(Server& server, Accounts& accounts, hosting::Matches& matches, SearchQueue& queue,
                             const social::Friends& friends, const teams::Teams& teams)
    : server_(server),
      accounts_(accounts),
      database_(accounts.database),
      matches_(matches),
      queue_(queue),
      friends_(friends),
      teams_(teams) {
  // Ask and accept lead into a match and are version-gated; cancel and decline only need the
  // social feature.
  const CommandInfo intoMatch{.feature = "social", .versionGated = true};
  const CommandInfo social{.feature = "social"};
  server.addCommand(kCmdFriendMatchAsk, intoMatch, [this](Server&, Session& session, const Message& message) {
    handleFriendMatchAsk(session, message);
  });
  server.addCommand(kCmdFriendMatchAccept, intoMatch, [this](Server&, Session& session, const Message& message) {
    // The accept is stamped with steadyMicros(), the time later passed on to matches_.create.
    handleFriendMatchAccept(session, message, steadyMicros());
  });
  server.addCommand(kCmdFriendMatchCancel, social,
                    [this](Server&, Session& session, const Message&) { handleFriendMatchCancel(session); });
  server.addCommand(kCmdFriendMatchDecline, social, [this](Server&, Session& session, const Message& message) {
    handleFriendMatchDecline(session, message);
  });
  // Any closing connection of a player, other than one of the game app,
  // withdraws its asks and those made to it: the other side hears of it, and
  // an ask never waits on a connection that is gone.
  server.disconnectHooks.push_back([this](Server&, Session& session, int64_t) {
    if (session.userId == 0 || session.gameApp) return;
    cancelFriendMatchAsks(session.userId);
  });
  // A removed user's asks are cleared the same way as on disconnect, so no stored ask is left from
  // or to that user.
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { cancelFriendMatchAsks(user.id); });
}

void FriendMatches::handleFriendMatchAsk(Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Json payload = message.object();
  const int64_t friendId = payload.get("fid").asInt(0);
  const int64_t stake = stakeOf(payload);
  // friendId 0 opens a team game: it needs a team badge and enough gold, is stored with the plain
  // options and an empty rules object, tells nobody and may be accepted by any teammate; a rules
  // object in the payload is ignored on this path.
  if (friendId == 0) {
    if (!teams_.badge(user->id).get("hasclan").asBool(false)) {
      server_.sendJson(session, message.command, replyError(kNotAvailable));
      return;
    }
    if (user->gold < stake) {
      server_.sendJson(session, message.command, replyError(kNoGold));
      return;
    }
    // asks_ holds one ask per asker, so a new ask replaces the asker's earlier one.
    asks_[user->id] = {.friendId = 0, .options = friendGameOptions(payload), .rules = Json(Json::Object)};
    logLine("INFO", "%s: opens a team game", sessionLabel(session).c_str());
    server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
    return;
  }
  const User* other = database_.findUser(friendId);
  if (other == nullptr || other->id == user->id || !friends_.isFriend(*user, friendId)) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  Session* friendSession = server_.findUserSession(friendId, nullptr);
  // An offline or busy friend is reported as busy before the gold is checked.
  if (friendSession == nullptr || queue_.isUserBusy(friendId)) {
    server_.sendJson(session, message.command, replyError(kBusy));
    return;
  }
  // Gold is only compared with the stake here; nothing is taken from it.
  if (user->gold < stake) {
    server_.sendJson(session, message.command, replyError(kNoGold));
    return;
  }
  FriendMatchAsk ask{.friendId = friendId};
  // With a rules object the options are derived from the normalized rules, so the league code and
  // numbers follow them; otherwise ask.rules keeps its default.
  if (payload.get("rules").type == Json::Object) {
    ask.rules = normalizeRules(*server_.settings, payload.get("rules"), false);
    ask.options = friendMatchRules(ask.rules, payload.get("goldValue").asInt(0));
  } else {
    ask.options = friendGameOptions(payload);
  }
  Json asked(Json::Object);
  asked["userid"] = std::to_string(user->id);
  asked["username"] = user->username;
  asked["goldValue"] = ask.options.get("goldValue").asInt(0);
  // Normalized rules always carry "mode", so the friend sees them whenever the ask came with a
  // rules object.
  if (ask.rules.has("mode")) asked["rules"] = ask.rules;
  // The ask is moved into asks_ only after ask.rules has been copied into the message.
  asks_[user->id] = std::move(ask);
  server_.sendJson(*friendSession, kCmdFriendMatchAsked, asked);
  logLine("INFO", "%s: asks user %lld for a friend match", sessionLabel(session).c_str(),
          static_cast<long long>(friendId));
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
}

void FriendMatches::tellWithdrawn(int64_t askerId, int64_t friendId) {
  // A team-game ask (friendId 0) and an offline friend get no notice.
  Session* to = friendId != 0 ? server_.findUserSession(friendId, nullptr) : nullptr;
  if (to == nullptr) return;
  Json withdrawn(Json::Object);
  withdrawn["userid"] = std::to_string(askerId);
  server_.sendJson(*to, kCmdFriendMatchWithdrawn, withdrawn);
}

void FriendMatches::handleFriendMatchCancel(Session& session) {
  // Only a logged-in user who still exists in the database can withdraw, and only its own ask.
  if (session.userId == 0 || database_.findUser(session.userId) == nullptr) return;
  const auto found = asks_.find(session.userId);
  if (found == asks_.end()) return;
  tellWithdrawn(session.userId, found->second.friendId);
  asks_.erase(found);
}

void FriendMatches::handleFriendMatchDecline(Session& session, const Message& message) {
  const int64_t asker = message.object().get("userid").asInt(0);
  const auto found = asks_.find(asker);
  if (found == asks_.end() || session.userId == 0 || database_.findUser(session.userId) == nullptr) return;
  // Only the friend an ask was made to can decline it, so a team-game ask, with friendId 0, cannot
  // be declined.
  if (found->second.friendId != session.userId) return;
  asks_.erase(found);
  // The asker hears of the decline only when online; the ask is gone either way.
  if (Session* to = server_.findUserSession(asker, nullptr))
    server_.sendJson(*to, kCmdFriendMatchDeclined, Json(Json::Object));
}

void FriendMatches::sendMatchMade(const PvpMatch& match, int seat) {
  const MatchSeat& s = match.seats[static_cast<size_t>(seat)];
  Session* session = server_.findUserSession(s.userId, nullptr);
  // A seat without a session is skipped; the match stays created.
  if (session == nullptr) return;
  Json made(Json::Object);
  made["status"] = "ok";
  made["iid"] = s.ticket;
  made["server"] = joinServerJson(server_);
  // Each seat sees the shared options with goldValue replaced by its own entryPaid.
  Json info = match.options;
  info["goldValue"] = s.entryPaid;
  made["info"] = std::move(info);
  if (hasCustomRules(match)) made["rules"] = match.rules;
  server_.sendJson(*session, kCmdFriendMatchMade, made);
}

void FriendMatches::handleFriendMatchAccept(Session& session, const Message& message, int64_t nowUs) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const int64_t asker = message.object().get("userid").asInt(0);
  const auto found = asks_.find(asker);
  if (found == asks_.end()) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  const bool madeToMe = found->second.friendId == user->id;
  // An ask not made to this user is accepted only as another teammate's open team game:
  // self-accepts, asks made to someone else and asks from outside the team are refused.
  if (!madeToMe && (asker == user->id || found->second.friendId != 0 || !teams_.sameTeam(asker, user->id))) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  // If the asker is offline or either user is busy, an ask made to this user is dropped, while an
  // open team game stays for other teammates.
  if (server_.findUserSession(asker, nullptr) == nullptr || queue_.isUserBusy(asker) || queue_.isUserBusy(user->id)) {
    if (madeToMe) asks_.erase(found);
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }

  MatchOrder order;
  order.friendly = 1;
  // Seat 0 is the asker and seat 1 the accepter; the ask's options and rules are copied before the
  // ask is erased.
  order.options = found->second.options;
  order.rules = found->second.rules;
  order.league = order.options.get("leagueID").asInt(0);
  order.users[0] = asker;
  order.users[1] = user->id;
  setFriendlyPowers(order, order.league);
  // The ask is erased before matches_.create, so a failed create leaves no ask behind, team game
  // included.
  asks_.erase(found);
  const PvpMatch* made = matches_.create(std::move(order), nowUs);
  if (made == nullptr) {
    server_.sendJson(session, message.command, replyError(kNoGold));
    return;
  }
  logLine("INFO", "match %llu: friend match of users %lld and %lld, mode %lld, bet %lld",
          static_cast<unsigned long long>(made->id), static_cast<long long>(asker), static_cast<long long>(user->id),
          static_cast<long long>(made->league), static_cast<long long>(made->seats[0].entryPaid));
  // The accepter gets its ok reply before both seats get the match-made message.
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  sendMatchMade(*made, 0);
  sendMatchMade(*made, 1);
}

bool FriendMatches::startRoomMatch(int64_t roomId, int64_t ownerId, int64_t guestId, const Json& rules, int64_t nowUs) {
  if (queue_.isUserBusy(ownerId) || queue_.isUserBusy(guestId)) return false;
  // A room match has league -1 and is not marked friendly; its power flags come from the rules'
  // mode text rather than a league code.
  MatchOrder order;
  order.league = -1;
  order.roomId = roomId;
  order.rules = rules;
  order.users[0] = ownerId;
  order.users[1] = guestId;
  const std::string mode = rules.get("mode").asString("normal");
  order.randomPower = mode == "randomPower";
  // For example, mode "bomb" with powerSlots 0 gives noPowers 1 and randomPower 0.
  order.noPowers = mode == "randomPower" || mode == "noPowers" || rules.get("powerSlots").asInt(3) == 0;
  // A player-room match pays nothing: the charge always admits it.
  const PvpMatch* made = matches_.create(std::move(order), nowUs);
  // On a busy user or a failed create no one is told here; the caller only gets false.
  if (made == nullptr) return false;
  logLine("INFO", "match %llu: room %lld, users %lld and %lld", static_cast<unsigned long long>(made->id),
          static_cast<long long>(roomId), static_cast<long long>(ownerId), static_cast<long long>(guestId));
  for (int seat = 0; seat < 2; ++seat) {
    const MatchSeat& s = made->seats[static_cast<size_t>(seat)];
    Session* session = server_.findUserSession(s.userId, nullptr);
    if (session == nullptr) continue;
    Json join(Json::Object);
    join["iid"] = s.ticket;
    join["server"] = joinServerJson(server_);
    join["rules"] = rules;
    server_.sendJson(*session, kCmdRoomMatchMade, join);
  }
  return true;
}

// Both roles are cleared: the user's own ask is withdrawn, telling its friend, and every ask made
// to the user is declined, telling its asker; other asks stay.
void FriendMatches::cancelFriendMatchAsks(int64_t userId) {
  for (auto it = asks_.begin(); it != asks_.end();) {
    const int64_t asker = it->first;
    const int64_t friendId = it->second.friendId;
    if (asker == userId) {
      tellWithdrawn(userId, friendId);
    } else if (friendId == userId) {
      if (Session* to = server_.findUserSession(asker, nullptr))
        server_.sendJson(*to, kCmdFriendMatchDeclined, Json(Json::Object));
    } else {
      ++it;
      continue;
    }
    // erase returns the next iterator, which keeps the walk valid after an entry is removed.
    it = asks_.erase(it);
  }
}

}  // namespace matchmaking
