// Three small commands about players (see missions.h), none needing a login
// and none changing anything or logging:
//   5603  a robot opponent's stored profile as it stands, or an account's
//         public profile with the viewer's relation to it ("isFriend",
//         "friendRequestSent", the badge's "requestSent"); "gold" and
//         "diamond" are shown to the owner only
//   7116  {"<id>": {"status": 1 online, 0 not}, ...} for the ids of "uids",
//         a bare object without the reply envelope; the first
//         kMaxOnlineStatusIds distinct ids are answered, the rest left out
//   7515  the gold-for-video offer: seconds to the end of the UTC day and the
//         gold it names; nothing reads the offer to pay it
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/profile.h"
#include "accounts/user.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/friends.h"
#include "social/missions.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace social {

namespace {

// 7116 asks for the player's friends and friend requests (at most 100 of
// each): the distinct ids one request answers, and the elements of "uids"
// it looks at, repeats included.
constexpr size_t kMaxOnlineStatusIds = 256;
constexpr size_t kMaxOnlineStatusElements = 4 * kMaxOnlineStatusIds;
// What of a 7116 request is built: "uids" with its first
// kMaxOnlineStatusElements elements. The rest of a payload as long as its
// cap lets in (some 30,000 ids) is only checked, so that the request costs
// no more than the part of it that is answered.
constexpr Json::Keep kOnlineStatusRequest[] = {{"uids", {}, kMaxOnlineStatusElements}};

}  // namespace

Json Missions::userProfile(const Json& request, int64_t viewerId) const {
  const int64_t id = request.get("id").asInt(0);
  if (links_.findRobotProfile) {
    if (const Json* robot = links_.findRobotProfile(id)) return replyOk(*robot);
  }
  const User* shown = accounts_.database.findUser(id);
  if (shown == nullptr) return replyError("user not found");
  Json profile = profileJson(accounts_, *shown);
  if (shown->id != viewerId) {
    Json& identity = profile["user"];
    identity.erase("gold");
    identity.erase("diamond");
  }
  const User* viewer = viewerId != 0 ? accounts_.database.findUser(viewerId) : nullptr;
  profile["isFriend"] = viewer != nullptr && friends_.isFriend(*viewer, shown->id);
  profile["friendRequestSent"] = viewer != nullptr && friends_.hasAskedFriendship(*viewer, *shown);
  Json badge = accounts_.teamBadge(shown->id);
  badge["requestSent"] = viewer != nullptr && links_.isInvited && links_.isInvited(viewer->id, shown->id);
  profile["clan"] = std::move(badge);
  return replyOk(std::move(profile));
}

Json Missions::onlineStatus(const Json& request) const {
  Json statuses(Json::Object);
  const Json& ids = request.get("uids");
  if (ids.type != Json::Array) return statuses;
  // The online players once per request, and each id found by its key: the
  // request needs no login, so its cost must not grow with the sessions per
  // element, nor quadratically with the list, which is cut at
  // kMaxOnlineStatusElements elements and kMaxOnlineStatusIds distinct ids.
  // A repeated id answers again in its first place.
  std::unordered_set<int64_t> online;
  for (const Session* session : server_.onlinePlayers()) online.insert(session->userId);
  std::unordered_map<std::string, size_t> answered;  // id -> position in statuses
  size_t walked = 0;
  for (const Json& id : ids.items) {
    if (++walked > kMaxOnlineStatusElements) break;
    Json status(Json::Object);
    status["status"] = online.count(id.asInt(0)) != 0 ? 1 : 0;
    std::string key = id.asString("");
    if (const auto found = answered.find(key); found != answered.end()) {
      statuses.members[found->second].second = std::move(status);
      continue;
    }
    if (answered.size() == kMaxOnlineStatusIds) break;
    statuses.members.emplace_back(key, std::move(status));
    answered.emplace(std::move(key), statuses.members.size() - 1);
  }
  return statuses;
}

Json Missions::videoForGold(int64_t nowSec) const {
  Json offer(Json::Object);
  offer["timeleft"] = secondsToUtcMidnight(nowSec);
  offer["reward"] = server_.settings->server().get("videoForGold").asInt(100);
  offer["rewardType"] = "gold";
  return replyOk(std::move(offer));
}

void Missions::handleVideoForGold(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, videoForGold(nowSeconds()));
}

void Missions::handleOnlineStatus(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, onlineStatus(message.object(kOnlineStatusRequest)));
}

void Missions::handleUserProfile(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, userProfile(message.object(), session.userId));
}

}  // namespace social
