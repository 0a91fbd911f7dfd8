// The league search queue. Searches cannot be queued yet, so there is never
// one to cancel.
#include "matchmaking/league_search.h"

void cancelSearches(Server&, int64_t) {}
