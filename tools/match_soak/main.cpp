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
#include <string>
#include <type_traits>

#include "match/bot_match.h"
#include "tests/match/state_text.h"

namespace {

using namespace match;

// FNV-1a over the values fed to it, each by its bytes.
class Hash {
 public:
  void bytes(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h_ ^= p[i];
      h_ *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void add(T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    bytes(&value, sizeof value);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// The State through its full text form (every member, doubles as hex
// floats), then every event, every emote and the number of inputs.
std::uint64_t hashMatch(const BotMatchResult& r) {
  Hash h;
  const std::string state = matchtest::stateText(r.state);
  h.bytes(state.data(), state.size());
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
