// Bots driven by the match host through its bot-input callback play the same
// match, bit for bit, as the self-play driver that the soak and the benchmark
// use, so the soak vouches for hosted robot matches too.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "match/bot_match.h"
#include "match/bot_player.h"
#include "match/host.h"
#include "tests/match/state_text.h"

namespace {

using namespace match;

TEST(BotHost, HostedBotsPlayTheSelfPlayMatch) {
  struct Case {
    const char* name;
    Config config;
  };
  Config plain;
  plain.seed = 4321;
  Config precise = plain;
  precise.preciseSimulation = 1;
  const Case cases[] = {{"plain", plain}, {"precise", precise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotMatchSeat seats[kSeats];
    seats[0] = {0.3f, false, 11};
    seats[1] = {0.7f, false, 12};
    const BotMatchResult expected = playBotMatch(c.config, seats, false, false, 400 * 1000000LL);

    std::unique_ptr<BotPlayer> bots[2];
    int items[2] = {};
    for (int i = 0; i < 2; ++i) {
      bots[i] = std::make_unique<BotPlayer>(i, seats[i].mistakeRate, false, seats[i].seed);
      items[i] = static_cast<int>(bots[i]->choosePowerUps(c.config, false).size());
    }
    std::vector<Event> events;
    HostCallbacks callbacks;
    callbacks.onEvent = [&](const Event& e) { events.push_back(e); };
    callbacks.botInput = [&](int seat, const State& state, const Event* fresh, std::uint64_t count) {
      BotPlayer& bot = *bots[seat];
      InputEvent in = bot.update(c.config, state, fresh, count, items[1 - seat], false);
      bot.emoteQueue.clear();
      return in;
    };
    Host host(c.config, HostLimits{}, std::move(callbacks));
    host.setBot(0);
    host.setBot(1);
    host.start(0);
    for (std::int64_t now = 0; host.state.phase != kPhaseEnded && now < 400 * 1000000LL; now += 33333) {
      host.poll(now);
    }
    EXPECT_EQ(host.state.phase, kPhaseEnded);
    EXPECT_EQ(matchtest::stateText(host.state), matchtest::stateText(expected.state));
    EXPECT_EQ(events, expected.events);
  }
}

}  // namespace
