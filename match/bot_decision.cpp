// One decision of the bot: from its perceived view (bot_player.cpp) to the
// move keys, a jump, a kick or low kick and possibly a power-up use.
//
// The decision runs twenty steps in a fixed order (numbered below); the draws
// each step makes, and whether it makes them, are part of the behaviour.
// Directions: side 1 defends +x and attacks towards -x, side 2 the mirror.
// Rules written for side 1 compare fwd(x), the x as side 1 sees it (negated
// for side 2); IEEE negation is exact, so the mirror is exact too. Keys and
// latches are absolute: the right key moves towards +x; "move right" sets
// latch B and "move left" latch A, and a waiting-spot walk uses the other
// latch as written in steer(). Everything is single precision; thresholds of
// 0.01 and 0.1 compare the float widened to double (a delay stored as
// 0.01f counts as below 0.01).
#include <cmath>
#include <utility>

#include "match/bot_player.h"

namespace {

bool below(float v, double threshold) { return static_cast<double>(v) < threshold; }

// The float value of 1/60 s, the bot's step.
constexpr float kStepSeconds = 1.0f / 60.0f;

}  // namespace

float BotPlayer::fwd(float x) const { return side == 1 ? x : -x; }

void BotPlayer::pressRight() {
  if (movedThisStep) return;
  movedThisStep = 1;
  if (below(holdLeft, 0.01) && below(holdRight, 0.01)) {
    holdRight = attackRun ? 5.0f : static_cast<float>(draw(15)) * mistakeRate + 5.0f;
  }
}

void BotPlayer::pressLeft() {
  if (movedThisStep) return;
  movedThisStep = 1;
  if (below(holdLeft, 0.01) && below(holdRight, 0.01)) {
    holdLeft = attackRun ? 5.0f : static_cast<float>(draw(15)) * mistakeRate + 5.0f;
  }
}

void BotPlayer::moveRight() {
  latchB = 1;
  pressRight();
}

void BotPlayer::moveLeft() {
  latchA = 1;
  pressLeft();
}

void BotPlayer::planJump() {
  if (below(jumpDelay, 0.01)) jumpDelay = static_cast<float>(draw(25)) * mistakeRate + 0.01f;
  if (beginner) jumpDelay = jumpDelay * 1.5f + 15.0f;
  if (powershotFlying) jumpDelay += 15.0f;
}

bool BotPlayer::hurry() const {
  if (selfWarned || specialState) return true;
  const int own = side == 1 ? score1 : score0;
  const int behind = (side == 1 ? score0 : score1) - own;
  if (timeLeft < 15.0f) return behind >= 1;
  if (timeLeft <= 30.0f) return behind >= 2;
  return behind >= 3;
}

bool BotPlayer::useNowChance(bool randomPower) {
  if (fwd(selfX) > 0.0f && std::fabs(ballX - selfX) < 70.0f && ballY < 40.0f && selfY < -40.0f) {
    if (draw(100) == 0) return true;
  }
  if (!randomPower && timeLeft >= 20.0f) return false;
  return draw(30) == 0;
}

void BotPlayer::newHomeSpots() {
  const int d1 = draw(21);
  homeDeep = 190 + d1;
  const int d2 = draw(40);
  homeMid = 80 + d2;
  if (side == 2) {
    homeDeep = -homeDeep;
    homeMid = -homeMid;
  }
  latchA = 0;
  latchB = 0;
}

bool BotPlayer::ballOverOpponentGoal() const {
  const bool beyond = side == 2 ? ballX > 221.0f + extraWidth : ballX < -221.0f - extraWidth;
  return beyond && ballY > 120.0f * opponentGoalScale - 83.0f && ballY < 90.0f;
}

bool BotPlayer::ballIntoOwnGoal() const {
  const float x = ballX + 10.0f * ballVX;
  const float y = ballY + 10.0f * ballVY;
  const bool beyond = side == 1 ? x > 221.0f + extraWidth : x < -221.0f - extraWidth;
  return beyond && 7.0f < y && y < 120.0f * ownGoalScale + 30.0f - 83.0f;
}

