// The pieces of the start message 5508 that read a match's simulation
// settings alone; the message itself is Matches::buildStartJson
// (start_message.cpp says its members).
#pragma once

#include "foundation/json.h"
#include "match/types.h"

// {"scale", "kick", "move", "jump"}, each the multiplier as a double.
Json skillsJson(const match::Skill& skill);
// The "sim" member: every Config member under its key, the skills of two
// seats (four in keepers or arena matches, with the computer's skills as
// "bot" and its seats as "bots").
Json simJson(const match::Config& config);
