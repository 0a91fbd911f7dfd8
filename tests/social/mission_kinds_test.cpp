// The mission kinds and the draw, without a server: the pools the settings
// leave, the groups of each pick by level, the fallback, the clashing draws
// and the tenth draw, the targets (single precision, rounded) and the gold.
// The process-wide generator is seeded per case, so every case is one fixed
// sequence of draws.
#include "social/mission_kinds.h"
#include "foundation/random.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace social {
namespace {

// Every league list is filled; the boolean switches keep their MissionOffers defaults, and the
// closing test below only passes if those defaults leave their kinds offered.
MissionOffers everythingOffered() {
  MissionOffers offers;
  offers.itemLeagues = {"Random Item", "Fire Ball", "Bomb"};
  offers.tierLeagues = {"Star", "Fantastic", "Legend"};
  return offers;
}

// Indexes the table directly by kind id, with no bounds check. This is valid because the first
// test proves each entry's id equals its index.
int groupOf(int32_t kind) { return missionKinds[static_cast<size_t>(kind)].group; }

// Merges the three pools into one set, dropping group and order, so tests can compare which kinds
// are offered at all.
std::set<int32_t> pooled(const MissionPools& pools) {
  std::set<int32_t> all;
  for (const auto& pool : pools) all.insert(pool.begin(), pool.end());
  return all;
}

// Because the ids equal the indexes, findMissionKind returns null for ids outside the table, such
// as -1 and 28. With no history and everything open, the three pools hold groups 1, 2 and 3 in
// ascending id order.
TEST(MissionKinds, TheTableIsInIdOrderAndEveryPoolHoldsItsGroup) {
  for (size_t i = 0; i < missionKinds.size(); ++i) EXPECT_EQ(missionKinds[i].id, static_cast<int32_t>(i));
  EXPECT_EQ(findMissionKind(-1), nullptr);
  EXPECT_EQ(findMissionKind(28), nullptr);
  const MissionPools pools = missionPools(Json(), everythingOffered());
  EXPECT_EQ(pools[0], (std::vector<int32_t>{1, 5, 9, 12, 16, 17, 18, 22, 23, 24, 25}));
  EXPECT_EQ(pools[1], (std::vector<int32_t>{2, 7, 10, 19, 26, 27}));
  EXPECT_EQ(pools[2], (std::vector<int32_t>{0, 4, 8, 11, 15}));
}

// Of the history [5, 18, 17], 5 and 17 disappear from every pool, while 18 stays because it is
// above 17.
TEST(MissionKinds, YesterdaysKindsUpTo17AreHeldBack) {
  const MissionPools pools = missionPools(parsed("[5, 18, 17]"), everythingOffered());
  const std::set<int32_t> all = pooled(pools);
  EXPECT_EQ(all.count(5), 0u);
  EXPECT_EQ(all.count(17), 0u);
  EXPECT_EQ(all.count(18), 1u);
  // Elements are read as integers; anything that is no array holds nothing back.
  EXPECT_EQ(pooled(missionPools(parsed(R"(["2", 0.0])"), everythingOffered())).count(2), 0u);
  EXPECT_EQ(pooled(missionPools(parsed(R"(["2", 0.0])"), everythingOffered())).count(0), 0u);
  EXPECT_EQ(pooled(missionPools(parsed(R"({"a": 5})"), everythingOffered())).count(5), 1u);
}

TEST(MissionKinds, AKindWhoseSwitchOrLeagueIsClosedIsNotOffered) {
  // Each case closes one switch or empties one league list and names the kinds that leave with it.
  // Kind 27 appears under both social and team, so closing either one removes it.
  const struct {
    const char* name;
    void (*close)(MissionOffers&);
    std::vector<int32_t> gone;
  } cases[] = {
      {"timedBag", [](MissionOffers& o) { o.timedBag = false; }, {4}},
      {"social", [](MissionOffers& o) { o.social = false; }, {5, 9, 24, 25, 27}},
      {"wheel", [](MissionOffers& o) { o.wheel = false; }, {11, 23}},
      {"team", [](MissionOffers& o) { o.team = false; }, {26, 27}},
      {"item leagues", [](MissionOffers& o) { o.itemLeagues.clear(); }, {12}},
      {"tier leagues", [](MissionOffers& o) { o.tierLeagues.clear(); }, {17}},
  };
  // The full set is the baseline. Each case must remove exactly its listed kinds, which shows that
  // no other kind depends on that switch.
  const std::set<int32_t> full = pooled(missionPools(Json(), everythingOffered()));
  for (const auto& c : cases) {
    MissionOffers offers = everythingOffered();
    c.close(offers);
    std::set<int32_t> expected = full;
    for (const int32_t kind : c.gone) expected.erase(kind);
    EXPECT_EQ(pooled(missionPools(Json(), offers)), expected) << c.name;
  }
}

// Each band gives the groups of the first and second pick for that level. Negative levels act like
// 0, and level 60 returns the second pick to group 2.
TEST(MissionKinds, EachPickComesFromTheGroupsOfItsLevelBand) {
  const struct {
    int64_t level;
    int first, second;
  } bands[] = {{-3, 1, 1}, {0, 1, 1},  {4, 1, 1},  {5, 1, 2},  {19, 1, 2}, {20, 2, 2},
               {24, 2, 2}, {25, 3, 2}, {44, 3, 2}, {45, 3, 3}, {59, 3, 3}, {60, 3, 2}};
  const MissionPools pools = missionPools(Json(), everythingOffered());
  for (const auto& band : bands) {
    std::set<int> thirdGroups;
    // Three hundred seeds give enough draws for every group that may be third to show up in the
    // set.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      rng().seed(seed);
      std::array<int32_t, 3> kinds{};
      ASSERT_TRUE(pickMissionKinds(pools, band.level, kinds));
      EXPECT_EQ(groupOf(kinds[0]), band.first) << band.level;
      EXPECT_EQ(groupOf(kinds[1]), band.second) << band.level;
      // The three picks are always distinct kinds.
      EXPECT_EQ(std::set<int32_t>(kinds.begin(), kinds.end()).size(), 3u) << band.level;
      thirdGroups.insert(groupOf(kinds[2]));
    }
    // The third comes from any pool, except that no group 3 kind is third
    // at level 4 or below.
    if (band.level <= 4) {
      EXPECT_EQ(thirdGroups, (std::set<int>{1, 2})) << band.level;
    } else {
      EXPECT_EQ(thirdGroups, (std::set<int>{1, 2, 3})) << band.level;
    }
  }
}

