// The credit rules of a finished match (see match_rewards.h).
#include "hosting/match_rewards.h"

#include <algorithm>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/league_rules.h"
#include "hosting/pvp_match.h"
#include "progression/seasons.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/rewards.h"
#include "teams/league.h"
#include "teams/teams.h"

namespace hosting {

namespace {

// Most characters "lastMatches" keeps.
constexpr size_t kLastMatchesLength = 5;

// Every leave rule reads its member from the server "leave" object, falling back to the defaults
// given at each get.
const Json& leaveSettings(const Settings& settings) { return settings.server().get("leave"); }

// percent % of amount (both read as 0 when negative), rounded down.
int64_t shareOf(int64_t amount, int64_t percent) {
  // Negative inputs count as 0 and the product saturates before the division, which rounds down:
  // shareOf(1234, 10) = 12340 / 100 = 123.
  return saturatingMul(std::max<int64_t>(0, amount), std::max<int64_t>(0, percent)) / 100;
}

// The counter a refunded entry goes back to, by the league's "entryType".
bool paidInDiamonds(const Json& league) { return league.get("entryType").asString("gold") == "diamond"; }
// "prizeType" defaults to gold, like "entryType".
bool prizeInDiamonds(const Json& league) { return league.get("prizeType").asString("gold") == "diamond"; }

}  // namespace

// Example with the default 35: a leave at 20 seconds gives 2 and one at 35 seconds gives 3.
int32_t leaveKind(const Settings& settings, bool left, double seconds) {
  if (!left) return 1;
  const int64_t early = leaveSettings(settings).get("earlySeconds").asInt(35);
  return seconds < static_cast<double>(early) ? 2 : 3;
}

// Kind 0 (nobody left) never carries a penalty; otherwise the "penalty" setting (default true)
// applies except in take-five leagues.
bool leavePenaltyOn(const Settings& settings, int32_t leaveKind, int64_t leagueId) {
  if (leaveKind == 0) return false;
  return leaveSettings(settings).get("penalty").asBool(true) && takeFiveLeague(settings, leagueId) == nullptr;
}

// Without a penalty every result counts; with one, a late leave (3) counts, an early one (2) only
// when "countEarly" is set, and a leave before the start never does.
bool countsForSeason(const Settings& settings, int32_t leaveKind, int64_t leagueId) {
  if (!leavePenaltyOn(settings, leaveKind, leagueId)) return true;
  if (leaveKind == 3) return true;
  if (leaveKind == 2) return leaveSettings(settings).get("countEarly").asBool(false);
  return false;
}

void addLastMatch(User& user, int32_t outcome) {
  std::string text = user.state.get("lastMatches").asString("");
  // Win, draw and loss are stored as '2', '1' and '0'; example: "22101" plus a win is "221012",
  // trimmed to the last five, "21012".
  text += outcome == 1 ? '2' : (outcome == 0 ? '1' : '0');
  if (text.size() > kLastMatchesLength) text.erase(0, text.size() - kLastMatchesLength);
  user.state["lastMatches"] = text;
}

void recordPlayed(User& user, int32_t outcome, int64_t goalsFor, int64_t goalsAgainst, bool goals) {
  if (goals) {
    user.goalsFor = saturatingAdd(user.goalsFor, goalsFor);
    user.goalsAgainst = saturatingAdd(user.goalsAgainst, goalsAgainst);
  }
  addLastMatch(user, outcome);
}

MatchRewards::MatchRewards(Server& server, Database& database, const progression::Seasons& seasons,
                           social::Rewards& rewards, teams::Teams& teams)
    : server_(server), database_(database), seasons_(seasons), rewards_(rewards), teams_(teams) {}

std::string MatchRewards::payMatchRewards(User& user, const Json& league, int64_t entryPaid, int32_t outcome,
                                          int64_t goalsFor, int64_t goalsAgainst, int64_t opponentSupporters,
                                          bool opponentRobot, int32_t leaveKind, Json& boosts, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  const int64_t leagueId = league.get("leagueId").asInt(-1);
  const bool penalty = leavePenaltyOn(settings, leaveKind, leagueId);
  // mode 1 is a loss under a leave penalty; mode 2 is a win under a penalty for a leave before the
  // start or an early one (kind 1 or 2); anything else is mode 0.
  const int mode = outcome < 0 && penalty ? 1 : (outcome > 0 && penalty && leaveKind != 3 ? 2 : 0);
  // Only a penalized leave before the start makes the match uncounted for stats, last matches and
  // team records.
  const bool counted = !(leaveKind == 1 && leavePenaltyOn(settings, 1, leagueId));
  if (countsForSeason(settings, leaveKind, leagueId)) seasons_.recordSeasonResult(user, outcome, nowSec);

  const Json& config = settings.server().get("matchRewards");
  const bool takeFive = takeFiveLeague(settings, leagueId) != nullptr;
  const bool teamLeague = !takeFive && isTeamMatchLeague(settings, leagueId);
  const bool ordinary = !takeFive && !teamLeague;
  // Read before any change, so the loss cap below uses the count the player entered the match
  // with.
  const int64_t supportersBefore = user.supporters;
  int64_t gold = 0, diamonds = 0, points = 0, fans = 0, teamGold = 0, teamPoints = 0;
  // The entry comes back to the counter that paid it.
  auto refundEntry = [&] { (paidInDiamonds(league) ? diamonds : gold) = entryPaid; };
  // A prize goes to the counter the league pays in.
  auto payPrize = [&](int64_t amount) { (prizeInDiamonds(league) ? diamonds : gold) = amount; };

  if (outcome > 0) {
    // Example: opponentSupporters 3000 with the default 10% and fanMax 500 gives min(300, 500) =
    // 300, above fanWin 20, so 300 fans.
    fans = std::max<int64_t>(0, config.get("fanWin").asInt(20));
    const int64_t fanMax = config.get("fanMax").asInt(500);
    if (!opponentRobot && fanMax > 0)
      fans = std::max(fans, std::min(shareOf(opponentSupporters, config.get("fanPercent").asInt(10)), fanMax));
    // A win against an early leaver refunds the entry, gives no fans and no prize, and does not
    // count toward the bag.
    if (mode == 2) {
      refundEntry();
      fans = 0;
      points = ordinary ? league.get("win").asInt(0) : 0;
    } else {
      if (ordinary) {
        points = league.get("win").asInt(0);
        payPrize(league.get("price").asInt(0));
      } else if (teamLeague) {
        if (prizeInDiamonds(league))
          diamonds = league.get("price").asInt(0);
        else
          teamGold = league.get("price").asInt(0);
        teamPoints = league.get("win").asInt(0);
      }
      rewards_.countWinForBag(user, nowSec);
    }
  } else if (outcome < 0) {
    int64_t loss = std::max<int64_t>(0, config.get("fanLoss").asInt(10));
    const int64_t lossMax = config.get("fanLossMax").asInt(250);
    if (!opponentRobot && lossMax > 0) {
      // Example: supportersBefore 40 against 5000 gives base 40 and a share of 4, so the loss is
      // fanLoss 10, capped at the 40 held: -10.
      const int64_t base = std::min(supportersBefore, opponentSupporters);
      loss = std::max(loss, std::min(shareOf(base, config.get("fanPercent").asInt(10)), lossMax));
    }
    fans = -std::min(loss, std::max<int64_t>(0, supportersBefore));
  } else {
    const Json& drawPrice = league.get("drawPrice");
    const bool priced = drawPrice.type == Json::Int || drawPrice.type == Json::Double;
    // Only an ordinary league with a numeric drawPrice of at least 0 pays a draw prize; every
    // other draw refunds the entry.
    if (ordinary && priced && drawPrice.asInt(0) >= 0)
      payPrize(drawPrice.asInt(0));
    else
      refundEntry();
    points = ordinary ? config.get("drawPoints").asInt(1) : 0;
  }

  // Boosts apply only in mode 0, and only positive amounts are doubled, so a fan loss is never
  // doubled.
  boosts = Json(Json::Object);
  boosts["gold"] = mode == 0 && hasSpecial(settings, user, "x2_gold", nowSec);
  boosts["points"] = mode == 0 && hasSpecial(settings, user, "x2_point", nowSec);
  boosts["fans"] = mode == 0 && hasSpecial(settings, user, "x2_supporter", nowSec);
  if (gold > 0 && boosts.get("gold").asBool(false)) gold = saturatingMul(gold, 2);
  if (points > 0 && boosts.get("points").asBool(false)) points = saturatingMul(points, 2);
  if (fans > 0 && boosts.get("fans").asBool(false)) fans = saturatingMul(fans, 2);

  // Points and supporters are kept at 0 or above; gold and diamonds only saturate.
  user.points = std::max<int64_t>(0, saturatingAdd(user.points, points));
  user.gold = saturatingAdd(user.gold, gold);
  user.diamond = saturatingAdd(user.diamond, diamonds);
  user.supporters = std::max<int64_t>(0, saturatingAdd(user.supporters, fans));
  // A penalized loss (mode 1) records no lost fans; otherwise the negated fan change is recorded.
  social::Rewards::setLostFans(user, mode == 1 ? 0 : -fans);
  social::Rewards::setVideoReward(user, gold, points);

  std::string suffix;
  if (counted) {
    recordPlayed(user, outcome, goalsFor, goalsAgainst, true);
    teams_.recordMatch(user,
                       {.leagueId = leagueId,
                        .outcome = outcome,
                        .scored = goalsFor,
                        .conceded = goalsAgainst,
                        .gold = teamGold,
                        .points = std::max<int64_t>(0, teamPoints != 0 ? teamPoints : points)},
                       nowSec);
    if (mode == 2) suffix = ", opponent left early";
    if (mode == 1) suffix = leaveKind == 3 ? ", left" : ", left early";
  } else if (mode != 0) {
    suffix = ", left before the start";
  }
  database_.markDirty(user);
  // Example result: "+100 gold, 0 diamonds, 6 points, 300 fans, opponent left early".
  return "+" + std::to_string(gold) + " gold, " + std::to_string(diamonds) + " diamonds, " + std::to_string(points) +
         " points, " + std::to_string(fans) + " fans" + suffix;
}

// Passes straight through to the rewards object given to the constructor.
void MatchRewards::countWinForBag(User& user, int64_t nowSec) { rewards_.countWinForBag(user, nowSec); }

}  // namespace hosting
