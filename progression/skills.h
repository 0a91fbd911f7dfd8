// Skill upgrades: the levels a player buys for "move", "jump", "kick" and
// "scale" (User::skills) and the level chosen to play at.
//
// Joins: commands 7510 to 7514 and 7519 (behind "skills"), and 7518. None
// is built yet: the gated ones are declared, for the handlers to take their
// place.
#pragma once

class Accounts;
class Server;

namespace progression {

class Skills {
 public:
  Skills(Server& server, Accounts& accounts);
  Skills(const Skills&) = delete;
  Skills& operator=(const Skills&) = delete;
};

}  // namespace progression
