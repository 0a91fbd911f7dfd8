// Rejoining a seat by its ticket. No match is hosted yet, so no ticket is
// ever found and nothing is sent.
#include "hosting/rejoin.h"

bool rejoinMatch(Server&, Session&, const std::string&, int32_t) { return false; }
