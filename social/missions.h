// Daily missions: their generation, progress and collection, kept in each
// account's state.
//
// Joins: commands 7203 and 7205 (behind "missions"), 7116 (behind
// "social"), 7515 and 5603. None is built yet: the gated ones are declared
// with their gates, for the handlers to take their place.
#pragma once

class Accounts;
class Server;

namespace social {

class Missions {
 public:
  Missions(Server& server, Accounts& accounts);
  Missions(const Missions&) = delete;
  Missions& operator=(const Missions&) = delete;
};

}  // namespace social
