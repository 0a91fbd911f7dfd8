// The announcements (news): one server-wide list that the game shows in its
// main menu, newest first, kept in the account store's meta data under
// "news", with the highest number ever given under "newsLastId". The first
// list is a copy of the setting server.announcements; after that only
// operators change it (addNews and deleteNews, from the admin panel).
//
// An announcement is an object {"id", "icon", "title", "time", "text",
// "button"} ("id" the number in decimal text, "time" the local date as
// "%d.%m.%Y"); items taken from the setting are kept as the setting holds
// them, so every read tolerates other shapes: an "id" reads as text with
// Json::asString("") and as a number with Json::asInt(0).
//
// The rule that keeps it correct: numbers only grow. A new number is above
// "newsLastId" and above every number in the list, and a deletion never
// lowers "newsLastId", so no number is given twice.
//
// Joins: command 5703 (behind "news"; declared, not built yet) and the
// newest id of the counters reply, which stays 0 until players can read the
// list with 5703: a client told of news it cannot open would show a badge
// that never clears.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <string>

class Accounts;
class Database;
class Server;

namespace social {

class News {
 public:
  News(Server& server, Accounts& accounts);
  News(const News&) = delete;
  News& operator=(const News&) = delete;

  // The stored list itself (always an array), made from the setting when
  // the meta data holds no array under "news". Valid until the next change
  // of the meta data: use it at once.
  Json& news();
  // The same list, for the admin panel.
  const Json& adminNews() { return news(); }
  // Puts a new announcement with the next number and the local date of
  // nowSec at the front of the list; returns its number.
  int64_t addNews(const std::string& title, const std::string& text, int64_t nowSec);
  int64_t addNews(const std::string& title, const std::string& text);
  // Removes the first announcement whose "id" text is exactly id; false
  // (nothing changed) when there is none.
  bool deleteNews(const std::string& id);
  // The number of the newest announcement players can read: 0 while 5703
  // is not built.
  int64_t newestNewsId() const;

 private:
  Server& server_;
  Database& database_;
};

}  // namespace social
