// Target 5: the rooms of Target 5 runs and the runs themselves.
//
// Rooms: the leagues of Target 5 runs, found in the settings'
// "server"."takeFiveRooms". A league found here charges no entry; the run
// itself pays out instead. Read anew at every call (a reload may replace the
// list); the pointer stays valid only until the next reload.
//
// Runs: the user's state "takeFive" {"leagueId", "step", "gold", "lost"}; a
// run is active while "lost" is false and "step" is above 0.
//
// Joins: commands 7201, 7202 and 400 (behind "takeFive"; declared, not built
// yet), and the Target 5 fields of the profile.
#pragma once

#include "foundation/json.h"

#include <cstdint>

class Accounts;
class Server;
struct User;

namespace progression {

class TakeFive {
 public:
  TakeFive(Server& server, Accounts& accounts);
  TakeFive(const TakeFive&) = delete;
  TakeFive& operator=(const TakeFive&) = delete;

  // The "takeFiveRooms" entry of the current settings with that league id,
  // or null; a league found here charges no entry.
  const Json* takeFiveRoom(int64_t leagueId) const;
  // The season wins the user still needs before a Target 5 run may start;
  // 0 when none are needed.
  int64_t takeFiveWinsNeeded(const User& user) const;
  // "tfStep" and "tfGold" of an active Target 5 run into out; nothing
  // without one.
  void addTakeFiveFields(const User& user, Json& out) const;

 private:
  Server& server_;
};

}  // namespace progression