// Each case has either exactly three kinds in total or fewer. With three, the fallback must return
// all of them, and with fewer, the pick fails whatever the level.
TEST(MissionKinds, APickThatCannotBeMadeFallsBackToThreeFromAllPools) {
  const struct {
    const char* name;
    MissionPools pools;
    int64_t level;
    bool drawn;
  } cases[] = {
      {"first group empty", {{{}, {2, 7}, {0}}}, 0, true},
      {"second pool holds only the first pick", {{{5}, {}, {8, 0}}}, 0, true},
      {"no third candidate at level 0 but group 3", {{{5, 1}, {}, {0}}}, 0, true},
      {"too few kinds", {{{5}, {}, {}}}, 0, false},
      {"too few kinds after the first pick", {{{5}, {7}, {}}}, 10, false},
      {"nothing at all", {{{}, {}, {}}}, 60, false},
  };
  for (const auto& c : cases) {
    std::set<std::set<int32_t>> seen;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      rng().seed(seed);
      std::array<int32_t, 3> kinds{};
      ASSERT_EQ(pickMissionKinds(c.pools, c.level, kinds), c.drawn) << c.name;
      if (!c.drawn) continue;
      const std::set<int32_t> distinct(kinds.begin(), kinds.end());
      // Every drawable case holds exactly three kinds, so a successful pick equals the union of
      // its pools.
      EXPECT_EQ(distinct, pooled(c.pools)) << c.name;
      seen.insert(distinct);
    }
  }
  // The fallback draws uniformly among the kinds not drawn yet: every order
  // of a three-kind list comes up.
  std::set<std::vector<int32_t>> orders;
  const MissionPools pools = {{{}, {2, 7}, {0}}};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    rng().seed(seed);
    std::array<int32_t, 3> kinds{};
    ASSERT_TRUE(pickMissionKinds(pools, 0, kinds));
    orders.insert({kinds.begin(), kinds.end()});
  }
  // Three kinds have 3! = 6 orders, and two hundred seeds are enough to see each one.
  EXPECT_EQ(orders.size(), 6u);
}

