// The start message 5508: everything a game needs to run the same match as
// the server, built once per start right after the host set-up and kept in
// PvpMatch::startMessage for late watchers and returning players.
//
// Members, in this order (a member of one branch only is absent otherwise):
//   "time", "ball"                 texts: custom rules, friendly options or
//                                  the league (a league match's ball is drawn)
//   "p1"/"p2" + "supporters"       seat 0 / seat 1: supporters / 10 (double)
//     "_stadiumDrum", "_stadiumTourch", "_stadiumFlag", "_stadiumBanner" (bools),
//     "_stadiumNameTag" (text), "_stadiumJersey" (integer), "items" (array):
//     a player's from its special products; a robot's drawn, more with more
//     supporters (none at 100 or fewer)
//   "seatItems", "seats"           four seats only: items and user ids per seat
//   "matches"                      friend series length, else "1"
//   "goalarea"                     "%g" of the goal area
//   "tickrate" .. "kicktogether"   the host limits (jump and kick 0 under macros "on")
//   "inputrecords"                 1
//   "quickplaces" .. "quickrelease"  the press-check settings, macro mode 0 only
//   "macros"                       "on" (mode 2) or "half" (mode 1)
//   "sim"                          the match::Config (keys of simJson)
#include "hosting/start_message.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/random.h"
#include "hosting/league_rules.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "match/press_check.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

// A robot's crowd is drawn only above this many supporters / 10.
constexpr double kRobotCrowdFrom = 10;

// The stand of one of the two sides.
struct Stand {
  double supporters = 0;
  bool drum = false;
  bool torch = false;
  bool flag = false;
  bool banner = false;
  std::string nameTag;
  int64_t jersey = 0;
};

// A draw of the process generator below a chance of f x share percent.
bool drawn(uint32_t modulo, double f, double share) { return static_cast<double>(random32() % modulo) < f * share; }

Stand robotStand(const Json& profile) {
  Stand stand;
  stand.supporters = static_cast<double>(profile.get("user").get("supporters").asInt(0)) / 10.0;
  const double f = stand.supporters > kRobotCrowdFrom ? stand.supporters : 0;
  stand.drum = drawn(100, f, 0.45);
  stand.torch = drawn(100, f, 0.35);
  stand.flag = drawn(100, f, 0.4);
  stand.banner = drawn(100, f, 0.5);
  if (drawn(100, f, 0.2)) stand.nameTag = profile.get("user").get("username").asString("");
  if (drawn(20, f, 0.35)) stand.jersey = random32() % 10 + 1;
  return stand;
}

void addStand(Json& out, const char* prefix, const Stand& stand, const Json& items) {
  const std::string p(prefix);
  out[p + "supporters"] = stand.supporters;
  out[p + "_stadiumDrum"] = stand.drum;
  out[p + "_stadiumTourch"] = stand.torch;
  out[p + "_stadiumFlag"] = stand.flag;
  out[p + "_stadiumBanner"] = stand.banner;
  out[p + "_stadiumNameTag"] = stand.nameTag;
  out[p + "_stadiumJersey"] = stand.jersey;
  out[p + "items"] = items;
}

std::string goalAreaText(float goalArea) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(goalArea));
  return text;
}

}  // namespace

Json skillsJson(const match::Skill& skill) {
  Json out(Json::Object);
  out["scale"] = static_cast<double>(skill.scale);
  out["kick"] = static_cast<double>(skill.kick);
  out["move"] = static_cast<double>(skill.move);
  out["jump"] = static_cast<double>(skill.jump);
  return out;
}

