// Rewards and account actions (see rewards.h). Its commands are not built
// yet: only their gates and the secret are declared.
#include "social/rewards.h"

namespace social {

Rewards::Rewards(Server& server, Accounts&) : server_(server) {
  server.addCommand(6021, {.feature = "timedBag"}, {});
  server.addCommand(6022, {.feature = "timedBag"}, {});
  server.addCommand(6023, {.feature = "wheel"}, {});
  server.addCommand(6024, {.feature = "wheel"}, {});
  server.addCommand(7710, {.feature = "news"}, {});
  server.addCommand(7700, {.feature = "menuBall"}, {});
  server.addCommand(5604, {.secret = true}, {});  // the change of password
}

}  // namespace social