TEST(MissionKinds, ClashingKindsAreDrawnAgainUpToTheTenthDraw) {
  const struct {
    std::array<int32_t, 3> kinds;
    bool clash;
  } cases[] = {{{2, 17, 5}, true},   {{26, 1, 2}, true},   {{17, 26, 0}, true}, {{9, 27, 4}, true},
               {{2, 9, 5}, false},   {{27, 26, 5}, false}, {{27, 2, 5}, false}, {{9, 2, 18}, false},
               {{27, 18, 5}, false}, {{0, 1, 2}, false}};
  // These are fixed examples of clashing and non-clashing lists, taken as whole lists of three in
  // the order given.
  for (const auto& c : cases) EXPECT_EQ(clashingKinds(c.kinds), c.clash) << c.kinds[0] << c.kinds[1] << c.kinds[2];

  // Every draw of these pools clashes at level 10 (9, then 27, then 4): the
  // tenth stands, after exactly ten picks of three values each.
  const MissionPools always = {{{9}, {27}, {4}}};
  // The generator is copied before the draw, so the copy replays the same sequence the draw
  // consumes.
  rng().seed(7);
  std::mt19937 copy = rng();
  std::array<int32_t, 3> kinds{};
  ASSERT_TRUE(drawMissionKinds(always, 10, kinds));
  EXPECT_EQ(kinds, (std::array<int32_t, 3>{9, 27, 4}));
  // Ten draws of three values each use 30 values. If the draw stopped early or went on longer, the
  // next random32 would not match the copy's 31st value.
  copy.discard(30);
  EXPECT_EQ(random32(), copy());

  // Where some draws clash, a clashing list stands only after ten draws.
  const MissionPools sometimes = {{{9, 5}, {27, 7}, {}}};
  // This counts the seeds whose final list does not clash. Any clashing result must have used all
  // ten draws, which the discard check confirms.
  int clean = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    rng().seed(seed);
    std::mt19937 start = rng();
    ASSERT_TRUE(drawMissionKinds(sometimes, 10, kinds));
    if (!clashingKinds(kinds)) {
      ++clean;
      continue;
    }
    start.discard(30);
    EXPECT_EQ(random32(), start()) << seed;
  }
  // Redrawing makes a clashing result rare, so more than 290 of the 300 seeds end clean.
  EXPECT_GT(clean, 290);
  // A single kind cannot fill three picks, so drawMissionKinds fails just as pickMissionKinds
  // does.
  EXPECT_FALSE(drawMissionKinds({{{5}, {}, {}}}, 0, kinds));
}

TEST(MissionKinds, TargetsGrowWithTheLevelInSinglePrecisionAndAreRounded) {
  const MissionKind& supporters = missionKinds[8];
  const struct {
    int64_t supporters;
    int32_t lo, hi;
    int64_t level;
    int32_t amount;
  } cases[] = {
      {3333, 333, 999, 0, 330},
      {3333, 333, 999, 30, 660},
      {3333, 333, 999, 60, 990},
      {20000, 800, 2500, 30, 1600},
      {50, 10, 500, 7, 67},
      {0, 10, 500, 0, 10},
      {-5, 10, 500, 60, 500},
      {std::numeric_limits<int64_t>::max(), 800, 2500, 60, 2500},
      {std::numeric_limits<int64_t>::min(), 10, 500, 0, 10},
  };
  for (const auto& c : cases) {
    const MissionRange range = missionRange(supporters, c.supporters);
    EXPECT_EQ(range.lo, c.lo) << c.supporters;
    EXPECT_EQ(range.hi, c.hi) << c.supporters;
    EXPECT_EQ(missionAmount(range, c.level), c.amount) << c.supporters << " at " << c.level;
  }
  const struct {
    int32_t in, out;
  } rounding[] = {{1234, 1200}, {567, 560}, {99, 99}, {100, 100}, {101, 100}, {1000, 1000}, {1001, 1000}};
  // Values of 1000 and above round down to hundreds, 100 to 999 round down to tens, and values
  // below 100 stay as they are.
  for (const auto& r : rounding) EXPECT_EQ(roundMissionAmount(r.in), r.out) << r.in;
  // Other kinds take their own range: kind 18 (10..100) and kind 6 (10000..750000).
  EXPECT_EQ(missionAmount(missionRange(missionKinds[18], 99999), 30), 55);
  EXPECT_EQ(missionAmount(missionRange(missionKinds[6], 0), 60), 750000);
  // 10000 + 740000 × 7 / 60 ≈ 96333, which rounds down to 96300.
  EXPECT_EQ(missionAmount(missionRange(missionKinds[6], 0), 7), 96300);
}

