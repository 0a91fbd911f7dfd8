// The money rules of the rewards over long random sequences of commands and
// match results, on a simulated clock: no balance goes below zero, a
// refusal changes nothing, and no code, action, doubling video or bag
// opening pays twice.
#include "foundation/random.h"
#include "tests/social/rewards_fixture.h"

#include <cctype>
#include <map>
#include <random>
#include <string>

namespace {

// Start of the simulated clock and the number of random steps.
constexpr int64_t kStart = 1772000000;
constexpr int kSteps = 4000;

class RewardMoney : public RewardsFixture {
 protected:
  // Seeding the program's random source makes prize draws repeat; renaming costs 300 gold and the
  // bag cools down for 600 seconds.
  void SetUp() override {
    RewardsFixture::SetUp();
    rng().seed(99);
    setServer("timedBagCooldownSeconds", "600");
    setServer("usernameChange", R"({"price":300,"currency":"gold"})");
    user->gold = 500;
    user->diamond = 30;
    user->supporters = 20;
  }
  // An ASSERT inside this helper only returns from the helper, so the caller wraps it in
  // ASSERT_NO_FATAL_FAILURE.
  void expectNoNegative(int step) {
    ASSERT_GE(user->gold, 0) << step;
    ASSERT_GE(user->diamond, 0) << step;
    ASSERT_GE(user->supporters, 0) << step;
    ASSERT_GE(user->points, 0) << step;
  }
};

TEST_F(RewardMoney, RandomSequences) {
  // A separate generator seeded with 5 picks the commands; below(n) gives 0 to n-1.
  std::mt19937 pick(5);
  const auto below = [&](uint32_t n) { return static_cast<int>(pick() % n); };
  // Case variants of the same code are keyed upper-cased in codesPaid; the end expects exactly two
  // codes paid.
  const char* const codes[] = {"BRIMWHIRL", "brimwhirl", "Kaleci", "NOPE", ""};
  const char* const actions[] = {"comeBack1", "comeBack2", "comeBack3", "fblike", "x"};
  const char* const videos[] = {"matchresultVideoX2Gold", "matchresultVideoX2Point", "matchresultVideoRestoreSupporter",
                                "other"};
  const char* const spins[] = {"normal", "special", ""};

  int64_t now = kStart;
  std::map<std::string, int> codesPaid, actionsPaid;
  // Counts paid doublings per video kind since the last match; a second one for the same match
  // must not succeed.
  int doublingsSinceMatch[2] = {0, 0};
  int wins = 0, bagsOpened = 0, renamed = 0;
  for (int step = 0; step < kSteps; ++step) {
    // One step in four jumps up to 30000 seconds, past the cool-downs; the rest advance 0 to 2
    // seconds.
    now += below(4) == 0 ? below(30000) : below(3);
    const std::string before = userToJson(*user);
    const int64_t goldBefore = user->gold;
    // Defaults to ok, so steps that give no reply skip the refusal check.
    Json reply = replyOk(Json(Json::Object));
    switch (below(11)) {
      // A match end counts a win for the bag, sets new video reward values and lost fans, then
      // skips the checks with continue.
      case 0: {  // a match ends
        const bool won = below(2) == 0;
        if (won) {
          rewards().countWinForBag(*user, now);
          ++wins;
        }
        social::Rewards::setVideoReward(*user, below(2000), below(50));
        social::Rewards::setLostFans(*user, won ? 0 : below(30));
        doublingsSinceMatch[0] = doublingsSinceMatch[1] = 0;
        continue;
      }
      case 1:
        reply = rewards().wheelSpin(*user, parsed(std::string(R"({"spintype":")") + spins[below(3)] + "\"}"), "t", now);
        break;
      case 2:
        reply = rewards().openBag(*user, "t", now);
        if (isOk(reply)) ++bagsOpened;
        break;
      case 3: {
        const int kind = below(4);
        reply = rewards().rewardedVideo(*user, parsed(std::string(R"({"type":")") + videos[kind] + "\"}"), now);
        if (isOk(reply) && kind < 2) {
          ASSERT_EQ(++doublingsSinceMatch[kind], 1) << step;
        }
        break;
      }
      case 4:
        // menuBall takes the time in milliseconds.
        reply = rewards().menuBall(*user, now * 1000 + below(1000));
        break;
      case 5: {
        std::string code = codes[below(5)];
        reply = rewards().promoCode(*user, parsed(R"({"code":")" + code + "\"}"), false);
        for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (isOk(reply)) {
          ASSERT_EQ(++codesPaid[code], 1) << code;
        }
        break;
      }
      case 6: {
        const std::string action = actions[below(5)];
        reply = rewards().actionGold(*user, parsed(R"({"action_v2":")" + action + "\"}"));
        // An action is counted as paid by a rise in gold, since the reply is ok even when nothing
        // is paid.
        if (user->gold > goldBefore) {
          ASSERT_EQ(++actionsPaid[action], 1) << action;
        }
        break;
      }
      case 7:
        // The suffix is below(3) plus renamed, so some names repeat and new ones appear after each
        // rename.
        reply = rewards().changeUsername(*session, *user,
                                         parsed(R"({"username":"name)" + std::to_string(below(3) + renamed) + "\"}"));
        if (isOk(reply)) ++renamed;
        break;
      case 8:
        reply = rewards().useInbox(*user, parsed(R"({"id":)" + std::to_string(below(8)) + "}"), "t", now);
        break;
      case 9:
        // A purchase outside the rewards adds diamonds; continue skips the checks.
        user->diamond += below(3);  // a purchase elsewhere
        continue;
      default:
        reply =
            rewards().changePassword(*session, *user, parsed(R"({"password":")" + std::string(below(8), 'p') + "\"}"));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(expectNoNegative(step));
    // Any refusal must leave the whole account exactly as it was.
    if (!isOk(reply)) {
      ASSERT_EQ(userToJson(*user), before) << step << " " << reply.dump();
    }
  }
  // With the default goal of 5 wins per bag, no more bags than wins/5 can open.
  EXPECT_LE(bagsOpened, wins / 5);
  // The sequence went through the interesting paths.
  EXPECT_GT(bagsOpened, 0);
  EXPECT_GT(renamed, 0);
  EXPECT_EQ(codesPaid.size(), 2u);
}

}  // namespace
