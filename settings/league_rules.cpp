// League and room rules over the settings documents (see league_rules.h).
//
// Every function reads the current documents and writes its default at the
// read. `chargeEntries` works in two passes, check then take, so that a seat
// that cannot pay leaves every counter and every seat as it was.
#include "settings/league_rules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "accounts/user.h"
#include "hosting/pvp_match.h"
#include "match/power_ups.h"
#include "match/types.h"
#include "settings/settings.h"

namespace {

// The special product that makes league entries free.
constexpr const char* kCombinedTicket = "combined_ticket";

int64_t leagueIdOf(const Json& league) { return league.get("leagueId").asInt(0); }

// Whether the league is one of the Target 5 rooms, whose entry is not charged.
bool isTakeFiveLeague(const Settings& settings, int64_t leagueId) {
  return takeFiveLeague(settings, leagueId) != nullptr;
}

// The entry price of a league for the user: 0 with the combined ticket or in
// a Target 5 league, else "entryPrice" as it stands (a negative fee credits).
int64_t leagueEntryPrice(const Settings& settings, int64_t leagueId, const Json& league, const User& user,
                         int64_t nowSeconds) {
  if (hasSpecial(settings, user, kCombinedTicket, nowSeconds) || isTakeFiveLeague(settings, leagueId)) return 0;
  return league.get("entryPrice").asInt(0);
}

// counter - price, held at the int64 limits: a wild fee in the settings must
// not wrap a player's counter around.
int64_t debit(int64_t counter, int64_t price) {
  int64_t result = 0;
  if (!__builtin_sub_overflow(counter, price, &result)) return result;
  return price > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// A JSON number as a single-precision setting. Values beyond the float range
// become infinities (the IEEE rounding), which the plain conversion leaves
// undefined in C++; NaN stays NaN.
float toFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// An integer setting in a 32-bit field: the low 32 bits, as every conversion
// to int32 gives them.
int32_t toInt32(int64_t value) { return static_cast<int32_t>(value); }

}  // namespace

const Json* findLeagueIn(const Json& rooms, int64_t leagueId) {
  if (rooms.type != Json::Array) return nullptr;
  for (const Json& room : rooms.items) {
    if (room.type == Json::Object && leagueIdOf(room) == leagueId) return &room;
  }
  return nullptr;
}

const Json& teamMatchRoom(const Settings& settings) { return settings.server().get("teamMatchRoom"); }

const Json* takeFiveLeague(const Settings& settings, int64_t leagueId) {
  return findLeagueIn(settings.server().get("takeFiveRooms"), leagueId);
}

bool isTeamMatchLeague(const Settings& settings, int64_t leagueId) {
  const Json& room = teamMatchRoom(settings);
  return room.type == Json::Object && leagueIdOf(room) == leagueId;
}

const Json* findLeague(const Settings& settings, int64_t leagueId) {
  const Json& server = settings.server();
  for (const char* list : {"seasonRooms", "specialRooms", "takeFiveRooms"}) {
    if (const Json* league = findLeagueIn(server.get(list), leagueId)) return league;
  }
  if (isTeamMatchLeague(settings, leagueId)) return &teamMatchRoom(settings);
  return nullptr;
}

const Json& leagueFeatures(const Settings& settings, int64_t leagueId) {
  // Built once (thread-safe static initialisation) and never written.
  static const Json noFeatures(Json::Array);
  const Json* league = findLeague(settings, leagueId);
  if (!league) return noFeatures;
  const Json& features = league->get("features");
  return features.type == Json::Array ? features : noFeatures;
}

bool leagueHasFeature(const Settings& settings, int64_t leagueId, const char* name) {
  const std::string_view wanted = name ? name : "";
  for (const Json& feature : leagueFeatures(settings, leagueId).items) {
    const std::string_view text = feature.type == Json::String ? std::string_view(feature.str) : "";
    if (text == wanted) return true;
  }
  return false;
}

bool isTwoAsideLeague(const Settings& settings, int64_t leagueId) {
  return leagueHasFeature(settings, leagueId, "keeper") || leagueHasFeature(settings, leagueId, "arena");
}

bool isSpecialLeague(const Settings& settings, int64_t leagueId) {
  return findLeagueIn(settings.server().get("specialRooms"), leagueId) != nullptr;
}

int64_t& entryWallet(User& user, const Json* league) {
  if (league && league->get("entryType").type == Json::String && league->get("entryType").str == "diamond") {
    return user.diamond;
  }
  return user.gold;
}

bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds) {
  const std::string_view wanted = name ? name : "";
  const Json& products = settings.server().get("specialProducts");
  for (const Json& product : products.items) {
    const Json& productName = product.get("name");
    if (productName.type != Json::String || productName.str != wanted) continue;
    if (!product.get("enabled").asBool(true)) return false;
    if (product.get("permanent").asBool(false)) return true;
    break;  // a timed product: the user's own end time decides
  }
  return user.state.get("specials").get(wanted).asInt(0) > nowSeconds;
}