namespace {
bool contains(const std::vector<std::uint8_t>& list, std::uint8_t kind) {
  for (std::uint8_t k : list) {
    if (k == kind) return true;
  }
  return false;
}
}  // namespace

bool BotPlayer::fresh(std::uint8_t kind) const {
  return contains(preferredPowerUps, kind) && !contains(usedPowerUps, kind);
}

bool BotPlayer::isCandidate(std::uint8_t kind) const { return fresh(kind) && !(kind == 10 && continuousPowershot); }

void BotPlayer::decide(bool randomPower) {
  // 1. Idle emote.
  emoteIdle += kStepSeconds;
  if (emoteIdle > 12.0f && draw(7500) == 0) queueEmote(draw(9), kEmoteIdle);

  // 2. Mood swings after a goal.
  if (mood >= 0 && draw(200) == 0) mood = draw(4);

  // 3. Lazy spells.
  if (lazyFor > 0.0f) lazyFor -= 1.0f;
  if (lazyIn > 0.0f) {
    lazyIn -= 1.0f;
    if (below(lazyIn, 0.1)) {
      lazyFor = static_cast<float>(draw(900));
      lazyIn = static_cast<float>(draw(900) + 300);
    }
  }

  // 4. Attacking run (reads the previous step's approaching and target).
  if (attackRun) {
    if (std::fabs(ballX - selfX) * 1.3f > std::fabs(ballX - opponentX) || fwd(ballX) > 215.0f || selfWarned ||
        opponentFrozen || specialState) {
      chase = 1;
      attackRun = 0;
    } else if (draw(300) == 0) {
      planJump();
    }
  } else if (below(lazyFor, 0.1) && !approaching && !selfBig && !selfWarned && !opponentFrozen && !specialState) {
    if (fwd(opponentX) < -20.0f && std::fabs(opponentX - selfX) > 200.0f &&
        std::fabs(targetX - opponentX) > std::fabs(targetX - selfX) * 1.3f && fwd(ballX) < 215.0f + extraWidth) {
      attackRun = 1;
    }
  }

  // 5. Per-step resets.
  approaching = 0;
  movedThisStep = 0;
  usePowerUpNow = 0;
  outLeft = outRight = outJump = outKick = outLowKick = 0;
  chaseForced = 0;
  sinceTouch += 1.0f;

  // 6. Idle after a reset or kick-off.
  if (kickoffWait > 0.0f) {
    kickoffWait -= 1.0f;
    if (kickoffWait <= 0.0f && score0 == 0 && score1 == 0) chase = 1;
    return;
  }

  // 7. After a goal, mood 3 stands still.
  const bool afterGoal = inPlay == 0;
  if (afterGoal && mood == 3) return;

  // 8. Now and then new waiting spots.
  if (draw(60) == 0) newHomeSpots();

  // 9. Target and chase.
  chooseTarget();

  // 10. Stuck reaction.
  if (stuckSeen && !selfBig) {
    stuckSeen = 0;
    chase = 0;
    chaseBlock = 59.0f;
  } else {
    stuckSeen = 0;
    if (chaseBlock > 0.0f) {
      chase = 0;
      chaseBlock -= 1.0f;
    }
  }

  // 11. Movement.
  steer(afterGoal);
  // 12. Jump planning and the mistake jump.
  planJumps(afterGoal);
  // 13. Kick.
  kick();
  // 14. Keys.
  keys();

  // 15. Jump timer.
  if (jumpDelay > 0.0f) {
    jumpDelay -= 1.0f;
    if (below(jumpDelay, 0.01)) outJump = 1;
  }

  // 16. Contact with the opponent.
  contact(afterGoal);

  // 17. Frozen and reversed.
  if (selfFrozen) {
    frozenSteps += 1.0f;
    outJump = outLeft = outRight = 0;
    if (frozenSteps < 20.0f) outKick = outLowKick = 0;
  } else {
    frozenSteps = 0;
    if (selfReversed) {
      reversedSteps += 1.0f;
      if (reversedSteps < 60.0f * mistakeRate + 60.0f) std::swap(outLeft, outRight);
    } else {
      reversedSteps = 0;
    }
  }

  // 18. Answer to a hit.
  if (opponentHit) {
    opponentHit = 0;
    pressKick();
  }

  // 19. Stunned: nothing reaches the game.
  if (selfStunned) outLeft = outRight = outJump = outKick = outLowKick = 0;

  // 20. Power-ups.
  if (afterGoal || powerUps.empty()) return;
  usePowerUps(randomPower);
}

