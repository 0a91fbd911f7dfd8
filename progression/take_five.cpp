// Target 5 rooms, runs and commands (see take_five.h). Amounts that come
// from stored records or settings (run gold, opponents' gold, prices) never
// credit a player by being negative, and sums of them saturate.
#include "progression/take_five.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "progression/seasons.h"
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace progression {

namespace {

// The lowest continue price factor: a smaller one would make a continue
// cost without bound.
constexpr double kMinContinueMultiply = 0.01;
constexpr double kDefaultContinueMultiply = 100.0;
// 2^63: the first double beyond the 64-bit range.
constexpr double kBeyondInt64 = 9223372036854775808.0;

// A reply text in both languages; "TR" sessions get the Turkish one.
struct Text {
  const char* english;
  const char* turkish;
};

constexpr Text kNothingToContinue{"There is no match to continue.", "Devam edilecek maç yok."};
constexpr Text kTooFewDiamonds{"You don't have enough diamond.", "Yeterli elmasınız yok."};

Json refusal(const Session& session, const Text& text) {
  return replyError(session.language == "TR" ? text.turkish : text.english);
}

// A room's entry price; a negative one counts as 0, so a start never
// credits gold.
int64_t entryPrice(const Json& room) { return std::max<int64_t>(0, room.get("entryPrice").asInt(0)); }

}  // namespace

// Worked example with the default factor 100 and 1000 run gold: at step 5 the step factor is 1, so
// ceil(1000 / 100) = 10 diamonds; at step 3 it is 2, so ceil(1000 / 200) = 5; at step 1 it is 3,
// so ceil(1000 / 300) = 4. Later steps cost more.
int64_t continuePrice(const Settings& settings, int64_t gold, int64_t step) {
  double multiply = settings.game().get("takeFiveContinueMultiply").asDouble(kDefaultContinueMultiply);
  if (!(multiply >= kMinContinueMultiply)) multiply = kMinContinueMultiply;  // also NaN
  const double stepFactor = 1.0 + 0.5 * (static_cast<double>(kTakeFiveSteps) - static_cast<double>(step));
  const double cost = std::ceil(static_cast<double>(gold) / (stepFactor * multiply));
  if (!(cost > 0.0)) return 0;  // negative, zero, or 0/0 of a damaged run
  // Converting a double at or above 2^63 to int64_t is undefined behaviour, so this cap has to
  // come before the cast.
  if (cost >= kBeyondInt64) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(cost);
}

// Copying is deleted, so the object that the registered lambdas captured as this is the one that
// stays registered.
TakeFive::TakeFive(Server& server, Accounts& accounts, const Seasons& seasons)
    : server_(server), accounts_(accounts), seasons_(seasons) {
  using Handler = void (TakeFive::*)(Server&, Session&, const Message&);
  // Each entry pairs a command number with its member handler. All three are registered behind the
  // "takeFive" feature.
  const struct {
    int32_t command;
    Handler handler;
  } commands[] = {
      {7201, &TakeFive::handleTakeFiveRooms},
      {7202, &TakeFive::handleTakeFiveRun},
      {400, &TakeFive::handleTakeFiveContinue},
  };
  for (const auto& entry : commands) {
    server.addCommand(entry.command, {.feature = "takeFive"},
                      [this, handler = entry.handler](Server& s, Session& session, const Message& message) {
                        (this->*handler)(s, session, message);
                      });
  }
  // addTakeFiveFields is static and needs no capture. The wins view uses the default nowSec, so it
  // counts wins against the current time.
  accounts.views.addTakeFiveFields = [](const User& user, Json& out) { addTakeFiveFields(user, out); };
  accounts.views.takeFiveWinsNeeded = [this](const User& user) { return takeFiveWinsNeeded(user); };
}

const Json* TakeFive::takeFiveRoom(int64_t leagueId) const { return takeFiveLeague(*server_.settings, leagueId); }

int64_t TakeFive::takeFiveWinsNeeded(const User& user, int64_t nowSec) const {
  // Example: a setting of 10 with 3 season wins leaves 7 to win. With 12 wins the difference is
  // -2, which the max turns into 0. saturatingSub keeps an extreme stored stat from overflowing.
  const int64_t needed = server_.settings->server().get("takeFiveSeasonWins").asInt(0);
  if (needed <= 0) return 0;
  return std::max<int64_t>(0, saturatingSub(needed, seasons_.seasonStat(user, "win", nowSec)));
}

const Json* TakeFive::activeTakeFive(const User& user) {
  const Json& run = user.state.get("takeFive");
  if (run.type != Json::Object) return nullptr;
  // A run whose "step" is missing or 0 reads as inactive, just like a lost one.
  if (run.get("lost").asBool(false) || run.get("step").asInt(0) <= 0) return nullptr;
  return &run;
}

int64_t TakeFive::takeFiveGold(const User& user) {
  const Json& run = user.state.get("takeFive");
  // Unlike activeTakeFive, this also reports a lost run's gold, and that is what an opponent's win
  // adds.
  return run.type == Json::Object ? run.get("gold").asInt(0) : 0;
}

void TakeFive::addTakeFiveFields(const User& user, Json& out) {
  const Json* run = activeTakeFive(user);
  if (run == nullptr) return;
  out["tfStep"] = run->get("step").asInt(0);
  out["tfGold"] = run->get("gold").asInt(0);
}

bool TakeFive::startTakeFiveRun(User& user, int64_t leagueId, bool free, int64_t nowSec) {
  const Json* active = activeTakeFive(user);
  // A search in the room of the active run confirms that run. It charges nothing and does not look
  // at season wins.
  if (active != nullptr && active->get("leagueId").asInt(0) == leagueId) return true;
  const Json* room = takeFiveRoom(leagueId);
  // Both checks come before any charge, so a refusal leaves the user unchanged.
  if (room == nullptr || takeFiveWinsNeeded(user, nowSec) != 0) return false;
  const int64_t price = entryPrice(*room);
  if (!free) {
    if (user.gold < price) return false;
    user.gold -= price;
  }
  Json run(Json::Object);
  run["leagueId"] = leagueId;
  run["step"] = int64_t{1};
  // Even a free start records the entry price as the run's gold.
  run["gold"] = price;
  run["lost"] = false;
  // This replaces any earlier run, whether it was lost or active in another room.
  user.state["takeFive"] = std::move(run);
  accounts_.database.markDirty(user);
  logLine("INFO", "user %lld: Target 5 run in league %lld (entry %lld%s)", static_cast<long long>(user.id),
          static_cast<long long>(leagueId), static_cast<long long>(price), free ? ", free" : "");
  return true;
}

std::string TakeFive::takeFiveAfterMatch(User& user, int32_t outcome, int64_t opponentGold) {
  // Checking with get first means a user without a run never reaches operator[] on "takeFive".
  if (user.state.get("takeFive").type != Json::Object) return "";
  Json& run = user.state["takeFive"];
  // A draw, or any result of a lost run, returns before markDirty, so the user is not flagged.
  if (outcome == 0 || run.get("lost").asBool(false)) return "";
  accounts_.database.markDirty(user);
  if (outcome < 0) {
    run["lost"] = true;
    return ", Target 5 lost at step " + std::to_string(run.get("step").asInt(0));
  }
  // Example: a win at step 4 with 1000 run gold against an opponent holding 3000 gives step 5 and
  // 4000 gold. A win at step 5 gives step 6, which is above kTakeFiveSteps, so the run pays out.
  const int64_t step = saturatingAdd(run.get("step").asInt(0), 1);
  const int64_t gold = saturatingAdd(run.get("gold").asInt(0), std::max<int64_t>(0, opponentGold));
  if (step > kTakeFiveSteps) {
    // A damaged record's negative gold pays nothing rather than taking gold.
    const int64_t payout = std::max<int64_t>(0, gold);
    user.gold = saturatingAdd(user.gold, payout);
    // The settled run is erased, so the next search in that room starts a new run.
    user.state.erase("takeFive");
    return ", Target 5 won: +" + std::to_string(payout) + " gold";
  }
  run["gold"] = gold;
  run["step"] = step;
  return ", Target 5 step " + std::to_string(step) + " with " + std::to_string(gold) + " gold";
}

Json TakeFive::takeFiveRooms() const {
  Json leagues(Json::Array);
  const Json& rooms = server_.settings->server().get("takeFiveRooms");
  if (rooms.type == Json::Array) {
    for (const Json& room : rooms.items) {
      // Entries that are not objects are skipped. A room without "enabled" counts as enabled.
      if (room.type != Json::Object || !room.get("enabled").asBool(true)) continue;
      Json entry(Json::Object);
      entry["leagueId"] = room.get("leagueId").asInt(0);
      // Length (defaulting to 90) and entry price are written as text, while "price" stays a
      // number. The entry price is the clamped value that a start would charge.
      entry["length"] = std::to_string(room.get("length").asInt(90));
      entry["entryPrice"] = std::to_string(entryPrice(room));
      entry["price"] = room.get("price").asInt(0);
      leagues.push(std::move(entry));
    }
  }
  Json result(Json::Object);
  result["leagues"] = std::move(leagues);
  return replyOk(std::move(result));
}

Json TakeFive::takeFiveRun(const User& user) const {
  const Json* run = activeTakeFive(user);
  // A stored run whose room has left the settings is reported as no run, even though it stays in
  // the user's state.
  if (run == nullptr || takeFiveRoom(run->get("leagueId").asInt(0)) == nullptr) return replyError("no run");
  Json result(Json::Object);
  result["leagueId"] = run->get("leagueId").asInt(0);
  result["tfStep"] = run->get("step").asInt(0);
  result["tfGold"] = run->get("gold").asInt(0);
  return replyOk(std::move(result));
}

Json TakeFive::continueTakeFive(const Session& session, User& user, const Json& request) {
  if (user.state.get("takeFive").type != Json::Object) return refusal(session, kNothingToContinue);
  Json& run = user.state["takeFive"];
  const int64_t leagueId = run.get("leagueId").asInt(0);
  // Only a lost run can be continued, and only for the room the request names. The request's key
  // is "leagueID", while the stored key is "leagueId".
  if (!run.get("lost").asBool(false) || leagueId != request.get("leagueID").asInt(0) ||
      takeFiveRoom(leagueId) == nullptr)
    return refusal(session, kNothingToContinue);
  // A missing step reads as 1, the cheapest price. Example: 4000 gold at step 4 with factor 100
  // gives ceil(4000 / 150) = 27 diamonds.
  const int64_t cost = continuePrice(*server_.settings, run.get("gold").asInt(0), run.get("step").asInt(1));
  // A capped price of the int64_t maximum fails this check for every balance.
  if (user.diamond < cost) return refusal(session, kTooFewDiamonds);
  user.diamond -= cost;
  // Step and gold stay as they were at the loss; clearing "lost" is all it takes to make the run
  // active again.
  run["lost"] = false;
  accounts_.database.markDirty(user);
  const int64_t step = run.get("step").asInt(0);
  logLine("INFO", "%s: Target 5 goes on at step %lld for %lld diamonds", sessionLabel(session).c_str(),
          static_cast<long long>(step), static_cast<long long>(cost));
  Json result(Json::Object);
  result["diamond"] = user.diamond;
  result["tfStep"] = step;
  result["tfGold"] = run.get("gold").asInt(0);
  return replyOk(std::move(result));
}

// This handler does not call requireUser, so the room list is sent without a login.
void TakeFive::handleTakeFiveRooms(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, takeFiveRooms());
}

void TakeFive::handleTakeFiveRun(Server& server, Session& session, const Message& message) {
  const User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, takeFiveRun(*user));
}

void TakeFive::handleTakeFiveContinue(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, continueTakeFive(session, *user, message.object()));
}

}  // namespace progression
