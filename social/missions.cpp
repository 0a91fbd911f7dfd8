// Daily missions (see missions.h). Not built yet: only the gates of its
// commands are declared.
#include "social/missions.h"

#include "server/server.h"

namespace social {

Missions::Missions(Server& server, Accounts&) {
  server.addCommand(7203, {.feature = "missions"}, {});
  server.addCommand(7205, {.feature = "missions"}, {});
  server.addCommand(7116, {.feature = "social"}, {});
}

}  // namespace social