// Step 9: where to go, and whether to go for the ball.
void BotPlayer::chooseTarget() {
  if (!inPlay) {
    if (mood == 1) targetX = opponentX;
    if (mood == 2) targetX = side == 1 ? opponentX + 35.0f : opponentX - 35.0f;
    return;
  }
  if (attackRun && std::fabs(ballVX) < 2.0f) {
    targetX = side == 1 ? ballX + 55.0f : ballX - 55.0f;
  } else if ((ballX > selfX && ballVX > 1.0f) || (ballX < selfX && ballVX < -1.0f)) {
    targetX = ballX;
  } else {
    const float s = ballVX > 0.0f ? -1.0f : 1.0f;
    targetX = ballX + 10.0f * ballVX + (-60.0f - ballY) * s * 0.4f;
  }

  // 9a.
  if (specialState) {
    chase = 1;
  } else if (ballY < 30.0f && std::fabs(ballVY) < 2.0f) {
    chase = 1;
  } else if (chase == 0 && fwd(selfX) > 0.0f) {
    if (hurry() && draw(50) == 0) chase = 1;
  }

  // 9b. A ball left alone for ten seconds is fetched; 9c. overtaken.
  if (sinceTouch > 600.0f && ballY < 0.0f && std::fabs(ballVY) < 1.0f) {
    chaseForced = 1;
    chase = 1;
  } else if (fwd(selfX) < fwd(opponentX) && fwd(ballX) < fwd(selfX)) {
    chaseForced = 1;
    chase = 1;
  } else if (fwd(ballX) < fwd(opponentX) - 100.0f) {
    if (fwd(opponentX) > 0.0f) {
      chaseForced = 1;
      chase = 1;
    }
  } else if (fwd(opponentX) > 0.0f) {
    chase = 1;
  }

  // 9d. Step back from a ball between the players while the opponent jumps.
  if (!opponentFrozen && fwd(opponentX) < fwd(ballX) && fwd(ballX) < fwd(selfX) &&
      std::fabs(targetX - opponentX) < 150.0f && std::fabs(selfX - opponentX) < 350.0f && opponentY > -45.0f &&
      ballY > -20.0f) {
    if (side == 1) {
      pressRight();
    } else {
      pressLeft();
    }
  }
}