Json simJson(const match::Config& c) {
  Json sim(Json::Object);
  sim["length"] = c.lengthSeconds;
  sim["goalArea"] = static_cast<double>(c.goalArea);
  sim["continuousPowershot"] = c.continuousPowershot != 0;
  sim["bomb"] = c.bomb != 0;
  sim["goldenGoal"] = c.goldenGoal != 0;
  sim["bombMin"] = c.bombMin;
  sim["bombMax"] = c.bombMax;
  sim["extraWidth"] = static_cast<double>(c.extraWidth);
  sim["extraHeight"] = static_cast<double>(c.extraHeight);
  sim["seed"] = c.seed;
  sim["precise"] = c.preciseSimulation != 0;
  sim["ballGravity"] = static_cast<double>(c.gravity);
  sim["ballSpeed"] = static_cast<double>(c.ballSpeed);
  sim["ballBounce"] = static_cast<double>(c.bounce);
  sim["ballSize"] = static_cast<double>(c.ballSize);
  sim["goalLimit"] = c.goalLimit;
  sim["timed"] = c.timed != 0;
  sim["powers"] = c.powerUpMask;
  sim["powerSeconds"] = static_cast<double>(c.powerSeconds);
  sim["timeWasting"] = c.timeWasting != 0;
  sim["warnSeconds"] = c.warnSeconds;
  sim["cardSeconds"] = c.cardSeconds;
  sim["penaltyArea"] = c.penaltyArea;
  sim["hits"] = c.hits != 0;
  sim["keepers"] = c.keepers != 0;
  sim["arena"] = c.arena != 0;
  sim["keeperJumpDelay"] = c.keeperJumpDelay;
  const bool fourSeats = c.keepers || c.arena;
  Json skills(Json::Array);
  skills.push(skillsJson(c.skill0));
  skills.push(skillsJson(c.skill1));
  if (fourSeats) {
    skills.push(skillsJson(c.skill2));
    skills.push(skillsJson(c.skill3));
  }
  sim["skills"] = std::move(skills);
  if (fourSeats) {
    sim["bot"] = skillsJson(c.botSkill);
    sim["bots"] = c.botSeats;
  }
  return sim;
}

namespace hosting {

Json Matches::buildStartJson(const PvpMatch& match) {
  const Settings& settings = *server_.settings;
  const Json* league = findLeague(settings, match.league);
  Json out(Json::Object);

  if (hasCustomRules(match)) {
    out["time"] = std::to_string(match.rules.get("time").asInt(90));
    out["ball"] = std::to_string(match.rules.get("ball").asInt(1));
  } else if (match.friendly) {
    out["time"] = std::to_string(match.options.get("time").asInt(90));
    out["ball"] = std::to_string(match.options.get("ball").asInt(1));
  } else {
    out["time"] = std::to_string(league ? league->get("length").asInt(90) : 90);
    out["ball"] = std::to_string(random32() % 5 + 1);
  }

  const char* prefixes[2] = {"p1", "p2"};
  for (int k = 0; k < 2; ++k) {
    const MatchSeat& seat = match.seats[static_cast<size_t>(k)];
    Stand stand;
    if (const Json* profile = isHumanSeat(match, k) ? nullptr : seatRobotProfile(match, k)) {
      stand = robotStand(*profile);
    } else if (User* user = database_.findUser(seat.userId)) {
      stand.supporters = static_cast<double>(user->supporters) / 10.0;
      stand.drum = hasSpecial(server_, *user, "stadiumDrum");
      stand.torch = hasSpecial(server_, *user, "stadiumTourch");
      stand.flag = hasSpecial(server_, *user, "stadiumFlag");
      stand.banner = hasSpecial(server_, *user, "stadiumBanner");
      if (hasSpecial(server_, *user, "stadiumNameTag")) stand.nameTag = user->username;
      if (hasSpecial(server_, *user, "stadiumJersey"))
        stand.jersey = std::max<int64_t>(user->state.get("specials").get("stadiumJersey_color").asInt(0), 1);
    }
    addStand(out, prefixes[k], stand, seat.items);
  }

  if (match.seatCount == 4) {
    Json items(Json::Array);
    Json seats(Json::Array);
    for (const MatchSeat& seat : match.seats) {
      items.push(Json(seat.items));
      seats.push(std::to_string(seat.userId));
    }
    out["seatItems"] = std::move(items);
    out["seats"] = std::move(seats);
  }

  out["matches"] = std::to_string(match.friendly ? seriesLength(match) : 1);
  out["goalarea"] = goalAreaText(match.config.goalArea);
  const match::HostLimits limits = matchHostLimits(settings.server(), match);
  out["tickrate"] = limits.tickRate;
  out["cmdrate"] = limits.inputRate;
  out["opponentbehind"] = limits.opponentBehindMs;
  out["jumpgap"] = limits.jump.minGapMs;
  out["jumpburst"] = limits.jump.burst;
  out["jumprefill"] = limits.jump.refillMs;
  out["kickgap"] = limits.kick.minGapMs;
  out["kickburst"] = limits.kick.burst;
  out["kickrefill"] = limits.kick.refillMs;
  out["kicktogether"] = limits.kick.together ? 1 : 0;
  out["inputrecords"] = 1;

  const int macros = macrosMode(match);
  if (macros == 0) {
    pressCheckGameJson(settings.server(), out);
  } else {
    out["macros"] = macros == 2 ? "on" : "half";
  }
  out["sim"] = simJson(match.config);
  return out;
}

}  // namespace hosting
