/*
 * Tests buildPropertyTable, which turns a config document into 17 titled sections of entries. Each
 * entry pairs a property key with a file ("config" or "catalog"), a JSON path and a one-line help
 * text. Even an empty config yields 277 fixed entries. Lists in the config, such as rooms, special
 * products, wheel slices, bag rewards, team bags and gold packages, add generated runs of entries.
 * The tests check counts per section, uniqueness, exact generated rows, that every built-in path
 * resolves, and how oddly shaped lists are handled.
 */
#include "settings/property_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "settings/json_path.h"
#include "tests/settings/test_util.h"

namespace {

// Titles in table order; the tests compare them exactly, so index i here is section i.
const char* const kTitles[] = {
    "Sunucu",
    "Özellikler (true: açık, false: kapalı; kapalı olan oyundan kalkar ya da açıklamasındaki gibi gri olur)",
    "Bilgi metinleri (boş: oyunun kendi metni; \\n yeni satır)",
    "Arka planlar",
    "Botlar",
    "Yeni oyuncu",
    "Maçlar",
    "Maçı terk etme",
    "Oyuncu odaları (server-type=rooms)",
    "Sohbet",
    "Odalar",
    "Mağaza (tek eşya fiyatı: store.item.<tür>.<numara>=fiyat; indirim: store.discount.<tür>.<numara>=yüzde)",
    "Beceriler",
    "Ödüller",
    "Çark dilimleri ve sandık ödülleri",
    "Hesap",
    "Takımlar",
};

// Total number of entries over all sections.
size_t entryCount(const std::vector<PropertySection>& table) {
  size_t n = 0;
  for (const auto& s : table) n += s.entries.size();
  return n;
}

std::vector<size_t> sectionSizes(const std::vector<PropertySection>& table) {
  std::vector<size_t> sizes;
  for (const auto& s : table) sizes.push_back(s.entries.size());
  return sizes;
}

// Returns the first entry with the key, searching the sections in order, or nullptr. "First"
// matters when keys repeat, as room 5 does below.
const PropertyEntry* findEntry(const std::vector<PropertySection>& table, const std::string& key) {
  for (const auto& s : table) {
    for (const auto& e : s.entries) {
      if (e.key == key) return &e;
    }
  }
  return nullptr;
}

// With an empty config only fixed rows remain, and the wheel and bag section (index 14) is empty.
// Keys and (file, path) pairs must be unique. Help must be non-empty and on one line, since the
// writer puts it on a single comment line above the key.
TEST(PropertyTable, WithoutListsHoldsThe277FixedKeys) {
  auto table = buildPropertyTable(parsed("{}"));
  ASSERT_EQ(table.size(), 17u);
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(table[i].title, kTitles[i]);
  // Fixed rows and runs from built-in lists, section by section.
  EXPECT_EQ(sectionSizes(table), (std::vector<size_t>{22, 17, 2, 6, 8, 15, 60, 4, 8, 2, 2, 72, 23, 14, 0, 4, 18}));
  EXPECT_EQ(entryCount(table), 277u);

  std::set<std::string> keys;
  std::set<std::pair<std::string, std::string>> places;
  size_t catalogEntries = 0;
  for (const auto& s : table) {
    for (const auto& e : s.entries) {
      EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << e.key;
      EXPECT_TRUE(places.insert({e.file, e.path}).second) << "duplicate path " << e.path;
      EXPECT_TRUE(e.file == "config" || e.file == "catalog") << e.key;
      EXPECT_FALSE(e.help.empty()) << e.key;
      EXPECT_EQ(e.help.find('\n'), std::string::npos) << e.key;
      if (e.file == "catalog") ++catalogEntries;
    }
  }
  EXPECT_EQ(catalogEntries, 51u);
}

// Generated rows must match exactly. Rooms and products are selected by a member value
// ([leagueId=12], [name=extra_power]), and some key words map to different member names
// (draw-prize to drawPrice, entry to entryPrice). Numbers in wheel, bag and team-match keys are
// one-based while the path index is zero-based (wheel.special.3 is special[2]). Skill keys use the
// number as the index unchanged.
TEST(PropertyTable, GeneratedRunsSpotChecks) {
  struct Row {
    const char* key;
    const char* file;
    const char* path;
    const char* help;
  };
  const Row rows[] = {
      {"new-player-powerup.explodeBall", "config", "newUser.powerups.explodeBall",
       "Yeni oyuncuya verilen süper güç: explodeBall"},
      {"store.base.head", "config", "server.storePrices.base.head", "Kıyafet fiyatı (head): taban, altın"},
      {"store.hidden.gozluk", "catalog", "hidden.gozluk",
       "Mağazada satılmayan gozluk numaraları (virgülle); maskeler 101'den başlar"},
      {"powerup.clone.diamond", "catalog", "itemGoldOrDiamond.clone.diamond",
       "Süper güç clone (tek): elmas (altından büyükse elmasla satılır)"},
      {"powerup-pack.powershot.gold", "catalog", "itemGoldOrDiamond.powershot10.gold", "10'lu paket powershot: altın"},
      {"skill.level.scale", "config", "game.skillLevels.scale",
       "Beceri seviyesi (boy, 1-10): upgrade kapalıyken herkesin ve botların, açıkken en düşük seviye"},
      {"skill.price.9", "config", "server.skillPrices[9]", "Beceri seviye 9 -> 10: altın"},
      {"skill.upgrade-seconds.1", "config", "server.skillUpgradeSeconds[1]", "Beceri seviye 1 -> 2: süre (saniye)"},
      {"room.12.draw-prize", "config", "server.seasonRooms[leagueId=12].drawPrice",
       "Oda 12: beraberlikte iki oyuncuya da ödül (ödülün türünde); -1: giriş ücreti geri verilir"},
      {"room.7.enabled", "config", "server.specialRooms[leagueId=7].enabled",
       "Oda 7 (özel oda): açık mı (true/false; feature.special-rooms da açık olmalı)"},
      {"target5.15.entry", "config", "server.takeFiveRooms[leagueId=15].entryPrice",
       "Hedef 5 odası 15: giriş ücreti (altın; koşunun ilk maçtaki altını)"},
      {"special.extra_power.enabled", "config", "server.specialProducts[name=extra_power].enabled",
       "Özel ürün extra_power: açık (true); false: satılmaz, kimsede etkisi olmaz, mağazada görünmez"},
      {"gold-package.4.diamond", "config", "game.goldPackages.4.diamond", "Elmasla altın paketi 4: elmas fiyatı"},
      {"wheel.special.3.type", "config", "server.wheel.special[2].type",
       "Çark (özel) dilim 3: tür (gold, diamond, spin, süper güç adı, x2_gold, x2_point, x2_supporter ...)"},
      {"timed-bag.reward.7.weight", "config", "server.bagRewards[6].weight", "Sandık ödülü 7: gelme ağırlığı"},
      {"team-match.reward.2.rank", "config", "server.teamMatch.rewards[1].rankLimit",
       "Haftalık takım ödülü 2: bu sıraya kadarki takımlar"},
      {"team-bag.2.user-max", "config", "server.teamBags[1].userMax",
       "Takım çantası 2 (Gümüş): bir üyenin en fazla katkısı"},
  };
  auto table = buildPropertyTable(builtinConfig());
  for (const auto& row : rows) {
    const PropertyEntry* e = findEntry(table, row.key);
    ASSERT_NE(e, nullptr) << row.key;
    EXPECT_EQ(e->file, row.file) << row.key;
    EXPECT_EQ(e->path, row.path) << row.key;
    EXPECT_EQ(e->help, row.help) << row.key;
  }
}

TEST(PropertyTable, BuiltInConfigGives585Entries) {
  Json config = builtinConfig();
  auto table = buildPropertyTable(config);
  ASSERT_EQ(table.size(), 17u);
  EXPECT_EQ(entryCount(table), 585u);
  // Section by section: rooms (121 + 18 + 9 + 2), store (72 + 35 + 8),
  // wheel and bag (72 + 21), teams (18 + 9 + 15).
  EXPECT_EQ(sectionSizes(table), (std::vector<size_t>{22, 17, 2, 6, 8, 15, 60, 4, 8, 2, 150, 115, 23, 14, 93, 4, 42}));
  // The rooms section starts with room 0 and ends with a target5 key that follows all rooms.
  EXPECT_EQ(table[10].entries.front().key, "room.0.name");
  EXPECT_EQ(table[10].entries.back().key, "target5.season-wins");
}

// Every built-in path resolves in its own document, except members that only some rooms carry.
TEST(PropertyTable, EveryBuiltInPathNamesAValue) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  for (const auto& section : buildPropertyTable(config)) {
    for (const auto& e : section.entries) {
      bool optional = e.path.ends_with(".new") || e.path.ends_with(".drawPrice");
      if (optional) continue;  // only some rooms carry "new" and "drawPrice"
      EXPECT_NE(resolveJsonPath(e.file == "catalog" ? catalog : config, e.path), nullptr) << e.key << " " << e.path;
    }
  }
}

