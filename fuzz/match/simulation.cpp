// Fuzz target: a match simulated under any Config and any inputs. The first
// bytes overwrite Config members (floats and integers taken bit for bit, so
// NaN, infinities and absurd ranges all occur) and a few State mode bits;
// the rest are seat inputs. The simulation must neither fault, nor trigger
// undefined behaviour, nor run unbounded; its result is not checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "match/simulation.h"
#include "match/state.h"

namespace {

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;

  template <typename T>
  void into(T& value) {
    if (size < sizeof(T)) {
      size = 0;
      return;
    }
    std::memcpy(&value, data, sizeof(T));
    data += sizeof(T);
    size -= sizeof(T);
  }
  std::uint8_t byte() {
    std::uint8_t v = 0;
    into(v);
    return v;
  }
};

void readSkill(Bytes& in, match::Skill& skill) {
  in.into(skill.scale);
  in.into(skill.kick);
  in.into(skill.move);
  in.into(skill.jump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace match;
  Bytes in{data, size};
  Config config;
  const std::uint8_t modes = in.byte();
  config.arena = modes & 1;
  config.keepers = (modes >> 1) & 1;
  config.bomb = (modes >> 2) & 1;
  config.goldenGoal = (modes >> 3) & 1;
  config.continuousPowershot = (modes >> 4) & 1;
  config.timed = (modes >> 5) & 1;
  config.hits = (modes >> 6) & 1;
  config.timeWasting = (modes >> 7) & 1;
  in.into(config.ballSize);
  in.into(config.ballSpeed);
  in.into(config.gravity);
  in.into(config.bounce);
  in.into(config.extraWidth);
  in.into(config.extraHeight);
  in.into(config.goalArea);
  in.into(config.powerSeconds);
  in.into(config.bombMin);
  in.into(config.bombMax);
  in.into(config.lengthSeconds);
  in.into(config.goalLimit);
  in.into(config.seed);
  in.into(config.botSeats);
  readSkill(in, config.skill0);
  readSkill(in, config.skill1);
  const std::uint8_t more = in.byte();
  if (more & 1) {
    readSkill(in, config.skill2);
    readSkill(in, config.skill3);
    readSkill(in, config.botSkill);
    in.into(config.warnSeconds);
    in.into(config.cardSeconds);
    in.into(config.penaltyArea);
    in.into(config.keeperJumpDelay);
  }
  config.preciseSimulation = (more >> 2) & 1;
  if (more & 2) {
    // A short or long start; bounded so one input stays quick.
    std::int32_t intro = 0, countdown = 0;
    in.into(intro);
    in.into(countdown);
    config.introMicros = intro;
    config.countdownMicros = countdown;
  }

  State state = initialState(config);
  state.leftSeats = in.byte() & 15;
  state.swapBits = in.byte() & 3;
  state.botKeeperBits = in.byte() & 3;

  // Seat inputs, 5 bytes each: seat and time step, keys, actions, power-up.
  std::vector<InputEvent> lists[kSeats];
  std::int64_t t = 0;
  while (in.size >= 5) {
    const std::uint8_t head = in.byte();
    const std::uint8_t step = in.byte();
    InputEvent e;
    t += static_cast<std::int64_t>(step) * 20000;
    e.time = t;
    e.keys = in.byte();
    e.actions = in.byte();
    e.powerUp = in.byte();
    lists[head & 3].push_back(e);
  }
  const InputList* inputs[kSeats] = {&lists[0], &lists[1], &lists[2], &lists[3]};
  std::vector<Event> events;
  const std::int64_t until = std::max<std::int64_t>(t, 0) + 20000000;
  for (std::int64_t at = 0; at < until; at += 1000000) advance(state, config, inputs, at, &events);
  return 0;
}
