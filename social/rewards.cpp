// Rewards and account actions (see rewards.h). Not built yet: only the gates
// and the secret of its commands are declared.
#include "social/rewards.h"

namespace social {

Rewards::Rewards(Server& server, Accounts&) {
  server.addCommand(6021, {.feature = "timedBag"}, {});
  server.addCommand(6022, {.feature = "timedBag"}, {});
  server.addCommand(6023, {.feature = "wheel"}, {});
  server.addCommand(6024, {.feature = "wheel"}, {});
  server.addCommand(7710, {.feature = "news"}, {});
  server.addCommand(7700, {.feature = "menuBall"}, {});
  server.addCommand(5604, {.secret = true}, {});  // the change of password
}

}  // namespace social