// Step 11: the movement graph. Each label is a state; every path ends in at
// most one move request.
void BotPlayer::steer(bool afterGoal) {
  enum Node { Positioning, Chase, NearBall, FarBall, Walk, MidSpot, DeepSpot, Done };
  Node node;
  const bool hidden = (opponentClone && !selfClone) || (opponentInvisible && !selfInvisible && !opponentFrozen);
  if (hidden) chase = 0;
  if (!afterGoal) {
    node = (hidden || chase == 0) ? Positioning : Chase;
  } else {
    latchA = latchB = 0;
    node = std::fabs(ballX - selfX) < 100.0f ? NearBall : Walk;
  }
  while (node != Done) {
    switch (node) {
      case Positioning:
        if ((fwd(opponentX) < fwd(selfX) && fwd(selfX) < fwd(targetX)) ||
            (std::fabs(targetX - opponentX) > std::fabs(targetX - selfX) && fwd(ballX) > 0.0f)) {
          node = Chase;
        } else if (selfWarned || fwd(opponentX) < -100.0f - extraWidth) {
          node = MidSpot;
        } else {
          node = DeepSpot;
        }
        break;
      case Chase:
        latchA = latchB = 0;
        node = std::fabs(ballX - selfX) < 100.0f ? NearBall : FarBall;
        break;
      case NearBall:
        if ((std::fabs(ballVY) < 1.0f || ballVY < -2.0f) && ballY < -20.0f && std::fabs(ballVX) < 4.0f) {
          attackRun = 0;
          approaching = 1;
          if (selfX < targetX) {
            moveRight();
          } else if (selfX > targetX) {
            moveLeft();
          }
          node = Done;
        } else {
          node = FarBall;
        }
        break;
      case FarBall:
        if (attackRun || afterGoal || fwd(ballVX) > 0.0f) {
          node = Walk;
          break;
        }
        if (!chaseForced && fwd(opponentX) < 0.0f &&
            std::fabs(targetX - selfX) > 1.5f * std::fabs(targetX - opponentX)) {
          chase = 0;
        } else if (ballX > selfX + 10.0f) {
          moveRight();
        } else if (ballX < selfX - 10.0f) {
          moveLeft();
        }
        node = Done;
        break;
      case Walk:
        if (targetX > selfX + 10.0f) {
          moveRight();
        } else if (targetX < selfX - 10.0f) {
          moveLeft();
        }
        node = Done;
        break;
      case MidSpot: {
        const float home = static_cast<float>(homeMid);
        if (!latchA && selfX > home) {
          latchB = 1;
          pressLeft();
        } else if (!latchB && selfX < home) {
          latchA = 1;
          pressRight();
        }
        node = Done;
        break;
      }
      case DeepSpot: {
        const float home = static_cast<float>(homeDeep);
        if (selfX < home) {
          if (!latchB) {
            latchA = 1;
            pressRight();
          }
        } else if (selfX > home && !latchA) {
          latchB = 1;
          pressLeft();
        }
        node = Done;
        break;
      }
      case Done:
        break;
    }
  }
}

// Step 12: planned jumps, then the mistake jump.
void BotPlayer::planJumps(bool afterGoal) {
  const bool big = selfBig != 0;
  const float lowLimit = big ? -120.0f : -40.0f;
  const float factor = big ? 3.0f : 1.0f;
  bool toMistake = true;
  if (below(jumpDelay, 0.01) && static_cast<float>(draw(10)) * mistakeRate < 2.0f) {
    bool planned = false;
    if (afterGoal && mood == 1) {
      planJump();
      planned = true;
    } else {
      const float m = 100.0f * mistakeRate;
      const float bx = fwd(ballX), bvx = fwd(ballVX), sx = fwd(selfX), ox = fwd(opponentX);
      if (ox < 50.0f && std::fabs(targetX - selfX) > 250.0f - m && bvx < 0.0f &&
          draw(150 - static_cast<int>(std::trunc(m))) == 0) {
        planJump();
        planned = true;
      } else {
        const float reachY = ballY + 4.0f * ballVY;
        if (ballY > lowLimit && sx > bx && sx < bx + 8.0f * bvx && 10.0f * factor < reachY && reachY < 35.0f * factor) {
          planJump();
          planned = true;
        } else if (sx > ox && ox < bx && sx - ox < 50.0f && opponentY > -45.0f) {
          if (ballY > -20.0f) {
            planJump();
            planned = true;
          }
        } else if (std::fabs(ballX - selfX) < 20.0f && -20.0f < ballY && ballY < 40.0f) {
          planJump();
          planned = true;
        }
      }
    }
    if (planned && !below(jumpDelay, 0.01)) toMistake = false;
  }

  if (!toMistake || !below(jumpDelay, 0.01) || afterGoal) return;
  const float sx = fwd(selfX), bx = fwd(ballX);
  if (10.0f * mistakeRate > static_cast<float>(draw(200)) &&
      std::fabs(selfX - opponentX) < 100.0f + 200.0f * mistakeRate && ballY < -30.0f && sx - 50.0f < bx &&
      bx < sx - 25.0f && sx < bx + 10.0f * fwd(ballVX)) {
    jumpDelay = 0.01f;
  }
}

// The kick itself: a plain kick on a frozen grounded opponent, else one of
// the two kicks at random.
void BotPlayer::pressKick() {
  if (draw(2) == 1) {
    outLowKick = 1;
  } else {
    outKick = 1;
  }
}

