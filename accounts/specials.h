// The timed specials of an account (boosts and stadium items bought for a
// while), as the settings' special products decide them: league entries,
// match rewards and the leaderboards ask whether one is in force.
#pragma once

#include <cstdint>

struct Settings;
struct User;

// Whether the special product is in force for the user at nowSeconds: the
// first "server"."specialProducts" element of that "name" decides when it is
// disabled ("enabled", default true: false for everyone) or permanent
// ("permanent", default false: true for everyone); otherwise the user's
// state "specials".name (end time, Unix seconds) must lie after nowSeconds.
bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds);
