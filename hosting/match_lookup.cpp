// Match lookups over the match table. No match is hosted yet, so no user is
// ever in one.
#include "hosting/match_lookup.h"

bool userInMatch(int64_t) { return false; }
