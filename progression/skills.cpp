// Skill upgrades (see skills.h). Not built yet: only the gates of its
// commands are declared.
#include "progression/skills.h"

#include "server/server.h"

namespace progression {

Skills::Skills(Server& server, Accounts&) {
  for (const int32_t command : {7510, 7511, 7512, 7513, 7514, 7519})
    server.addCommand(command, {.feature = "skills"}, {});
}

}  // namespace progression
