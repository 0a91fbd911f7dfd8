// The weighted draw of the wheel and the bag: which element each random
// number picks, weights that count as 1 or 0, lists that cannot be drawn,
// and the share of each element over many seeded draws.
#include "foundation/random.h"
#include "social/rewards.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using social::pickWeighted;

// The positions the random numbers 0 .. n-1 pick, comma-separated ("-" for
// none).
std::string picks(const std::string& list, uint32_t n) {
  const Json value = parsed(list);
  std::string out;
  for (uint32_t r = 0; r < n; ++r) {
    size_t position = 99;
    const Json* chosen = pickWeighted(value, r, &position);
    if (!out.empty()) out += ",";
    if (chosen == nullptr) {
      out += "-";
      continue;
    }
    EXPECT_EQ(chosen, &value.items[position]);
    out += std::to_string(position);
  }
  return out;
}

TEST(WeightedDraw, EachRandomNumberPicksOneElement) {
  const struct {
    const char* list;
    uint32_t draws;
    const char* picked;
  } cases[] = {
      {R"([{"type":"a"},{"weight":3}])", 4, "0,1,1,1"},  // no weight counts 1: the first 1 time in 4
      {R"([{"weight":2},{"weight":0},{"weight":1}])", 4, "0,0,2,0"},
      {R"([{"weight":-5},{"weight":2}])", 3, "1,1,1"},      // below 0 counts 0
      {R"([7,"x",{"weight":"2"}])", 5, "0,1,2,2,0"},        // no object weighs 1; "2" reads as 2
      {R"([{"weight":true},{"weight":1.9}])", 3, "0,1,0"},  // true is 1, 1.9 is 1
      {R"([{"weight":0},{"weight":0}])", 3, "-,-,-"},
      {"[]", 2, "-,-"},
      {R"({"weight":1})", 2, "-,-"},
      {"null", 1, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(picks(c.list, c.draws), c.picked) << c.list;
}

TEST(WeightedDraw, LargeTotalsAreNotDrawn) {
  const std::string justBelow = R"([{"weight":4294967294},{"weight":1}])";
  EXPECT_TRUE(social::drawable(parsed(justBelow)));
  size_t position = 0;
  ASSERT_NE(pickWeighted(parsed(justBelow), 0xFFFFFFFEu, &position), nullptr);
  EXPECT_EQ(position, 1u);
  for (const char* list : {R"([{"weight":4294967295},{"weight":1}])", R"([{"weight":9223372036854775807},{}])",
                           R"([{"weight":9223372036854775807},{"weight":9223372036854775807}])"}) {
    EXPECT_FALSE(social::drawable(parsed(list))) << list;
    EXPECT_EQ(pickWeighted(parsed(list), 0u), nullptr) << list;
    EXPECT_EQ(pickWeighted(parsed(list), 0xFFFFFFFFu), nullptr) << list;
  }
}

TEST(WeightedDraw, SharesOverSeededDraws) {
  rng().seed(11);
  const Json list = parsed(R"([{"type":"a"},{"weight":3}])");
  constexpr int kDraws = 40000;
  int first = 0;
  for (int i = 0; i < kDraws; ++i) {
    size_t position = 0;
    ASSERT_NE(pickWeighted(list, &position), nullptr);
    if (position == 0) ++first;
  }
  // One in four, within a margin far beyond the binomial spread (sd ~87).
  EXPECT_NEAR(first, kDraws / 4, 600);
}

}  // namespace
