// Parties, friend rooms, one-to-one friend matches and re-matches.
//
// Joins: commands 5530, 5532, 5534 and 5539 and the friend-match commands
// 5800 and 5808 (they lead into a match: refused below the minimum client
// version, then behind "social"), 5801, 5806 and 5541 (behind "social"),
// 5535 to 5538, 5540, 5616, 5618 and 5619. None is built yet: the gated ones
// are declared, for the handlers to take their place.
#pragma once

class Accounts;
class Server;

namespace matchmaking {

class Parties {
 public:
  Parties(Server& server, Accounts& accounts);
  Parties(const Parties&) = delete;
  Parties& operator=(const Parties&) = delete;
};

}  // namespace matchmaking
