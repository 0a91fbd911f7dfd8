// The bot's construction, its reaction to match events, its perception of
// the State, the power-ups it brings and picks, and its emotes.
//
// Every draw here happens in a fixed place: one at construction (silent),
// one more for a strong bot (its third preferred kind), four at every Reset
// or Kickoff event, two or three at a Goal (four when it emotes), and the
// documented draws of choosePowerUps, pickPowerUp, pickEmote and answerEmote.
// Perception draws nothing.
#include "match/bot_player.h"

#include <algorithm>
#include <iterator>

#include "match/state.h"

namespace {

// Emotes after the bot scored, after it conceded, and at the end of a match
// by situation.
constexpr int kScoredEmotes[] = {7, 5, 3, 2};
// Each array's length equals the n of the draw that indexes it: draw(4) for scored, draw(3) for
// conceded, draw(4) for won, draw(6) for lost and draw(4) for other. A length and its draw must
// change together.
constexpr int kConcededEmotes[] = {6, 5, 1};
constexpr int kWonEmotes[] = {6, 5, 1, 4};
constexpr int kLostEmotes[] = {7, 5, 0, 2, 3, 8};
constexpr int kOtherEmotes[] = {7, 6, 5, 9};

// Answers to a human's emote: row[e] = {count, answers...}.
constexpr int kAnswers[10][7] = {
    {5, 7, 6, 5, 0, 8}, {6, 7, 5, 0, 2, 3, 8}, {3, 6, 1, 4},       {4, 6, 5, 1, 4}, {1, 5},
    {2, 5, 8},          {4, 7, 0, 3, 8},       {5, 7, 6, 5, 0, 8}, {4, 6, 5, 0, 1}, {2, 5, 9},
};

// Power-up kinds a bot brings: list A (10 only without continuous
// powershots), list B, and the kinds of random-power matches.
constexpr std::uint8_t kListA[] = {10, 2, 1, 6, 7};
constexpr std::uint8_t kListB[] = {3, 5, 4};
constexpr std::uint8_t kRandomKinds[] = {5, 1, 4, 3, 10, 2, 6, 8, 7};

// Keeps the list's order, so a draw index always maps to the same kind for the same Config. Kind
// 10 is dropped when skipPowershot is set.
template <std::size_t N>
std::vector<std::uint8_t> allowed(const match::Config& config, const std::uint8_t (&kinds)[N], bool skipPowershot) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t k : kinds) {
    if (skipPowershot && k == 10) continue;
    if (config.allowsPowerUp(k)) out.push_back(k);
  }
  return out;
}

// Removing the taken kind means one choosePowerUps call never picks a kind twice. The index always
// comes from draw(list.size()), so it is in range.
std::uint8_t takeAt(std::vector<std::uint8_t>& list, int index) {
  const std::uint8_t k = list[static_cast<std::size_t>(index)];
  list.erase(list.begin() + index);
  return k;
}

}  // namespace

// rng is seeded before the body runs, so the draws below come first in the sequence: silent, then
// the strong bot's third preferred kind.
BotPlayer::BotPlayer(int slotIn, float rate, bool beginnerIn, std::uint32_t seed) : rng(seed) {
  slot = slotIn == 1 ? 1 : 0;
  side = slot == 1 ? 1 : 2;
  beginner = beginnerIn ? 1 : 0;
  // A rate that is not a number plays as 0 rather than poisoning every
  // comparison of the decision.
  mistakeRate = rate > 1.0f ? 1.0f : (rate >= 0.0f ? rate : 0.0f);
  // Uses the raw rate, so a negative rate is strong even though it is clamped to 0. For example,
  // 0.5 is strong and 0.6 is not. A NaN rate clamps to 0 and therefore also reads as strong.
  strong = (rate < 0.0f || mistakeRate < 0.5001f) ? 1 : 0;
  silent = draw(5) == 0 ? 1 : 0;
  // Only strong bots make this draw, so every later draw of a strong bot sits one place further
  // along the sequence.
  if (strong) preferredPowerUps = {3, 2, static_cast<std::uint8_t>(draw(2) == 1 ? 5 : 1)};
}

// Drops the generator's low bit before the modulo. n of 0 would divide by zero.
int BotPlayer::draw(int n) { return static_cast<int>((rng() >> 1) % static_cast<std::uint32_t>(n)); }

// Resets emoteIdle, the seconds counted since the last queued emote.
void BotPlayer::queueEmote(int emote, int reason) {
  emoteQueue.push_back({emote, reason});
  emoteIdle = 0;
}

