// Registration of the teams. Their commands are not built yet, so nothing is
// added.
#include "teams/registration.h"

namespace teams {

void registerHandlers(Server&) {}

}  // namespace teams
