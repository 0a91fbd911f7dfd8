// The announcements as the counters command sees them. The announcements
// store is not built yet: the list is always empty.
#include "server/server.h"

int64_t Server::newestNewsId() const { return 0; }
