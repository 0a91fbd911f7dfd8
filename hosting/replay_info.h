// The replay holder of one match: what a match that records a replay keeps
// from its host set-up to its end, owned through PvpMatch::replay.
//
// The host set-up makes it (a fresh id from the random device, the players'
// cards), the start stamps startMicros, the host callbacks append records,
// and the match end turns the records into a replay image, stores it in the
// replay store (hosting/replay_store.h) and drops the holder. A match that
// never ends normally loses its holder and leaves no file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "match/recorder.h"

struct ReplayInfo {
  std::string id;             // the replay id: 16 characters of a-z and 0-9
  int64_t startMicros = 0;    // steady us at the match start; record times and "duration" count from it
  int64_t createdAt = 0;      // unix seconds when the holder was made
  std::array<Json, 4> cards;  // per seat the public profile without "gold" and "diamond"; null when no user
  match::Recorder recorder;   // the records of the match

  // The record time of a steady time: microseconds since the start, 0 before.
  uint64_t recordTime(int64_t nowUs) const {
    return nowUs > startMicros ? static_cast<uint64_t>(nowUs - startMicros) : 0;
  }
};
