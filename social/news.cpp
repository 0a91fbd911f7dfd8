// The announcements (see news.h).
#include "social/news.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/rewards.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace social {

namespace {

// "%d.%m.%Y" of the machine's local date at nowSec.
std::string localDate(int64_t nowSec) {
  const time_t t = static_cast<time_t>(nowSec);
  std::tm local{};
  char text[16] = "";
  // When localtime_r fails, the buffer keeps its empty start and the item's "time" is empty text;
  // a four-digit year gives "dd.mm.yyyy", 11 bytes with the terminator, which fits the 16.
  if (localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%d.%m.%Y", &local);
  return text;
}

}  // namespace

// Both lambdas capture this: command 5703 and the counters reply's newestNewsId both call back
// into this object.
News::News(Server& server, Accounts& accounts) : server_(server), database_(accounts.database) {
  server.addCommand(5703, {.feature = "news"}, [this](Server& s, Session& session, const Message& message) {
    handleNewsInbox(s, session, message);
  });
  accounts.views.newestNewsId = [this] { return newestNewsId(); };
}

Json& News::news() {
  Json& list = database_.meta["news"];
  // A value of any other type under "news" is replaced by the copy of the setting.
  if (list.type == Json::Array) return list;
  Json fresh(Json::Array);
  if (server_.settings != nullptr) {
    const Json& setting = server_.settings->server().get("announcements");
    if (setting.type == Json::Array)
      for (const Json& item : setting.items) fresh.push(Json(item));
  }
  // metaDirty is set so that the copy made from the setting is saved, and later calls find the
  // array.
  list = std::move(fresh);
  database_.metaDirty = true;
  return list;
}

int64_t News::addNews(const std::string& title, const std::string& text) { return addNews(title, text, nowSeconds()); }

int64_t News::addNews(const std::string& title, const std::string& text, int64_t nowSec) {
  // The next number is one above the largest of "newsLastId" and every listed "id": with
  // "newsLastId" 7 and ids "9" and "3", the new id is 10.
  int64_t top = database_.meta.get("newsLastId").asInt(0);
  for (const Json& item : news().items) top = std::max(top, item.get("id").asInt(0));
  // Stored numbers may hold anything: the next one stops at the largest.
  const int64_t id = saturatingAdd(top, 1);
  database_.meta["newsLastId"] = id;

  Json item(Json::Object);
  item["id"] = std::to_string(id);
  item["icon"] = "";
  item["title"] = title;
  item["time"] = localDate(nowSec);
  item["text"] = text;
  item["button"] = "";
  // news() is fetched again after "newsLastId" was written to the meta data, because that write
  // can invalidate an earlier reference.
  std::vector<Json>& items = news().items;
  // Inserting at the front keeps the list newest first, which newestNewsId relies on.
  items.insert(items.begin(), std::move(item));
  database_.metaDirty = true;
  return id;
}

bool News::deleteNews(const std::string& id) {
  std::vector<Json>& items = news().items;
  const auto found =
      std::find_if(items.begin(), items.end(), [&id](const Json& item) { return item.get("id").asString("") == id; });
  // "newsLastId" is left as it is, so a deleted number is never given again.
  if (found == items.end()) return false;
  items.erase(found);
  database_.metaDirty = true;
  return true;
}

int64_t News::newestNewsId() {
  const Json& list = news();
  // The front item counts as newest even when it came from the setting in the setting's order.
  return list.items.empty() ? 0 : list.items.front().get("id").asInt(0);
}

Json News::newsReply(const Json& request, const User* user) {
  Json result(Json::Object);
  // A vote is acknowledged and nothing of it is kept.
  if (request.has("voteId")) return replyOk(std::move(result));
  Json announcements(Json::Array);
  for (const Json& item : news().items) {
    Json entry(Json::Object);
    for (const char* name : {"id", "icon", "title", "time", "text", "button"})
      entry[name] = item.get(name).asString("");
    for (const char* name : {"param1", "param2", "param3"})
      if (item.has(name)) entry[name] = item.get(name).asString("");
    announcements.push(std::move(entry));
  }
  result["announcements"] = std::move(announcements);
  if (user != nullptr) result["inbox"] = inboxJson(*user);
  return replyOk(std::move(result));
}

void News::handleNewsInbox(Server& server, Session& session, const Message& message) {
  // A session whose account is gone meanwhile gets the list alone.
  const User* user = session.userId != 0 ? database_.findUser(session.userId) : nullptr;
  server.sendJson(session, message.command, newsReply(message.object(), user));
}

}  // namespace social
