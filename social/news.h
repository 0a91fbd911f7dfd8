// The announcements (news): a server-wide list kept in the account store's
// meta data, shown by command 5703 and counted by the counters reply.
//
// Joins: command 5703 (behind "news"; declared, not built yet) and the
// newest id of the counters reply. The store is not built yet: the list is
// always empty.
#pragma once

#include <cstdint>

class Accounts;
class Server;

namespace social {

class News {
 public:
  News(Server& server, Accounts& accounts);
  News(const News&) = delete;
  News& operator=(const News&) = delete;

  // The id of the newest announcement, 0 when there is none.
  int64_t newestNewsId() const;
};

}  // namespace social