// Step 13: the kick tree.
void BotPlayer::kick() {
  enum Node { None, Kick, ReachTest, Chance, RandomKick, PositionTest, LastChance };
  Node node;
  if (!selfFrozen) {
    if (attackRun) {
      node = (std::fabs(ballVX) > 5.0f && ballY < 0.0f) ? ReachTest : None;
    } else {
      node = draw(400) != 0 ? ReachTest : RandomKick;
    }
  } else if (std::trunc(static_cast<float>(draw(10)) * mistakeRate) == 0.0f) {
    node = Kick;
  } else if (attackRun) {
    node = None;
  } else {
    node = draw(400) != 0 ? None : Kick;
  }
  const float reach2 = selfBig ? 11025.0f : 1225.0f;
  for (;;) {
    switch (node) {
      case None:
        return;
      case Kick:
        if (opponentFrozen && opponentY < -20.0f) {
          outKick = 1;
        } else {
          pressKick();
        }
        return;
      case ReachTest: {
        const float dx = selfX - ballX, dy = selfY - ballY;
        if (!(dx * dx + dy * dy < reach2 && fwd(selfX) > fwd(ballX))) return;
        const bool deep = side == 1 ? selfX < 50.0f - 150.0f * mistakeRate : selfX > 150.0f * mistakeRate - 50.0f;
        if (deep) {
          node = approaching ? PositionTest : Kick;
        } else {
          node = Chance;
        }
        break;
      }
      case Chance:
        node = draw(static_cast<int>(std::trunc(5.0f * mistakeRate)) + 2) == 0 ? RandomKick : None;
        break;
      case RandomKick:
        node = approaching ? PositionTest : Kick;
        break;
      case PositionTest: {
        const float sx = fwd(selfX);
        node = sx < -30.0f ? Kick : sx >= 50.0f ? None : LastChance;
        break;
      }
      case LastChance:
        node = draw(150) == 0 ? Kick : None;
        break;
    }
  }
}

// Step 14: held keys, dropped at the ends of the field.
void BotPlayer::keys() {
  const bool leftEnd = selfX < -220.0f - extraWidth;
  const bool rightEnd = selfX > 220.0f + extraWidth;
  if (leftEnd) holdLeft = 0;
  if (rightEnd) holdRight = 0;
  if (!leftEnd && holdLeft > 0.0f) {
    outLeft = 1;
    holdLeft -= 1.0f;
  }
  if (!rightEnd && holdRight > 0.0f) {
    outRight = 1;
    holdRight -= 1.0f;
  }
}

// Step 16: bodies touching on the ground, and the hop over a ball behind.
void BotPlayer::contact(bool afterGoal) {
  const bool selfDown = selfY < -40.0f;
  const bool otherDown = opponentY < -40.0f;
  bool hop = false;
  if (selfDown && otherDown) {
    if (std::fabs(ballX - selfX) > 50.0f || (ballVY < 0.0f && ballY + 10.0f * ballVY < 50.0f)) {
      const float reach = (scale0 + scale1) * 0.5f * 37.0f;
      const float dx = opponentX - selfX, dy = opponentY - selfY;
      if (reach * reach > dx * dx + dy * dy) {
        if (afterGoal && mood == 2) {
          const bool into = side == 1 ? (outRight && selfX < opponentX) : (outLeft && selfX > opponentX);
          if (into) {
            planJump();
          } else if (draw(5) < 2) {
            if (kickChoice) {
              outLowKick = 1;
            } else {
              outKick = 1;
            }
          }
        } else if (!afterGoal) {
          if ((outRight && selfX < opponentX) || (outLeft && selfX > opponentX)) {
            if (std::fabs(ballX - selfX) > 50.0f) {
              planJump();
            } else {
              jumpDelay = 0.01f;
            }
          }
        }
      }
    } else {
      hop = true;
    }
  } else if (selfDown) {
    hop = true;
  }
  if (!hop || !(std::fabs(ballVY) < 1.0f && std::fabs(selfX - ballX) < 40.0f)) return;
  if (side == 1 && selfX < ballX && holdRight > 0.0f) {
    holdRight = 45.0f;
    holdLeft = 0;
    planJump();
  } else if (side == 2 && selfX > ballX && holdLeft > 0.0f) {
    holdLeft = 45.0f;
    holdRight = 0;
    planJump();
  }
}

