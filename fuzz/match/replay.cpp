// Fuzz target: the replay reader on any image. Loading must refuse a damaged
// or truncated image cleanly or keep what it could read, and every query of
// a loaded replay (including the re-simulation between snapshots) must
// neither fault, nor trigger undefined behaviour, nor run unbounded. The
// first byte picks the simulation the replay is played with; the image
// follows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace match;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;

  Replay replay;
  // A cut image is read as far as it goes.
  replay.load(data, size / 2);
  if (!replay.load(data, size)) return 0;
  Config config;
  config.preciseSimulation = mode & 1;
  config.ballSize = (mode & 2) ? 1.5f : 1.0f;
  if (mode & 4) replay.setConfig(config);

  const std::int64_t times[] = {INT64_MIN,       -1,       0, replay.frames.front().recordTime, replay.duration / 2,
                                replay.duration, INT64_MAX};
  ReplayView view;
  std::uint8_t status = 0;
  std::uint8_t left[2] = {0, 0};
  std::vector<State> states;
  std::vector<Event> events;
  std::vector<ReplayMessage> messages;
  for (std::int64_t x : times) {
    replay.view(x, view, status, left);
    replay.frameAt(x);
    replay.frameAtMatchTime(x);
    replay.pauseStartAt(x);
    replay.watchersAt(x);
    replay.lastMessage(x, mode & 3, 0xF0);
    replay.lastEvent(x, mode % 27, (mode & 8) ? -1 : 0, -1);
    replay.eventsBetween(INT64_MIN, x, events);
    replay.messagesBetween(x, INT64_MAX, messages);
  }
  replay.recentStates(replay.matchTimeAt(replay.duration), 8, states);
  replay.recentStates(INT64_MAX, 3, states);
  replay.startTime();
  replay.goals();
  return 0;
}