void BotPlayer::restart() {
  // kickoffWait is 10 to 19 steps; for example, a draw of 3 gives 13.
  kickoffWait = static_cast<float>(draw(10) + 10);
  newHomeSpots();
  chase = draw(2);
  inPlay = 1;
  attackRun = 0;
  mood = -1;
  stuckSeen = 0;
  chaseBlock = 0;
  powerUpDelay = 0;
  jumpDelay = 0;
}

void BotPlayer::onEvent(const match::Event& event) {
  using match::EventKind;
  switch (event.kind) {
    case EventKind::Reset:
    case EventKind::Kickoff:
      restart();
      break;
    case EventKind::Goal: {
      const bool ours = event.player == slot;
      inPlay = 0;
      // A scorer's mood is 0 to 3, a conceder's 1 to 3. The kick-choice draw and the one-in-six
      // emote draw follow in this fixed order.
      mood = ours ? draw(4) : draw(3) + 1;
      kickChoice = draw(2) == 0 ? 1 : 0;
      if (draw(6) == 0) {
        if (ours) {
          queueEmote(kScoredEmotes[draw(4)], kEmoteScored);
        } else {
          queueEmote(kConcededEmotes[draw(3)], kEmoteConceded);
        }
      }
      break;
    }
    case EventKind::Touch:
      // Only the bot's own touches with bit 0 or bit 2 of arg set restart the sinceTouch count.
      if (event.player == slot && (event.arg & 5) != 0) sinceTouch = 0;
      break;
    case EventKind::Stuck:
      stuckSeen = 1;
      break;
    case EventKind::PowerupRejected:
      // A rejected power-up goes back to the front of the list, so it is the first one tried
      // again.
      if (event.player == slot) powerUps.insert(powerUps.begin(), event.arg);
      break;
    case EventKind::Hit:
      if (event.player == 1 - slot) opponentHit = 1;
      break;
    default:
      break;
  }
}

match::InputEvent BotPlayer::update(const match::Config& config, const match::State& state, const match::Event* events,
                                    std::uint64_t count, int opponentCount, bool randomPower) {
  // A null events pointer skips event handling whatever count says.
  if (events) {
    for (std::uint64_t i = 0; i < count; ++i) onEvent(events[i]);
  }
  match::InputEvent input;
  // Outside play and after-goal phases the events are still handled, but perception and decision
  // are skipped. The input stays default and nothing further is drawn.
  if (state.phase != match::kPhasePlay && state.phase != match::kPhaseAfterGoal) return input;
  perceive(config, state, opponentCount);
  decide(randomPower);
  // Left is bit 0 and right bit 1; jump, kick and low kick are bits 2 to 4. The caller masks these
  // with 3 and 28.
  input.keys = static_cast<std::uint8_t>(outLeft | outRight << 1);
  input.actions = static_cast<std::uint8_t>(outJump << 2 | outKick << 3 | outLowKick << 4);
  input.powerUp = usePowerUpNow ? powerUpKind : 0;
  return input;
}

