// The announcements (see news.h). The store is not built yet.
#include "social/news.h"

#include "accounts/accounts.h"
#include "server/server.h"

namespace social {

News::News(Server& server, Accounts& accounts) {
  server.addCommand(5703, {.feature = "news"}, {});
  accounts.views.newestNewsId = [this] { return newestNewsId(); };
}

int64_t News::newestNewsId() const { return 0; }

}  // namespace social
