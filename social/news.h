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
// Joins: command 5703 (behind "news", no login needed): the list as the
// client shows it; a request with a "voteId" is acknowledged and nothing of
// it is kept. The counters reply (7109) reports the newest number, so that
// the client can tell that something new is there.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <string>

class Accounts;
class Database;
class Server;
struct Message;
struct Session;
struct User;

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
  // The number of the newest (first) announcement: the integer form of its
  // "id", 0 for an empty list.
  int64_t newestNewsId();

  // The reply of 5703 to a request (an object): {} for a vote, else
  // {"announcements": [...]} and, for a logged-in player (user not null),
  // "inbox" with the player's timed items waiting to be used. Every entry
  // has "id", "icon", "title", "time", "text" and "button" as text, then
  // those of "param1" to "param3" the stored item has; nothing is changed.
  Json newsReply(const Json& request, const User* user);

 private:
  void handleNewsInbox(Server& server, Session& session, const Message& message);

  Server& server_;
  Database& database_;
};

}  // namespace social
