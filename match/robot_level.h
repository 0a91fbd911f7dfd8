// Robot levels: each player's adaptive strength of the computer opponents in
// robot matches, kept in the member "robot" of the player's state object.
//
// The ladder: a new player meets beginner robots ("beginner" wins to go), a
// finished skill upgrade brings easy robots ("easy" wins to go), then robots
// of the player's own strength ("same" matches to go), and then ever harder
// ones ("harder", stronger by 20 % per 15 "harderWins", up to +100 %). A
// player with few supporters who loses five counted matches in a row drops
// back to beginner robots. "wins" counts consecutive robot-match wins after
// the beginner rung and lowers the robots' mistake rate.
//
// Random draws: draw(n) = (next output of the caller's std::mt19937 >> 1) % n.
// The order and number of draws are part of the behaviour, since the caller
// goes on using the same generator. Nothing here flags the user as changed.
#pragma once

#include <cstdint>
#include <random>

#include "foundation/json.h"

// Puts the player on the beginner rung (3 robot-match wins); sign-up.
void robotStartBeginner(Json& state);

// Puts the player on the easy rung (10 robot-match wins); a skill upgrade.
void robotStartEasy(Json& state);

// Moves the player after a finished match that is not a friend match.
// outcome: 1 won, 0 draw, -1 lost (any other value counts as a draw);
// supportersBefore: the player's supporters before the match's rewards;
// robotMatch: the match held a computer player.
void updateRobotLevel(Json& state, int outcome, int64_t supportersBefore, bool robotMatch);

// The robot's four skill levels (scale, kick, move, jump) for a match against
// a player with the given play levels; easy tells whether the player is on
// the easy rung. The caller clamps each level to 1..10.
void chooseRobotLevel(const Json& state, const int playLevels[4], std::mt19937& gen, int robotLevels[4], bool& easy);

// The robot's mistake rate, 0..1, from the player's rung and supporters and
// the "game" settings "mistakeFrequencyMax" (100) and "mistakeFrequencyMaxFans"
// (700). beginner tells whether the bot plays as a beginner robot; a beginner
// robot always errs (1.0) and takes no draw.
float robotMistakeFrequency(const Json& state, const Json& gameSettings, int64_t supporters, bool easy,
                            float skillFactor, std::mt19937& gen, bool& beginner);

// How much the robot's mistakes shrink in the Target 5 rooms (leagues 13, 14
// and 15) at a run's step; 1.0 in every other league.
float robotSkillFactor(int64_t leagueId, int64_t step);
