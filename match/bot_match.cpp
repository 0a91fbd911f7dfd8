// Self-play of bot matches; see bot_match.h. The slice loop mirrors the
// host's: advance by one 16 667-us slice, hand the slice's new events to
// every bot seat, insert what the bots answer at the State's time.
#include "match/bot_match.h"

#include <memory>

#include "match/simulation.h"
#include "match/state.h"

namespace match {
namespace {

struct Seat {
  std::unique_ptr<BotPlayer> bot;
  InputList inputs;
  std::uint8_t lastKeys = 0;
  int items = 0;  // power-ups brought into the match
};

// The State as the bot of a side sees it in arena mode: the record of the
// seat that plays a side's field player moves into slot `side`, keeping that
// slot's goals and goal size. Other modes show the State as it is.
void arenaView(const Config& config, const State& state, State& view) {
  view = state;
  for (int side = 0; side < 2; ++side) {
    const int seat = playingSeat(config, state, side);
    if (seat == side) continue;
    PlayerState& p = view.players[side];
    const PlayerState& own = state.players[side];
    p = state.players[seat];
    p.goals = own.goals;
    p.goalScale = own.goalScale;
    p.goalSizeFor = own.goalSizeFor;
  }
}

int fieldSeat(const Config& config, const State& state, int side) {
  if (arenaMode(config)) return playingSeat(config, state, side);
  if (keepersMode(config)) return controllingSeat(state, side);
  return side;
}

}  // namespace

BotMatchResult playBotMatch(const Config& config, const BotMatchSeat (&setup)[kSeats], bool randomPower,
                            bool noPowerUps, std::int64_t limitMicros) {
  const int seatCount = (arenaMode(config) || keepersMode(config)) ? 4 : 2;
  Seat seats[kSeats];
  const InputList* lists[kSeats] = {};
  for (int i = 0; i < seatCount; ++i) {
    seats[i].bot = std::make_unique<BotPlayer>(i & 1, setup[i].mistakeRate, setup[i].beginner, setup[i].seed);
    if (!randomPower) seats[i].items = static_cast<int>(seats[i].bot->choosePowerUps(config, noPowerUps).size());
    lists[i] = &seats[i].inputs;
  }

  BotMatchResult result;
  result.state = initialState(config);
  State& state = result.state;
  std::vector<Event>& events = result.events;
  State view;
  while (state.phase != kPhaseEnded && state.time < limitMicros) {
    const std::size_t first = events.size();
    const std::int64_t before = state.time;
    advance(state, config, lists, state.time + kStepMicros, &events);
    if (state.time == before) break;
    const Event* fresh = events.data() + first;
    const std::uint64_t count = events.size() - first;
    for (int i = 0; i < seatCount; ++i) {
      Seat& seat = seats[i];
      const int side = i & 1;
      if (fieldSeat(config, state, side) != i) continue;
      BotPlayer& bot = *seat.bot;
      if (randomPower) {
        for (std::uint64_t e = 0; e < count; ++e) {
          if (fresh[e].kind != EventKind::Reset && fresh[e].kind != EventKind::Kickoff) continue;
          bot.powerUps.clear();
          if (const std::uint8_t kind = bot.pickPowerUp(config)) bot.powerUps.push_back(kind);
        }
      }
      const int opponentCount = randomPower ? 1 : seats[fieldSeat(config, state, 1 - side)].items;
      if (arenaMode(config)) arenaView(config, state, view);
      const State& shown = arenaMode(config) ? view : state;
      const InputEvent input = bot.update(config, shown, fresh, count, opponentCount, randomPower);
      if (input.powerUp) {
        seat.inputs.push_back(InputEvent{state.time, 0, 0, input.powerUp, 0});
        ++result.inputs;
      }
      if (input.keys != seat.lastKeys || input.actions != 0) {
        seat.lastKeys = input.keys & 3;
        seat.inputs.push_back(
            InputEvent{state.time, seat.lastKeys, static_cast<std::uint8_t>(input.actions & 28), 0, 0});
        ++result.inputs;
      }
      result.emotes.insert(result.emotes.end(), bot.emoteQueue.begin(), bot.emoteQueue.end());
      bot.emoteQueue.clear();
    }
  }
  return result;
}

}  // namespace match
