// Registration of match hosting. The match table, seats and replay store are
// not built yet, so no command or hook is added; the functions hold the place
// registerHandlers calls them from.
#include "hosting/registration.h"

void registerMatchHandlers(Server&) {}

void registerReplayHandlers(Server&) {}
