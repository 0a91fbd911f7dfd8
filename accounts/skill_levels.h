// Skill levels of a player, 1 to 10 for each skill ("move", "jump", "kick",
// "scale"): the base level every player has ("game"."skillLevels"), the level
// owned (User::skills, counted only while the feature "skills" is on) and
// the level the player chose to play at (state "skillPlay").
#pragma once

#include <cstdint>

class Server;
struct User;

// "game"."skillLevels".skill (default 1), clamped to 1..10.
int64_t skillBaseLevel(Server& server, const char* skill);
// The owned level, at least the base and at most 10; the base while the
// feature "skills" is off.
int64_t skillLevel(Server& server, const User& user, const char* skill);
// The chosen level (default: skillLevel), at most skillLevel; 1 when the
// choice is 0 or less.
int64_t skillPlayLevel(Server& server, const User& user, const char* skill);