void BotPlayer::perceive(const match::Config& config, const match::State& state, int opponentCount) {
  const match::PlayerState& self = state.players[slot];
  const match::PlayerState& other = state.players[1 - slot];

  extraWidth = config.extraWidth;
  ballX = static_cast<float>(state.ballX);
  ballY = static_cast<float>(state.ballY);
  // The precise simulation keeps speeds per second in its own units.
  const double speedUnit = config.preciseSimulation ? 38.25 : 1.0;
  ballVX = static_cast<float>(state.ballVX / speedUnit);
  ballVY = static_cast<float>(state.ballVY / speedUnit);
  powershotFlying = state.powershotFlying;

  // While the opponent is invisible, opponentX and opponentBig keep their last seen values and
  // opponentY reads -45.
  if (!(other.invisibleFor > 0)) {
    opponentX = static_cast<float>(other.x);
    opponentBig = other.bigFor > 0 ? 1 : 0;
    opponentY = static_cast<float>(other.y);
  } else {
    opponentY = -45.0f;
  }
  selfX = static_cast<float>(self.x);
  selfY = static_cast<float>(self.y);

  const bool special = self.invisibleFor > 0 || self.cloneFor > 0 || other.frozenFor > 0 || self.goalScale > 1.0f ||
                       other.goalScale > 1.0f || other.reversedFor > 0 || (!(other.bigFor > 0) && self.bigFor > 0);
  if (special) {
    specialState = 1;
  } else {
    // With no special effect, specialState carries the opponent's warning value, or 1 if the
    // opponent is stunned.
    specialState = other.warned ? other.warned : (other.stunnedFor > 0 ? 1 : 0);
  }

  selfReversed = self.reversedFor > 0;
  selfFrozen = self.frozenFor > 0;
  selfStunned = self.stunnedFor > 0;
  opponentFrozen = other.frozenFor > 0;
  selfBig = self.bigFor > 0;
  opponentClone = other.cloneFor > 0;
  opponentInvisible = other.invisibleFor > 0;
  selfClone = self.cloneFor > 0;
  selfInvisible = self.invisibleFor > 0;
  selfWarned = self.warned;
  ownGoalScale = self.goalScale;
  opponentGoalScale = other.goalScale;
  ownGoalLarge = ownGoalScale > 1.0f;
  opponentGoalSmall = opponentGoalScale < 1.0f;
  opponentPowerUps = opponentCount;

  scale0 = static_cast<float>(match::playerScale(config, state, 0));
  scale1 = static_cast<float>(match::playerScale(config, state, 1));

  timeLeft = config.timed ? static_cast<float>(state.timeLeft) : 100000.0f;
  score0 = state.players[0].goals;
  score1 = state.players[1].goals;

  calm = state.phase == match::kPhasePlay && !selfBig && !opponentFrozen && !(other.reversedFor > 0) &&
         opponentGoalScale >= 1.0f && opponentGoalScale <= 1.05f && ownGoalScale >= 0.95f && ownGoalScale <= 1.05f &&
         !self.powershotReady && !state.powershotFlying;
}

std::vector<std::uint8_t> BotPlayer::choosePowerUps(const match::Config& config, bool noPowerUps) {
  if (noPowerUps) {
    powerUps.clear();
    return {};
  }
  // Above 0.75 the bot brings 1 or 2 power-ups, above 0.5 it brings 2 or 3, otherwise 3. For
  // example, rate 0.6 with a draw of 1 gives 3.
  const int count = mistakeRate > 0.75f ? 1 + draw(2) : mistakeRate > 0.5f ? 2 + draw(2) : 3;
  std::vector<std::uint8_t> a = allowed(config, kListA, config.continuousPowershot != 0);
  std::vector<std::uint8_t> b = allowed(config, kListB, false);
  std::vector<std::uint8_t> picked;
  bool aSpent = false;
  for (int i = 0; i < count; ++i) {
    // Once list A is empty or spent, picks come from list B. When B is also empty the loop stops,
    // so fewer than count kinds can come back.
    if (a.empty() || aSpent) {
      if (b.empty()) break;
      picked.push_back(takeAt(b, draw(static_cast<int>(b.size()))));
      continue;
    }
    picked.push_back(takeAt(a, draw(static_cast<int>(a.size()))));
    // These draws happen only after a pick from list A, and they are part of the fixed draw order.
    if (i == 1 && draw(3) == 0) aSpent = true;
    if (i == 2 && draw(2) == 0) aSpent = true;
  }
  continuousPowershot = config.continuousPowershot;
  powerUps = picked;
  return picked;
}

std::uint8_t BotPlayer::pickPowerUp(const match::Config& config) {
  const std::vector<std::uint8_t> kinds = allowed(config, kRandomKinds, false);
  // An empty list returns 0 without drawing.
  if (kinds.empty()) return 0;
  return kinds[static_cast<std::size_t>(draw(static_cast<int>(kinds.size())))];
}

int BotPlayer::pickEmote(int situation) {
  // Situation 1 uses the won list and situation 2 the lost list; any other value uses the
  // remaining list.
  if (situation == 1) return kWonEmotes[draw(4)];
  if (situation == 2) return kLostEmotes[draw(6)];
  return kOtherEmotes[draw(4)];
}

void BotPlayer::answerEmote(unsigned emote) {
  // An out-of-range emote costs no draw. Otherwise the one-in-six draw always happens, and the
  // answer draw follows only on success.
  if (emote > 9) return;
  if (draw(6) != 0) return;
  const int* row = kAnswers[emote];
  // 1 + draw(row[0]) indexes 1..count. For example, row 4 is {1, 5}, so draw(1) is 0 and the
  // answer is row[1].
  queueEmote(row[1 + draw(row[0])], kEmoteAnswer);
}
