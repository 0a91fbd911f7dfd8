// Every member of a State as text, doubles as hex floats: two States with the
// same text have the same bits (up to the sign of NaN payloads). Used by the
// tests that compare States bit for bit and by the golden tool.
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "match/types.h"

namespace matchtest {

inline void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void appendf(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

inline std::string stateText(const match::State& s) {
  std::string out;
  appendf(out, "time=%" PRId64 " phase=%u countdown=%a left=%a ot=%u arena=%u leftSeats=%u\n", s.time, s.phase,
          s.countdown, s.timeLeft, s.overtime, s.arena, s.leftSeats);
  appendf(out, "ball %a %a %a %a ground=%u aux=%a frozen=%a held=%a psf=%u\n", s.ballX, s.ballY, s.ballVX, s.ballVY,
          s.ballOnGround, s.preciseAux, s.ballFrozenFor, s.ballHeldFor, s.powershotFlying);
  appendf(out, "bomb %u %u %a %a %a lastGoal=%u waste=%u kickoffs=%u rng=%u swap=%u botKeeper=%u\n", s.bombArmed,
          s.bombOwner, s.bombLeft, s.bombFuse, s.nextBombIn, s.lastGoal, s.wasteOffset, s.kickoffs, s.rng, s.swapBits,
          s.botKeeperBits);
  for (const match::PlayerState& p : s.players) {
    appendf(out, " x=%a y=%a vy=%a keys=%u kp=%u lkp=%u jq=%u kc=%a fr=%a big=%a inv=%a rev=%a st=%a gs=%a cl=%a\n",
            p.x, p.y, p.vy, p.keys, p.kickPressed, p.lowKickPressed, p.jumpQueued, p.kickCooldown, p.frozenFor,
            p.bigFor, p.invisibleFor, p.reversedFor, p.stunnedFor, p.goalSizeFor, p.cloneFor);
    appendf(out, " scale=%a ps=%u goals=%d touches=%d cb=%u cx=%a cy=%a cvy=%a warned=%u area=%a card=%a delay=%a\n",
            static_cast<double>(p.goalScale), p.powershotReady, p.goals, p.touches, p.cloneBig, p.cloneX, p.cloneY,
            p.cloneVY, p.warned, p.areaTime, p.cardTime, p.cardDelay);
    appendf(out, " swing=%a sw=%u hits=%d precise=%a,%a,%a,%a meter=%a hcd=%a shards=%d ky=%a kvy=%a kst=%a kwait=%a\n",
            p.swingAngle, p.swinging, p.swingHits, p.preciseTimers[0], p.preciseTimers[1], p.preciseTimers[2],
            p.preciseTimers[3], p.hitMeter, p.hitCooldown, p.freezeShards, p.keeperY, p.keeperVY, p.keeperStunnedFor,
            p.keeperJumpWait);
  }
  return out;
}

}  // namespace matchtest
