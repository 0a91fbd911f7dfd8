// The public profile: the one JSON picture of a player that the server shows
// (the own profile screen, another player's profile, the player cards of a
// starting match).
//
//   {"stats": {"points", "rank", "win", "lose", "draw", "average"},
//    "user": {"id", "username", "country", "gold", "diamond", "supporters"
//             (these as decimal texts but "username" and "country"),
//             "specialBundle": 0, "lastmatches", ["tfStep", "tfGold"]},
//    "preferences": the worn items, "clan": the team badge,
//    "skill": {"move"|"jump"|"kick"|"scale": {"level"}}, "device": platform}
#pragma once

#include "foundation/json.h"

class Accounts;
struct Session;
struct Message;
struct User;

// Builds the profile; reads the account only. The rank costs one pass over
// every account. The Target 5 fields and the team badge come from the
// accounts' views (their features).
Json profileJson(Accounts& accounts, const User& user);

// Command 5601 (login): replyOk of the caller's profile with
// "takeFiveWinsLeft" appended to its "user" object.
void handleMyProfile(Accounts& accounts, Session& session, const Message& message);
