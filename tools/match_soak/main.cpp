// match_soak: plays a fixed list of bot-against-bot matches (two and four
// seats, several modes, the precise two-player simulation) from fixed seeds
// and prints one line per match with a 64-bit hash of its final State, its
// event list and the bots' emotes. Every build of the match library and the
// bot, whatever the compiler or optimisation, must print the same lines;
// scripts/checks/match-determinism compares a g++ and a clang -O0 build. A
// difference means contraction, an uninitialised value or
// implementation-defined behaviour has leaked into the simulation or the bot.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "match/bot_match.h"

namespace {

using namespace match;

// FNV-1a over the values fed to it, each by its bytes; callers feed members
// one by one so that padding never takes part.
class Hash {
 public:
  template <typename T>
  void add(T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes) {
      h_ ^= b;
      h_ *= 0x100000001b3ull;
    }
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

void addPlayer(Hash& h, const PlayerState& p) {
  for (double v : {p.x, p.y, p.vy}) h.add(v);
  for (std::uint8_t v : {p.keys, p.kickPressed, p.lowKickPressed, p.jumpQueued}) h.add(v);
  for (double v : {p.kickCooldown, p.frozenFor, p.bigFor, p.invisibleFor, p.reversedFor, p.stunnedFor,
                   p.goalSizeFor, p.cloneFor})
    h.add(v);
  h.add(p.goalScale);
  h.add(p.powershotReady);
  h.add(p.goals);
  h.add(p.touches);
  h.add(p.cloneBig);
  for (double v : {p.cloneX, p.cloneY, p.cloneVY}) h.add(v);
  h.add(p.warned);
  for (double v : {p.areaTime, p.cardTime, p.cardDelay, p.swingAngle}) h.add(v);
  h.add(p.swinging);
  h.add(p.swingHits);
  for (double v : p.preciseTimers) h.add(v);
  h.add(p.hitMeter);
  h.add(p.hitCooldown);
  h.add(p.freezeShards);
  for (double v : {p.keeperY, p.keeperVY, p.keeperStunnedFor, p.keeperJumpWait}) h.add(v);
}

std::uint64_t hashMatch(const BotMatchResult& r) {
  Hash h;
  const State& s = r.state;
  h.add(s.time);
  h.add(s.phase);
  h.add(s.countdown);
  h.add(s.timeLeft);
  h.add(s.overtime);
  for (const PlayerState& p : s.players) addPlayer(h, p);
  h.add(s.arena);
  h.add(s.leftSeats);
  for (double v : {s.ballX, s.ballY, s.ballVX, s.ballVY}) h.add(v);
  h.add(s.ballOnGround);
  for (double v : {s.preciseAux, s.ballFrozenFor, s.ballHeldFor}) h.add(v);
  h.add(s.powershotFlying);
  h.add(s.bombArmed);
  h.add(s.bombOwner);
  for (double v : {s.bombLeft, s.bombFuse, s.nextBombIn}) h.add(v);
  for (std::uint32_t v : {s.lastGoal, s.wasteOffset}) h.add(v);
  h.add(s.kickoffs);
  h.add(s.rng);
  h.add(s.swapBits);
  h.add(s.botKeeperBits);
  for (const Event& e : r.events) {
    h.add(e.time);
    h.add(e.kind);
    h.add(e.player);
    h.add(e.arg);
  }
  for (const BotEmote& e : r.emotes) {
    h.add(e.emote);
    h.add(e.reason);
  }
  h.add(r.inputs);
  return h.value();
}

struct Case {
  const char* name;
  Config config;
  float rates[kSeats];
  bool beginner;
  bool randomPower;
  bool noPowerUps;
};

Config plain() { return Config{}; }

Config odd() {
  Config c;
  c.ballSize = 1.6f;
  c.ballSpeed = 1.3f;
  c.gravity = 0.8f;
  c.bounce = 1.2f;
  c.extraWidth = 30;
  c.extraHeight = 40;
  c.bomb = 1;
  c.goldenGoal = 1;
  c.skill1 = Skill{1.2f, 1.3f, 1.1f, 1.25f};
  return c;
}

Config fireball() {
  Config c;
  c.continuousPowershot = 1;
  c.powerSeconds = 6.0f;
  return c;
}

Config untimed() {
  Config c;
  c.timed = 0;
  c.goalLimit = 5;
  c.goalArea = 1.2f;
  return c;
}

Config keepers() {
  Config c;
  c.keepers = 1;
  c.botSeats = 0xc;
  return c;
}

Config arena() {
  Config c;
  c.arena = 1;
  c.botSeats = 0xc;
  c.extraWidth = 60;
  return c;
}

Config precise() {
  Config c;
  c.preciseSimulation = 1;
  return c;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"plain", plain(), {0.2f, 0.8f, 0, 0}, false, false, false},
      {"plain-even", plain(), {0.45f, 0.45f, 0, 0}, false, false, false},
      {"plain-beginner", plain(), {0.0f, 1.0f, 0, 0}, true, false, false},
      {"odd", odd(), {0.3f, 0.6f, 0, 0}, false, false, false},
      {"fireball-random", fireball(), {0.1f, 0.9f, 0, 0}, false, true, false},
      {"untimed", untimed(), {0.3f, 0.35f, 0, 0}, false, false, false},
      {"no-powers", plain(), {0.5f, 0.2f, 0, 0}, false, false, true},
      {"keepers", keepers(), {0.2f, 0.7f, 0.4f, 0.5f}, false, false, false},
      {"arena", arena(), {0.6f, 0.1f, 0.3f, 0.3f}, false, false, false},
      {"precise", precise(), {0.2f, 0.8f, 0, 0}, false, false, false},
      {"precise-random", precise(), {0.4f, 0.4f, 0, 0}, false, true, false},
  };
  const std::uint32_t seeds[] = {1, 0x9e3779b9u, 20261214u};
  // Golden-goal overtime ends at the next goal; this bounds a match that never
  // gets one.
  constexpr std::int64_t kLimitMicros = 400 * 1000000LL;
  for (const Case& c : cases) {
    for (std::uint32_t seed : seeds) {
      Config config = c.config;
      config.seed = seed | 1;
      BotMatchSeat seats[kSeats];
      for (int i = 0; i < kSeats; ++i) {
        seats[i].mistakeRate = c.rates[i];
        seats[i].beginner = c.beginner && i == 0;
        seats[i].seed = seed * 2654435761u + static_cast<std::uint32_t>(i);
      }
      const BotMatchResult r = playBotMatch(config, seats, c.randomPower, c.noPowerUps, kLimitMicros);
      std::printf("%-16s seed=%08x hash=%016" PRIx64 " goals=%d:%d events=%zu inputs=%" PRIu64 " phase=%u\n", c.name,
                  seed, hashMatch(r), r.state.players[0].goals, r.state.players[1].goals, r.events.size(), r.inputs,
                  r.state.phase);
    }
  }
  return 0;
}
