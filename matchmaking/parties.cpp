// Parties and friend matches (see parties.h). Not built yet: only the gates
// of their commands are declared.
#include "matchmaking/parties.h"

#include "server/server.h"

namespace matchmaking {

Parties::Parties(Server& server, Accounts&) {
  for (const int32_t command : {5800, 5808, 5530, 5532, 5534, 5539})
    server.addCommand(command, {.feature = "social", .versionGated = true}, {});
  for (const int32_t command : {5801, 5806, 5541}) server.addCommand(command, {.feature = "social"}, {});
}

}  // namespace matchmaking
