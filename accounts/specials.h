// The timed specials of an account (boosts and stadium items bought or won
// for a while), as the settings' special products decide them: league
// entries, match rewards and the leaderboards ask whether one is in force,
// the store and the rewards extend them. An account keeps them in its state
// "specials": name -> end time (Unix seconds); an end time stays when it
// has passed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Settings;
struct User;

// The timed specials, in the order of the specials list: the boosts, then
// the stadium items.
inline constexpr const char* kBoosts[] = {"x2_gold", "x2_supporter", "x2_point", "combined_ticket", "extra_power"};
inline constexpr const char* kStadiumItems[] = {"stadiumDrum",   "stadiumTourch",  "stadiumFlag",
                                                "stadiumBanner", "stadiumNameTag", "stadiumJersey"};

// The name is one of kBoosts.
bool isBoost(std::string_view name);
// The name is one of kBoosts or kStadiumItems.
bool isTimedSpecial(std::string_view name);

// Moves the special's end time to the later of its stored end and nowSec,
// plus the hours (saturated: stored times and configured hours may be
// anything). Does not flag the account.
void extendSpecial(User& user, const std::string& name, int64_t hours, int64_t nowSec);

// Whether the special product is in force for the user at nowSeconds: the
// first "server"."specialProducts" element of that "name" decides when it is
// disabled ("enabled", default true: false for everyone) or permanent
// ("permanent", default false: true for everyone); otherwise the user's
// state "specials".name (end time, Unix seconds) must lie after nowSeconds.
bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds);

// The settings' part of that decision, read once for many users (a pass that
// charges thousands of entries): valid until the settings reload.
struct SpecialRule {
  enum class Kind { PerUser, Never, Always };
  Kind kind = Kind::PerUser;
  std::string_view name;  // the special's name, as given to specialRule
};
SpecialRule specialRule(const Settings& settings, const char* name);
// hasSpecial under a rule read before.
bool hasSpecial(const SpecialRule& rule, const User& user, int64_t nowSeconds);
