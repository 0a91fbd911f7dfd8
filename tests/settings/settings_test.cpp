/*
 * Checks how Settings loads config.json, catalog.json and server.properties from a data folder,
 * falls back to the built-in documents when the two JSON files are missing, writes a fresh
 * server.properties, and reloads when the file stamp changes. Each test first calls load and then
 * drives reloadIfChanged or saveProperties. It compares config, catalog, store and generation with
 * documents derived through applyProperties. The steps expect generation to move only when content
 * changes beyond layout and server-only keys, and a broken or unreadable file keeps the settings
 * in force.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/files.h"
#include "settings/properties.h"
#include "settings/property_table.h"
#include "tests/foundation/temp_dir.h"
#include "tests/settings/test_util.h"

namespace {

// A data folder with the settings files, and a clock for their stamps: each
// write sets the file's modification time one step later, so that an edit is
// always seen even within one second.
class SettingsFiles {
 public:
  // Every path lies inside dir_, so two SettingsFiles objects never share a file and each test
  // starts from an empty folder.
  std::string data() const { return dir_.path(); }
  std::string properties() const { return dir_.file("server.properties"); }
  std::string config() const { return dir_.file("config.json"); }
  std::string catalog() const { return dir_.file("catalog.json"); }

  // ASSERT_TRUE inside a void helper only returns from the helper, so a failed write is reported
  // but the calling test goes on.
  void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(writeFileAtomic(path, text));
    bump(path);
  }
  void bump(const std::string& path) {
    // Access and modification time both get clock_ seconds, and then the clock moves 10 seconds
    // on. For example the first bump stamps 1700000000 and the next 1700000010, so each write
    // stamps a time later than any earlier one.
    struct timeval times[2] = {{clock_, 0}, {clock_, 0}};
    clock_ += 10;
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  // Sets one key in server.properties as an operator would.
  void setProperty(const std::string& key, const std::string& value) {
    // The stamp is set after the update so that the edit is seen as newer even when it lands in
    // the same second as the last write.
    ASSERT_TRUE(updatePropertiesFile(properties(), {{key, value}}, {}));
    bump(properties());
  }

 private:
  TempDir dir_;
  // Starting value of the stamps; the tests rely only on the times rising from it.
  time_t clock_ = 1700000000;
};

// This is the result a load expects with no files: the built-in documents with an empty property
// map applied. applyProperties may rewrite the catalog as well, so a caller that needs that
// catalog takes it through catalogOut.
Json derivedBuiltinConfig(Json* catalogOut = nullptr) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  applyProperties({}, config, catalog);
  if (catalogOut) *catalogOut = catalog;
  return config;
}

// These counts pin the shape of the shipped documents, so an edit to either document must update
// the matching number here.
TEST(BuiltinDocuments, CountsAndShapes) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  EXPECT_EQ(config.size(), 3u);
  EXPECT_EQ(config.get("server").size(), 106u);
  EXPECT_EQ(config.get("newUser").size(), 5u);
  EXPECT_EQ(config.get("game").size(), 41u);
  EXPECT_EQ(config.get("game").get("features").size(), 18u);
  EXPECT_EQ(config.get("server").get("seasonRooms").size(), 11u);
  EXPECT_EQ(config.get("server").get("specialProducts").size(), 12u);
  EXPECT_EQ(config.get("server").get("chatFilter").get("words").size(), 102u);
  EXPECT_EQ(config.get("server").get("nameFilter").get("words").size(), 26u);
  EXPECT_EQ(config.get("server").get("robotNames").size(), 40u);
  const Json& promo = config.get("server").get("promoCodes");
  ASSERT_EQ(promo.size(), 2u);
  // Only each promo code's length and rewards are pinned, plus the loop below, which requires
  // every character to be an upper-case letter A to Z.
  EXPECT_EQ(promo.members.front().first.size(), 9u);
  EXPECT_EQ(promo.members.front().second.dump(), R"([["gold",100000],["diamond",5000]])");
  EXPECT_EQ(promo.members.back().first.size(), 6u);
  EXPECT_EQ(promo.members.back().second.dump(), R"([["gold",20000],["diamond",1000]])");
  for (const auto& [code, rewards] : promo.members) {
    for (char c : code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << code;
  }
  // No secret of the server core lives in the documents.
  EXPECT_EQ(std::string(builtinConfigJson, builtinConfigJsonLength).find("ayloadKey"), std::string::npos);

  EXPECT_EQ(catalog.size(), 6u);
  size_t items = 0;
  // items holds one object per slot, and summing their sizes gives the 698 store items that load
  // also logs.
  for (const auto& slot : catalog.get("items").members) items += slot.second.size();
  EXPECT_EQ(items, 698u);
  EXPECT_EQ(catalog.get("powerups").size(), 11u);
  EXPECT_EQ(catalog.get("itemGoldOrDiamond").size(), 22u);
  // The built-in catalog already holds the prices derived from the built-in storePrices.
  Json derived;
  // applyProperties with no keys must give back the built-in catalog unchanged, so the shipped
  // prices stay in step with the shipped storePrices.
  derivedBuiltinConfig(&derived);
  EXPECT_EQ(derived, catalog);
  // Line ends as the files are shipped: config.json LF, catalog.json CR LF.
  EXPECT_EQ(std::string(builtinConfigJson, builtinConfigJsonLength).find('\r'), std::string::npos);
  // Only the first three bytes are checked, which is enough to see the CR LF after the opening
  // brace.
  EXPECT_EQ(std::string(builtinCatalogJson, 3), "{\r\n");
}

TEST(Settings, FirstStartInAnEmptyFolder) {
  SettingsFiles files;
  Settings settings;
  // Before load, server() reads as Null rather than as an empty object.
  EXPECT_EQ(settings.server().type, Json::Null);
  std::string log = capturedLog([&] { ASSERT_TRUE(settings.load(files.data(), files.properties())); });
  size_t configMissing = log.find("[INFO] " + files.config() + " not found: the built-in one is used\n");
  size_t catalogMissing = log.find("[INFO] " + files.catalog() + " not found: the built-in one is used\n");
  size_t wrote = log.find("[INFO] wrote " + files.properties() + "\n");
  size_t summary = log.find("[INFO] game data: 698 store items, 11 power-ups, bot matches on\n");
  ASSERT_NE(summary, std::string::npos) << log;
  // summary was asserted found, so this chain of less-than checks also proves that each earlier
  // line was logged: a missing line is npos, the largest size_t, and would fail its comparison.
  EXPECT_LT(configMissing, catalogMissing);
  EXPECT_LT(catalogMissing, wrote);
  EXPECT_LT(wrote, summary);
  EXPECT_TRUE(isMissingFile(files.config()));
  EXPECT_TRUE(isMissingFile(files.catalog()));

  Json catalog;
  EXPECT_EQ(settings.config, derivedBuiltinConfig(&catalog));
  EXPECT_EQ(settings.catalog, catalog);
  // The first load counts as generation 0; only later reloads raise it.
  EXPECT_EQ(settings.generation, 0);
  EXPECT_EQ(settings.store.get("head").size(), 80u);
  EXPECT_EQ(settings.server().get("port").asInt(0), 1433);
  EXPECT_TRUE(settings.game().get("features").get("season").asBool(false));
  EXPECT_FALSE(settings.game().get("features").get("playerRooms").asBool(true));

  // The fresh file lists the key table section by section.
  std::string text;
  ASSERT_TRUE(readFile(files.properties(), text));
  size_t at = 0;
  // The search position only moves forward, so the sections and keys must appear in the file in
  // the order buildPropertyTable gives them.
  for (const auto& section : buildPropertyTable(settings.config)) {
    at = text.find("\n# ==== " + section.title + " ====\n", at);
    ASSERT_NE(at, std::string::npos) << section.title;
    for (const auto& entry : section.entries) {
      at = text.find("\n" + entry.key + "=", at);
      ASSERT_NE(at, std::string::npos) << entry.key;
    }
  }
  // The stamp already includes the new file: the watch has nothing to do.
  EXPECT_EQ(settings.stamp, settings.fileStamp());
  EXPECT_FALSE(settings.reloadIfChanged());
}

TEST(Settings, WatchReloadsChangedFilesAndCountsGenerations) {
  SettingsFiles files;
  Settings settings;
  capturedLog([&] { ASSERT_TRUE(settings.load(files.data(), files.properties())); });

  // Each step holds an edit and the generation expected after its reload; steps that keep the
  // count must still reload.
  struct Step {
    const char* what;
    std::function<void()> edit;
    int64_t generation;
  };
  std::string builtinText(builtinConfigJson, builtinConfigJsonLength);
  Json edited = builtinConfig();
  // clanWarsChestPrice gets a value that only config.json can give, so this step shows a change in
  // a member with no key in server.properties.
  edited["game"]["clanWarsChestPrice"] = Json(11);  // a member that server.properties does not list
  // Erasing pauseWaitTime and adding it back moves it to the end of game: the same values in a new
  // member order, which the steps count as a change (3 to 4).
  Json reordered = edited;
  Json pause = reordered.get("game").get("pauseWaitTime");
  reordered["game"].erase("pauseWaitTime");
  reordered["game"]["pauseWaitTime"] = pause;
  Json catalog = builtinCatalog();
  // One extra power-up makes catalog.json differ, so the last step raises generation to 5.
  catalog["powerups"].push(Json("extra"));

  const Step steps[] = {
      {"server-only key in server.properties", [&] { files.setProperty("marquee", "yeni duyuru"); }, 0},
      {"admin password is server-only", [&] { files.setProperty("admin-password", "s3cret"); }, 0},
      {"client-visible key", [&] { files.setProperty("new-player-gold", "1000"); }, 1},
      {"two more client-visible keys in one edit",
       [&] {
         ASSERT_TRUE(updatePropertiesFile(files.properties(), {{"friend-limit", "7"}, {"feature.wheel", "false"}}, {}));
         files.bump(files.properties());
       },
       2},
      {"config.json with the built-in content", [&] { files.write(files.config(), builtinText); }, 2},
      {"config.json re-indented", [&] { files.write(files.config(), builtinConfig().dump()); }, 2},
      {"config.json with a changed game value", [&] { files.write(files.config(), edited.dump()); }, 3},
      {"config.json with two members swapped", [&] { files.write(files.config(), reordered.dump()); }, 4},
      {"catalog.json", [&] { files.write(files.catalog(), catalog.dump()); }, 5},
  };
  // After each edit exactly one reload must happen, and a second call with the stamps unchanged
  // must find nothing new.
  for (const auto& step : steps) {
    step.edit();
    bool reloaded = false;
    std::string log = capturedLog([&] { reloaded = settings.reloadIfChanged(); });
    EXPECT_TRUE(reloaded) << step.what << "\n" << log;
    EXPECT_NE(log.find("[INFO] settings changed, loading them again"), std::string::npos) << step.what;
    EXPECT_EQ(settings.generation, step.generation) << step.what;
    EXPECT_FALSE(settings.reloadIfChanged()) << step.what;
  }
  EXPECT_EQ(settings.server().get("marquee").asString(""), "yeni duyuru");
  EXPECT_EQ(settings.server().get("adminPassword").asString(""), "s3cret");
  EXPECT_EQ(settings.config.get("newUser").get("gold").asInt(0), 1000);
  EXPECT_FALSE(featureOn(settings, "wheel"));
  EXPECT_EQ(settings.game().get("clanWarsChestPrice").asInt(0), 11);
  EXPECT_EQ(settings.catalog.get("powerups").size(), 12u);

  // Deleting server.properties writes a fresh one from the documents alone.
  ASSERT_EQ(std::remove(files.properties().c_str()), 0);
  // Deleting server.properties is itself a stamp change, so the watch reloads and writes a fresh
  // file.
  std::string log = capturedLog([&] { EXPECT_TRUE(settings.reloadIfChanged()); });
  EXPECT_NE(log.find("[INFO] wrote "), std::string::npos);
  // 500000 is the built-in newUser gold, back once the removed file no longer carries the 1000 set
  // above.
  EXPECT_EQ(settings.config.get("newUser").get("gold").asInt(0), 500000);
}

TEST(Settings, BrokenDocumentKeepsTheSettingsInForce) {
  SettingsFiles files;
  Settings settings;
  capturedLog([&] { ASSERT_TRUE(settings.load(files.data(), files.properties())); });
  files.setProperty("new-player-gold", "1234");
  capturedLog([&] { ASSERT_TRUE(settings.reloadIfChanged()); });
  // This snapshot is taken after one client-visible reload, so a broken document must not roll
  // back to the built-in state either.
  const Json config = settings.config, catalog = settings.catalog, store = settings.store;
  const int64_t generation = settings.generation;

  // Each document in turn is broken, checked, and then removed, so the next round starts from the
  // built-in one again.
  for (const std::string& path : {files.config(), files.catalog()}) {
    // The text {"server": followed by a space is 11 bytes long, so the parser reports the
    // unexpected end at 11.
    files.write(path, "{\"server\": ");
    bool reloaded = true;
    std::string log = capturedLog([&] { reloaded = settings.reloadIfChanged(); });
    EXPECT_FALSE(reloaded);
    EXPECT_NE(log.find("[ERROR] " + path + ": unexpected end at 11\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] the new settings have an error; the old ones stay\n"), std::string::npos) << log;
    EXPECT_EQ(settings.config, config);
    EXPECT_EQ(settings.catalog, catalog);
    EXPECT_EQ(settings.store, store);
    EXPECT_EQ(settings.generation, generation);
    // The same broken files are not tried again every watch.
    std::string quiet = capturedLog([&] { EXPECT_FALSE(settings.reloadIfChanged()); });
    EXPECT_EQ(quiet, "");
    ASSERT_EQ(std::remove(path.c_str()), 0);
  }
  // With both broken files gone, the reload succeeds, and the 1234 from server.properties still
  // applies over the built-in config.
  capturedLog([&] { EXPECT_TRUE(settings.reloadIfChanged()); });
  EXPECT_EQ(settings.config.get("newUser").get("gold").asInt(0), 1234);

  // A document that exists but cannot be read is no reason to fall back to
  // the built-in one: the settings in force stay.
  ASSERT_TRUE(makeDirectory(files.config()));
  files.bump(files.config());
  std::string log = capturedLog([&] { EXPECT_FALSE(settings.reloadIfChanged()); });
  EXPECT_NE(log.find("[ERROR] " + files.config() + " cannot be read\n"), std::string::npos) << log;
  EXPECT_EQ(settings.config.get("newUser").get("gold").asInt(0), 1234);
  ASSERT_EQ(::rmdir(files.config().c_str()), 0);

  // At start-up a broken document stops the load.
  files.write(files.config(), "[1,]");
  Settings fresh;
  capturedLog([&] { EXPECT_FALSE(fresh.load(files.data(), files.properties())); });
  EXPECT_EQ(fresh.config.type, Json::Null);
}

TEST(Settings, UnreadablePropertiesFileIsLeftAlone) {
  SettingsFiles files;
  ASSERT_TRUE(makeDirectory(files.properties()));
  Settings settings;
  std::string log = capturedLog([&] { ASSERT_TRUE(settings.load(files.data(), files.properties())); });
  EXPECT_NE(log.find("[WARN] " + files.properties() + " cannot be read"), std::string::npos) << log;
  // The unreadable path must not be overwritten with a fresh file.
  EXPECT_EQ(log.find("wrote"), std::string::npos);
  EXPECT_FALSE(isMissingFile(files.properties()));
  // The properties could not be read, so the config is the built-in one with no keys applied.
  EXPECT_EQ(settings.config, derivedBuiltinConfig());

  // Later, a reload that cannot read the file keeps what is in force.
  SettingsFiles later;
  Settings running;
  capturedLog([&] { ASSERT_TRUE(running.load(later.data(), later.properties())); });
  later.setProperty("new-player-gold", "4321");
  capturedLog([&] { ASSERT_TRUE(running.reloadIfChanged()); });
  ASSERT_EQ(std::remove(later.properties().c_str()), 0);
  ASSERT_TRUE(makeDirectory(later.properties()));
  // The reload fails, and the 4321 already in force stays.
  capturedLog([&] { EXPECT_FALSE(running.reloadIfChanged()); });
  EXPECT_EQ(running.config.get("newUser").get("gold").asInt(0), 4321);
  std::string error;
  // saveProperties reads the file before it edits it, so a path it cannot read refuses the save
  // with that error.
  capturedLog([&] { EXPECT_FALSE(running.saveProperties({{"marquee", "x"}}, {}, error)); });
  EXPECT_EQ(error, "cannot read " + later.properties());
}

TEST(Settings, SaveFromTheAdminPanel) {
  SettingsFiles files;
  Settings settings;
  capturedLog([&] { ASSERT_TRUE(settings.load(files.data(), files.properties())); });
  std::string error;
  std::string log = capturedLog([&] {
    // Both keys are written in one save with one reload; generation becomes 1 because
    // new-player-diamond is client-visible, while admin-password alone would not raise it.
    EXPECT_TRUE(settings.saveProperties({{"admin-password", "pw"}, {"new-player-diamond", "7"}}, {}, error));
  });
  EXPECT_NE(log.find("[INFO] settings saved from the admin panel, loading them again"), std::string::npos);
  EXPECT_EQ(settings.server().get("adminPassword").asString(""), "pw");
  EXPECT_EQ(settings.config.get("newUser").get("diamond").asInt(0), 7);
  EXPECT_EQ(settings.generation, 1);
  // The stamp takes in the saved file, so the watch does not reload the panel's own write again.
  EXPECT_EQ(settings.stamp, settings.fileStamp());

  // The description shows no password, and sending that empty value back keeps it.
  Json description = settings.describe();
  EXPECT_EQ(description.dump().find("\"pw\""), std::string::npos);
  // An empty admin-password from the panel is the blank that describe sends, so it keeps the
  // stored password instead of clearing it.
  capturedLog([&] { EXPECT_TRUE(settings.saveProperties({{"admin-password", ""}}, {}, error)); });
  EXPECT_EQ(settings.server().get("adminPassword").asString(""), "pw");
  // Removing the key clears it back to config.json's value.
  capturedLog([&] { EXPECT_TRUE(settings.saveProperties({}, {"admin-password"}, error)); });
  // The default "?" shows that the value is present and empty rather than absent.
  EXPECT_EQ(settings.server().get("adminPassword").asString("?"), "");

  // An edit that would add lines is refused and writes nothing.
  std::string before;
  ASSERT_TRUE(readFile(files.properties(), before));
  // The value's line break would start a new key line in the file, so the whole save is refused
  // before anything is written.
  EXPECT_FALSE(settings.saveProperties({{"marquee", "hi\nadmin-password=owned"}}, {}, error));
  EXPECT_EQ(error, "the value of marquee holds a line break");
  std::string after;
  ASSERT_TRUE(readFile(files.properties(), after));
  EXPECT_EQ(after, before);

  // A save whose reload fails keeps the edit on disk and the old settings in memory.
  files.write(files.config(), "{");
  log = capturedLog([&] { EXPECT_FALSE(settings.saveProperties({{"new-player-diamond", "8"}}, {}, error)); });
  EXPECT_EQ(error, "the settings do not load (see the server log)");
  EXPECT_EQ(settings.config.get("newUser").get("diamond").asInt(0), 7);
  // The stamp still takes in the new files, so the watch does not retry the same failing set.
  EXPECT_EQ(settings.stamp, settings.fileStamp());

  Settings unwritable;
  // A folder that does not exist still loads from the built-in documents, since missing files are
  // not an error at load, but a later save there cannot write.
  capturedLog([&] { ASSERT_TRUE(unwritable.load(files.data() + "/none", files.data() + "/none/server.properties")); });
  EXPECT_FALSE(unwritable.saveProperties({{"marquee", "x"}}, {}, error));
  EXPECT_EQ(error, "cannot write " + files.data() + "/none/server.properties");
}

TEST(Settings, FeatureSwitches) {
  Settings settings;
  // Only false and 0 turn a feature off; the string "false", 1 and an absent name all count as on.
  settings.config = parsed(R"({"game": {"features": {"a": false, "b": 0, "c": "false", "d": true, "e": 1}}})");
  const std::pair<const char*, bool> cases[] = {{"a", false}, {"b", false}, {"c", true},
                                                {"d", true},  {"e", true},  {"absent", true}};
  for (const auto& [name, on] : cases) EXPECT_EQ(featureOn(settings, name), on) << name;
  // A config that is not an object leaves every feature on and game() Null.
  settings.config = parsed("[]");
  EXPECT_TRUE(featureOn(settings, "a"));
  EXPECT_EQ(settings.game().type, Json::Null);
}

TEST(SettingsFingerprint, IgnoresServerOnlyKeysAndLayout) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  std::string base = settingsFingerprint(config, catalog);
  // A change to any server-only key leaves the fingerprint as it is.
  for (const char* key : serverOnlyKeys) {
    Json changed = config;
    changed["server"][key] = Json("different");
    EXPECT_EQ(settingsFingerprint(changed, catalog), base) << key;
  }
  Json changed = config;
  // botMatches is a server member outside serverOnlyKeys, so changing it changes the fingerprint.
  changed["server"]["botMatches"] = Json(false);
  EXPECT_NE(settingsFingerprint(changed, catalog), base);
  // Re-parsing the text from dump(true) gives the same fingerprint, so the layout of the text does
  // not matter.
  EXPECT_EQ(settingsFingerprint(parsed(config.dump(true)), catalog), base);
  EXPECT_EQ(settingsFingerprint(parsed("{}"), parsed("{}")), "{}{}");  // no "server" member is added
}

}  // namespace