void BotPlayer::useNow() {
  usePowerUpNow = 1;
  if (!powerUps.empty()) powerUps.erase(powerUps.begin());
}

void BotPlayer::choose(std::uint8_t kind, bool delayed) {
  powerUpKind = kind;
  if (strong) usedPowerUps.push_back(kind);
  if (!delayed) {
    useNow();
  } else if (strong) {
    powerUpDelay = static_cast<float>(draw(40) + 20);
  } else {
    powerUpDelay = static_cast<float>(draw(60) + 30);
  }
}

// Step 20 (in play, power-ups held).
void BotPlayer::usePowerUps(bool randomPower) {
  if (powerUpDelay > 0.0f) {
    powerUpDelay -= 1.0f;
    if (powerUpDelay <= 0.0f) useNow();
    return;
  }
  if (attackRun || approaching || opponentFrozen) return;
  if (strong) {
    strongPowerUp(randomPower);
  } else {
    weakPowerUp(randomPower);
  }
}

void BotPlayer::weakPowerUp(bool randomPower) {
  if (ballIntoOwnGoal() || !calm) return;
  const std::uint8_t k = powerUps.front();
  const bool largeGoal = ownGoalLarge && k != 3;
  if (selfFrozen) {
    if (k == 1 || largeGoal) choose(k, true);
  } else if (largeGoal) {
    choose(k, true);
  } else if (useNowChance(randomPower)) {
    choose(k, false);
  }
}

void BotPlayer::strongPowerUp(bool randomPower) {
  if (usedPowerUps.size() >= 3) return;
  // 1. Goal cover: a ball dropping over the opponent's goal.
  if (fresh(2) && ballOverOpponentGoal() && draw(180) == 0) {
    choose(2, false);
    return;
  }
  // 2. Freeze the invisible.
  if (opponentInvisible && fresh(1)) {
    choose(1, true);
    return;
  }
  // 3. A frozen bot with the ball going forward frees itself or freezes back.
  enum Next { ShrinkOwn, OpponentSmall, OpponentBig } next;
  if (selfFrozen && fwd(ballVX) < 0.0f) {
    if (fresh(5)) {
      if (!fresh(1)) {
        choose(5, true);
      } else {
        choose(draw(2) == 1 ? 1 : 5, true);
      }
      return;
    }
    if (fresh(1)) {
      choose(1, true);
      return;
    }
    next = (ownGoalLarge || ballIntoOwnGoal()) ? ShrinkOwn : OpponentSmall;
  } else if (selfFrozen) {
    next = (ownGoalLarge || ballIntoOwnGoal()) ? ShrinkOwn : OpponentSmall;
  } else {
    next = ownGoalLarge ? ShrinkOwn : OpponentSmall;
  }
  // 4. Shrink the own goal.
  if (next == ShrinkOwn) {
    if (contains(usedPowerUps, 3)) {
      next = OpponentSmall;  // 5b when the opponent's goal is small, else 6
    } else if (contains(preferredPowerUps, 3)) {
      choose(3, !(selfFrozen && ballIntoOwnGoal()));
      return;
    } else {
      next = OpponentSmall;
    }
  }
  // 5. Enlarge a small opponent goal.
  if (next == OpponentSmall && opponentGoalSmall && fresh(2)) {
    choose(2, true);
    return;
  }
  // 6. Opponent big.
  if (opponentBig && fresh(5)) {
    choose(5, true);
    return;
  }
  // 7. Any time.
  const int left = 3 - static_cast<int>(usedPowerUps.size());
  if ((left > opponentPowerUps || timeLeft < 15.0f || hurry() || randomPower) && calm && useNowChance(randomPower)) {
    for (std::uint8_t k : preferredPowerUps) {
      if (isCandidate(k)) {
        choose(k, false);
        return;
      }
    }
  }
}