// A room without a leagueId is keyed as room 0, and a negative id appears in the key and selector
// as is. The room section holds three season rooms of 11 entries each, 6 for the special room and
// 2 fixed entries.
TEST(PropertyTable, ListsOfOddShapes) {
  Json config = parsed(R"({"server": {
      "seasonRooms": [{"name_en": "no id"}, {"leagueId": -3}, {"leagueId": 5}],
      "specialRooms": [{"leagueId": 5}],
      "specialProducts": [{"diamond": 1, "enabled": null}, "not an object"],
      "teamBags": [{}, {}, {}, {}, {}],
      "wheel": {"normal": {"a": 1, "b": 2}, "special": "x"},
      "bagRewards": 7},
    "game": {"goldPackages": {"big": {}, "small": {}}}})");
  auto table = buildPropertyTable(config);
  EXPECT_NE(findEntry(table, "room.0.name"), nullptr);
  const PropertyEntry* negative = findEntry(table, "room.-3.entry");
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->path, "server.seasonRooms[leagueId=-3].entryPrice");

  // Room 5 is both a season and a special room: both runs stay, in order.
  size_t room5Names = 0;
  for (const auto& e : table[10].entries) room5Names += e.key == "room.5.name";
  EXPECT_EQ(room5Names, 2u);
  // Room 5 contributes two runs, one as a season room and one as a special room, and both are kept
  // in order.
  EXPECT_EQ(table[10].entries.size(), 3 * 11 + 6 + 2u);

  // A product without a name: "special.." keys, "[name=]" selectors; a null
  // "enabled" member still counts as present.
  const PropertyEntry* unnamed = findEntry(table, "special..enabled");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->path, "server.specialProducts[name=].enabled");
  EXPECT_NE(findEntry(table, "gold-package.big.gold"), nullptr);
  // With five team bags present, team-bag.3 gets entries but team-bag.4 does not.
  EXPECT_NE(findEntry(table, "team-bag.3.value"), nullptr);
  EXPECT_EQ(findEntry(table, "team-bag.4.value"), nullptr);
  // Objects count their members as slices; a text or a number counts nothing.
  EXPECT_NE(findEntry(table, "wheel.normal.2.weight"), nullptr);
  // Only the two members of the object wheel.normal give entries, and they produce all six entries
  // of the section. The text "special" and the number bagRewards give none.
  EXPECT_EQ(table[14].entries.size(), 6u);
}

}  // namespace