TEST(MissionKinds, BuiltMissionsCarryTheirDetailAndGoal) {
  const MissionOffers offers = everythingOffered();
  const auto build = [&offers](int32_t kind, int64_t level, int64_t supporters = 0) {
    return buildMission(missionKinds[static_cast<size_t>(kind)], level, supporters, offers).dump();
  };
  // For kind 18 at level 0, both param1 and goal are the lower end of the range, 10.
  EXPECT_EQ(build(18, 0), R"({"id":18,"param1":10,"param2":"","goal":10,"progress":0,"rewardCollected":false})");
  EXPECT_EQ(build(1, 60), R"({"id":1,"param1":10,"param2":"Season","goal":1,"progress":0,"rewardCollected":false})");
  EXPECT_EQ(build(4, 30), R"({"id":4,"param1":1,"param2":"","goal":1,"progress":0,"rewardCollected":false})");
  EXPECT_EQ(build(8, 30, 20000),
            R"({"id":8,"param1":1600,"param2":"","goal":1600,"progress":0,"rewardCollected":false})");
  for (const int32_t kind : {0, 2, 15}) EXPECT_NE(build(kind, 10).find(R"("param2":"Season")"), std::string::npos);

  // Kind 17 names the open tier the level reaches.
  const struct {
    std::vector<std::string> open;
    int64_t level;
    const char* name;
  } tiers[] = {{{"Star", "Fantastic", "Legend"}, 0, "Star"},
               {{"Star", "Fantastic", "Legend"}, 29, "Star"},
               {{"Star", "Fantastic", "Legend"}, 30, "Fantastic"},
               {{"Star", "Fantastic", "Legend"}, 59, "Fantastic"},
               {{"Star", "Fantastic", "Legend"}, 60, "Legend"},
               {{"Star", "Legend"}, 59, "Star"},
               {{"Star", "Legend"}, 60, "Legend"},
               {{"Legend"}, 0, "Legend"}};
  // Each case copies the full offers and replaces only the open tier list. With Star and Legend
  // open, level 59 still names Star.
  for (const auto& t : tiers) {
    MissionOffers open = offers;
    open.tierLeagues = t.open;
    EXPECT_EQ(buildMission(missionKinds[17], t.level, 0, open).get("param2").asString(""), t.name) << t.level;
  }

  // Kind 24: 60 to 120 in steps of 15 whatever the level, then a goal area.
  std::set<int64_t> lengths;
  std::set<std::string> areas;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    rng().seed(seed);
    std::mt19937 copy = rng();
    // The level runs over 0 to 60 with the seed, which shows the length ignores it.
    const Json mission = buildMission(missionKinds[24], seed % 61, 0, offers);
    // The first generator value gives 60 to 120 and is floored to a multiple of 15; for example
    // 104 becomes 90. The second value picks one of the four goal areas.
    const int64_t expected = (copy() % 61 + 60) / 15 * 15;
    EXPECT_EQ(mission.get("param1").asInt(0), expected);
    EXPECT_EQ(mission.get("param2").asString(""), missionGoalAreas[copy() % 4]);
    EXPECT_EQ(mission.get("goal").asInt(0), 1);
    lengths.insert(expected);
    areas.insert(mission.get("param2").asString(""));
  }
  EXPECT_EQ(lengths, (std::set<int64_t>{60, 75, 90, 105, 120}));
  EXPECT_EQ(areas.size(), 4u);

  // Kind 12 names an open item league, kind 25 any item league, kind 16 a power.
  MissionOffers onlyBomb = offers;
  onlyBomb.itemLeagues = {"Bomb"};
  std::set<std::string> modes;
  std::set<std::string> powers;
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    rng().seed(seed);
    // Kind 12 may only name an open item league, so with Bomb alone it always names Bomb.
    EXPECT_EQ(buildMission(missionKinds[12], 0, 0, onlyBomb).get("param2").asString(""), "Bomb");
    modes.insert(buildMission(missionKinds[25], 0, 0, onlyBomb).get("param2").asString(""));
    powers.insert(buildMission(missionKinds[16], 0, 0, onlyBomb).get("param2").asString(""));
  }
  // Kind 25 still produces all three league names although only Bomb is open, so it does not
  // follow the offered list.
  EXPECT_EQ(modes, (std::set<std::string>{"Random Item", "Fire Ball", "Bomb"}));
  EXPECT_EQ(powers.size(), missionPowerNames.size());
}

TEST(MissionKinds, GoldIsTheLevelsShareRoundedDownTo250) {
  const struct {
    // For kind 16 the cases fit 200000 + 400000 × level / 60, rounded down to 250. At level 7 that
    // is ≈246667, which becomes 246500. Level 99 counts as 60 and −4 as 0, and kinds outside the
    // table, such as 28 and -1, give no gold.
    int64_t kind, level, gold;
  } cases[] = {
      {16, 0, 200000}, {16, 7, 246500},  {16, 60, 600000}, {0, 30, 13750000}, {0, 60, 25000000}, {24, 45, 250000},
      {27, 1, 538000}, {16, 99, 600000}, {16, -4, 200000}, {28, 30, 0},       {-1, 30, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(missionGold(c.kind, c.level), c.gold) << c.kind << " at " << c.level;
}

}  // namespace
}  // namespace social