bool canPayEntry(const Settings& settings, int64_t leagueId, User& user, int64_t nowSeconds) {
  const Json* league = findLeague(settings, leagueId);
  if (!league) return false;
  return entryWallet(user, league) >= leagueEntryPrice(settings, leagueId, *league, user, nowSeconds);
}

bool chargeEntries(const Settings& settings, const AccountAccess& accounts, PvpMatch& match, int64_t nowSeconds) {
  if (match.roomId != 0) {
    // Player rooms play for nothing.
    for (MatchSeat& seat : match.seats) seat.entryPaid = 0;
    return true;
  }
  const Json* league = findLeague(settings, match.league);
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
      charge.price = leagueEntryPrice(settings, match.league, *league, *user, nowSeconds);
      charge.wallet = &entryWallet(*user, league);
    }
    if (*charge.wallet < charge.price) return false;
  }

  for (int i = 0; i < seats; ++i) {
    const Charge& charge = charges[i];
    match.seats[i].entryPaid = charge.price;
    if (!charge.user) continue;
    *charge.wallet = debit(*charge.wallet, charge.price);
    if (accounts.markDirty) accounts.markDirty(*charge.user);
  }
  return true;
}

int roomBotLevel(const PvpMatch& match) {
  return static_cast<int>(std::clamp<int64_t>(match.rules.get("botLevel").asInt(5), 1, 10));
}

int64_t seriesLength(const PvpMatch& match) { return std::max<int64_t>(1, match.options.get("matches").asInt(1)); }

void applyRoomRules(const Json& rules, match::Config& config) {
  const bool timed = rules.get("timed").asBool(true);
  config.timed = timed;
  config.lengthSeconds = timed ? toInt32(rules.get("time").asInt(90)) : 0;
  config.goalLimit = toInt32(rules.get("goalLimit").asInt(0));
  config.goldenGoal = rules.get("goldenGoal").asBool(false);
  config.goalArea = toFloat(rules.get("goalArea").asDouble(1.0));
  const std::string mode = rules.get("mode").asString("normal");
  config.continuousPowershot = mode == "fireball";
  config.bomb = mode == "bomb";
  config.bombMin = toInt32(rules.get("bombMin").asInt(3));
  config.bombMax = toInt32(rules.get("bombMax").asInt(9));
  config.gravity = toFloat(rules.get("gravity").asDouble(1.0));
  config.ballSpeed = toFloat(rules.get("ballSpeed").asDouble(1.0));
  config.bounce = toFloat(rules.get("bounce").asDouble(1.0));
  config.ballSize = toFloat(rules.get("ballSize").asDouble(1.0));
  config.powerUpMask = 0;
  for (const Json& power : rules.get("powers").items) {
    if (power.type != Json::String) continue;
    const int kind = match::powerUpKind(std::string_view(power.str));
    if (kind >= 1 && kind <= match::kPowerUpKinds) config.powerUpMask |= static_cast<uint16_t>(1u << kind);
  }
  config.powerSeconds = toFloat(rules.get("powerSeconds").asDouble(10.0));
  config.timeWasting = rules.get("timeWasting").asBool(true);
  config.hits = rules.get("hits").asBool(true);
}
