// The league rules of wallets, specials and match seats (see
// league_rules.h). `chargeEntries` works in two passes, check then take, so
// that a seat that cannot pay leaves every counter and every seat as it was.
#include "hosting/league_rules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "hosting/pvp_match.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

// The special product that makes league entries free.
constexpr const char* kCombinedTicket = "combined_ticket";

// The player's price: the list price, or 0 with the combined ticket (only
// looked up when it would change the price).
int64_t entryPriceFor(const LeagueEntry& entry, const User& user, int64_t nowSeconds) {
  if (entry.listPrice == 0 || hasSpecial(entry.combinedTicket, user, nowSeconds)) return 0;
  return entry.listPrice;
}

// The league's entries are paid in diamonds: its "entryType" is exactly
// "diamond".
bool paysInDiamonds(const Json* league) {
  if (!league) return false;
  const Json& type = league->get("entryType");
  return type.type == Json::String && type.str == "diamond";
}

// counter - price, held at the int64 limits: a wild fee in the settings must
// not wrap a player's counter around.
int64_t debit(int64_t counter, int64_t price) {
  int64_t result = 0;
  if (!__builtin_sub_overflow(counter, price, &result)) return result;
  return price > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

int64_t& entryWallet(User& user, const Json* league) { return paysInDiamonds(league) ? user.diamond : user.gold; }

LeagueEntry leagueEntry(const Settings& settings, int64_t leagueId) {
  LeagueEntry entry;
  entry.league = findLeague(settings, leagueId);
  if (entry.league != nullptr && takeFiveLeague(settings, leagueId) == nullptr)
    entry.listPrice = entry.league->get("entryPrice").asInt(0);
  entry.diamond = paysInDiamonds(entry.league);
  entry.combinedTicket = specialRule(settings, kCombinedTicket);
  return entry;
}

bool canPayEntry(const Settings& settings, int64_t leagueId, User& user, int64_t nowSeconds) {
  const LeagueEntry entry = leagueEntry(settings, leagueId);
  if (!entry.league) return false;
  return entryWallet(user, entry.league) >= entryPriceFor(entry, user, nowSeconds);
}

bool chargeEntries(const Settings& settings, const AccountAccess& accounts, PvpMatch& match, int64_t nowSeconds,
                   const LeagueEntry* known) {
  if (match.roomId != 0) {
    // Player rooms play for nothing.
    for (MatchSeat& seat : match.seats) {
      seat.entryPaid = 0;
      seat.entryDiamond = 0;
    }
    return true;
  }
  const LeagueEntry entry = known != nullptr ? *known : leagueEntry(settings, match.league);
  const Json* league = entry.league;
  if (!league && !match.friendly) return false;

  const int seats = std::clamp<int32_t>(match.seatCount, 0, kMaxSeats);
  struct Charge {
    User* user = nullptr;       // null for a robot or bot seat
    int64_t* wallet = nullptr;  // the counter that pays
    int64_t price = 0;
  };
  std::array<Charge, kMaxSeats> charges{};

  // Check every human seat before anything is taken.
  for (int i = 0; i < seats; ++i) {
    if (!isHumanSeat(match, i)) continue;
    User* user = accounts.findUser ? accounts.findUser(match.seats[i].userId) : nullptr;
    if (!user) return false;
    Charge& charge = charges[i];
    charge.user = user;
    if (match.friendly) {
      charge.price = std::max<int64_t>(0, match.options.get("goldValue").asInt(0));
      charge.wallet = &user->gold;
    } else {
      charge.price = entryPriceFor(entry, *user, nowSeconds);
      charge.wallet = entry.diamond ? &user->diamond : &user->gold;
    }
    if (*charge.wallet < charge.price) return false;
  }

  for (int i = 0; i < seats; ++i) {
    const Charge& charge = charges[i];
    match.seats[i].entryPaid = charge.price;
    match.seats[i].entryDiamond = charge.user != nullptr && charge.wallet == &charge.user->diamond ? 1 : 0;
    if (!charge.user) continue;
    *charge.wallet = debit(*charge.wallet, charge.price);
    if (accounts.markDirty) accounts.markDirty(*charge.user);
  }
  return true;
}

int roomBotLevel(const PvpMatch& match) { return roomBotLevel(match.rules); }

int roomBotLevel(const Json& rules) {
  return static_cast<int>(std::clamp<int64_t>(rules.get("botLevel").asInt(5), 1, 10));
}

int64_t seriesLength(const PvpMatch& match) { return std::max<int64_t>(1, match.options.get("matches").asInt(1)); }

const Json* findLeague(Server& server, int64_t leagueId) { return findLeague(*server.settings, leagueId); }

const Json& leagueFeatures(Server& server, int64_t leagueId) { return leagueFeatures(*server.settings, leagueId); }

bool leagueHasFeature(Server& server, int64_t leagueId, const char* name) {
  return leagueHasFeature(*server.settings, leagueId, name);
}

bool isTwoAsideLeague(Server& server, int64_t leagueId) { return isTwoAsideLeague(*server.settings, leagueId); }

bool isTeamMatchLeague(Server& server, int64_t leagueId) { return isTeamMatchLeague(*server.settings, leagueId); }

bool hasSpecial(Server& server, User& user, const char* name) {
  return hasSpecial(*server.settings, user, name, nowSeconds());
}

bool canPayEntry(Server& server, int64_t leagueId, User& user) {
  return canPayEntry(*server.settings, leagueId, user, nowSeconds());
}

bool chargeEntries(Server& server, Database& database, PvpMatch& match) {
  const AccountAccess accounts{[&database](int64_t userId) { return database.findUser(userId); },
                               [&database](const User& user) { database.markDirty(user); }};
  return chargeEntries(*server.settings, accounts, match, nowSeconds());
}
