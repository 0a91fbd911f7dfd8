/*
 * Tests the server.properties round trip. readProperties parses key=value lines into a
 * PropertyMap, and applyProperties writes those values into the config and catalog JSON documents,
 * logging a warning for each unusable key. propertiesText and writeProperties render the documents
 * back as a commented file, and updatePropertiesFile edits an existing file line by line. The
 * Applied fixture starts every case from the same kConfig and kCatalog texts, so a fresh Applied
 * with an empty map is the baseline for "nothing changed". The round-trip test links all of these:
 * writing, reading and applying again must reproduce the documents exactly.
 */
#include "settings/properties.h"

#include <gtest/gtest.h>

#include "foundation/files.h"
#include "settings/json_path.h"
#include "tests/foundation/temp_dir.h"
#include "tests/settings/test_util.h"

namespace {

// Reads the whole file. A failed read records a non-fatal failure naming the path and returns
// whatever was read, so the caller's own comparison fails too.
std::string fileText(const std::string& path) {
  std::string text;
  EXPECT_TRUE(readFile(path, text)) << path;
  return text;
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test, though
// the fatal failure is still recorded.
void writeText(const std::string& path, const std::string& text) { ASSERT_TRUE(writeFileAtomic(path, text)); }

// The input mixes CRLF and LF line ends. Lines starting with # or ! (even after blanks), blank
// lines and lines without = are dropped. Keys and values are trimmed, and the first = splits, so
// "motd=a=b" keeps "a=b". A later duplicate wins ("twice" ends as 2), an empty key is kept, and
// the last line needs no line end.
TEST(ReadProperties, KeepsOnlyKeyValueLinesTrimmed) {
  TempDir dir;
  std::string path = dir.file("server.properties");
  writeText(path,
            "# comment=1\r\n"
            "! bang=2\r\n"
            "   # indented=3\r\n"
            "\r\n"
            "no equals sign\r\n"
            "  server-port =  1500 \r\n"
            "motd=a=b\r\n"
            "twice=1\n"
            "twice=2\n"
            "=x\n"
            "empty=\n"
            "last=no line end");
  // Pre-filled to show that reading merges into the map rather than clearing it.
  PropertyMap map{{"kept", "from before"}};
  ASSERT_TRUE(readProperties(path, map));
  EXPECT_EQ(map, (PropertyMap{{"", "x"},
                              {"empty", ""},
                              {"kept", "from before"},
                              {"last", "no line end"},
                              {"motd", "a=b"},
                              {"server-port", "1500"},
                              {"twice", "2"}}));
  // A missing file returns false and leaves the map exactly as it was.
  PropertyMap untouched{{"a", "b"}};
  EXPECT_FALSE(readProperties(dir.file("missing"), untouched));
  EXPECT_EQ(untouched, (PropertyMap{{"a", "b"}}));
}

// Shared starting config. The expectations below rely on these exact values, e.g. head base 2500
// and step 100, and the free list "0, 1," for head.
const char* const kConfig = R"({
  "server": {
    "port": 1433, "marquee": "hi", "botMatches": true, "robotNames": ["ali", "veli"],
    "skillPrices": [1, 2, 3],
    "seasonRooms": [{"leagueId": 3, "name_en": "Star", "entryPrice": 500}],
    "storePrices": {"base": {"head": 2500, "gozluk": 1000}, "step": {"head": 100, "gozluk": 50},
                    "free": {"head": "0, 1,"}, "maskBase": 2000, "maskStep": 60, "kombin": 20000, "items": {}},
    "promoCodes": {"OLD": [["gold", 1]]}
  },
  "game": {"features": {"season": false, "playerRooms": true, "store": true}}
})";
// Catalog whose item prices are recomputed on every apply, with an empty hidden head list and two
// discounts; no test key touches forma 1.
const char* const kCatalog = R"({
  "items": {"head": {"0": 9, "1": 9, "2": 9, "5": 9}, "gozluk": {"100": 0, "101": 0, "103": 0}, "kombin": {"7": 1}},
  "hidden": {"head": []},
  "discountedItems": [{"type": "head", "id": 5, "discount": 10}, {"type": "forma", "id": 1, "discount": 20}]
})";

// Each instance parses fresh copies of both documents, applies the map once and keeps everything
// logged during that apply.
struct Applied {
  Json config = parsed(kConfig);
  Json catalog = parsed(kCatalog);
  std::string log;
  explicit Applied(const PropertyMap& map) {
    log = capturedLog([&] { applyProperties(map, config, catalog); });
  }
  std::string at(const char* path) const {
    const Json* v = resolveJsonPath(config, path);
    return v ? v->dump() : "<none>";
  }
};

// Each value is converted to the kind of the value already at its path. "no" becomes false for a
// bool, and a comma list drops empty pieces. skill.price.2 sets the third array element, and
// room.3 selects the room whose leagueId is 3. A key naming a member the room lacks ("new") adds
// it.
TEST(ApplyProperties, TableKeysTakeTheKindOfTheOldValue) {
  Applied a(PropertyMap{{"server-port", "1500"},
                        {"bot-matches", "no"},
                        {"marquee", "  spaced  "},
                        {"bot-names", "x, y,,z"},
                        {"skill.price.2", "30"},
                        {"room.3.entry", "750"},
                        {"room.3.new", "true"},
                        {"store.hidden.head", "5,6"},
                        {"event-days", "12"}});
  EXPECT_EQ(a.at("server.port"), "1500");
  EXPECT_EQ(a.at("server.botMatches"), "false");
  EXPECT_EQ(a.at("server.marquee"), R"("  spaced  ")");  // the reader trims, not the applier
  EXPECT_EQ(a.at("server.robotNames"), R"(["x","y","z"])");
  EXPECT_EQ(a.at("server.skillPrices"), "[1,2,30]");
  EXPECT_EQ(a.at("server.seasonRooms[0]"), R"({"leagueId":3,"name_en":"Star","entryPrice":750,"new":true})");
  // Catalog lists keep their pieces as strings, not numbers.
  EXPECT_EQ(a.catalog.get("hidden").get("head").dump(), R"(["5","6"])");
  EXPECT_EQ(a.at("server.event"), R"({"days":12})");  // missing levels are created
  EXPECT_EQ(a.log, "");
}

// Every case must log the exact warning and leave both documents equal to those of an apply with
// an empty map.
TEST(ApplyProperties, UnusableKeysWarnAndChangeNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"skill.price.3", "server.properties: skill.price.3 has nothing to set"},  // past the end of the list
      {"room.99.entry", "server.properties: unknown key room.99.entry"},         // no such room
      {"", "server.properties: unknown key "},
      {"Server-Port", "server.properties: unknown key Server-Port"},
      {"store.discount.head", "expected store.discount.<type>.<id>=<percent>"},
      {"store.discount.head.x", "expected store.discount.<type>.<id>=<percent>"},
      {"store.discount.head.", "expected store.discount.<type>.<id>=<percent>"},
  };
  // Warnings starting with 'e' are the discount-format messages; the expected log line prefixes
  // them with the file name and the key. The others are already complete lines.
  for (const auto& [key, warning] : cases) {
    Applied a(PropertyMap{{key, "5"}});
    EXPECT_NE(a.log.find(std::string("[WARN] ") +
                         (warning[0] == 'e' ? "server.properties: " + std::string(key) + ": " + warning : warning)),
              std::string::npos)
        << key << " logged: " << a.log;
    // The baseline is an empty apply rather than the raw kConfig, because applying even an empty
    // map derives item prices and features.
    Applied untouched(PropertyMap{});
    EXPECT_EQ(a.config, untouched.config) << key;
    EXPECT_EQ(a.catalog, untouched.catalog) << key;
  }
  // A discount must be a whole number. A percent sign, empty text, a fraction or a word is
  // refused, and both original discounts remain.
  for (const char* bad : {"5%", "", "1.5", "ten"}) {
    Applied a(PropertyMap{{"store.discount.head.9", bad}});
    EXPECT_NE(a.log.find("expected store.discount"), std::string::npos) << bad;
    EXPECT_EQ(a.catalog.get("discountedItems").size(), 2u) << bad;
  }
}

// Percentages are clamped to 0..100 (150 gives 100, -3 gives 0). The old head 5 entry is removed
// and the new one appended after the untouched forma 1. Appends follow the map's string key order,
// so "a.b" comes before "head" and "head.10" before "head.2". The type is everything between
// "store.discount." and the last dot, so "a.b" is one type.
TEST(ApplyProperties, DiscountsReplaceAndAppendInKeyOrder) {
  Applied a(PropertyMap{{"store.discount.head.5", "150"},
                        {"store.discount.head.10", "-3"},
                        {"store.discount.head.2", "0"},
                        {"store.discount.a.b.7", "10"}});
  EXPECT_EQ(a.catalog.get("discountedItems").dump(), R"([{"type":"forma","id":1,"discount":20},)"
                                                     R"({"type":"a.b","id":7,"discount":10},)"
                                                     R"({"type":"head","id":10,"discount":0},)"
                                                     R"({"type":"head","id":2,"discount":0},)"
                                                     R"({"type":"head","id":5,"discount":100}])");
}

// The code in a promo key is upper-cased (yaz2026 becomes YAZ2026), and other codes stay as they
// were. Pieces without ":" are counted in order: the first is gold, the second diamond, and later
// ones are dropped. In "type:amount" pieces, a non-number amount becomes 0. Empty pieces and
// pieces with an empty type are skipped.
TEST(ApplyProperties, PromoCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"100,5", R"([["gold",100],["diamond",5]])"},
      {"100,5,7", R"([["gold",100],["diamond",5]])"},  // a third piece without ":" is dropped
      {"gold:abc", R"([["gold",0]])"},
      {"", "[]"},
      {" supporters : 9 , , freeze:2, :4 ,head:12", R"([["supporters",9],["freeze",2],["head",12]])"},
      {"x:1,7", R"([["x",1],["diamond",7]])"},  // counting goes over every non-empty piece
  };
  for (const auto& [value, expected] : cases) {
    Applied a(PropertyMap{{"promo.yaz2026", value}});
    EXPECT_EQ(a.at("server.promoCodes.YAZ2026"), expected) << value;
    EXPECT_EQ(a.at("server.promoCodes.OLD"), R"([["gold",1]])");
  }
}

// Derived prices traced: head 2 is 2500+100×2=2700, and head 0 and 1 are free (0). Gozluk 100 is
// 1000+50×100=6000, and gozluk 103 is 2000+60×(103−101)=2120. Kombin 7 takes the kombin price
// 20000. The head 5 override wins with 77. The override "abc" is not a number, so gozluk 103 keeps
// its derived price, but the raw text is still stored under storePrices.items.
TEST(ApplyProperties, DerivesItemPricesAndServerType) {
  Applied a(PropertyMap{{"store.item.head.5", "77"}, {"store.item.gozluk.103", "abc"}, {"server-type", "rooms"}});
  EXPECT_EQ(
      a.catalog.get("items").dump(),
      R"({"head":{"0":0,"1":0,"2":2700,"5":77},"gozluk":{"100":6000,"101":2000,"103":2120},"kombin":{"7":20000}})");
  EXPECT_EQ(a.at("server.storePrices.items"), R"({"gozluk.103":"abc","head.5":77})");
  EXPECT_EQ(a.at("game.features"), R"({"season":false,"playerRooms":true,"store":true})");

  // Without server-type, the season layout is taken.
  Applied season(PropertyMap{});
  EXPECT_EQ(season.at("game.features"), R"({"season":true,"playerRooms":false,"store":true})");

  // The value is matched case-sensitively. Anything else warns and falls back to season.
  Applied wrong(PropertyMap{{"server-type", "Rooms"}});
  EXPECT_NE(wrong.log.find("[WARN] server.properties: server-type Rooms: expected season or rooms, season taken"),
            std::string::npos);
  EXPECT_EQ(wrong.at("server.serverType"), R"("season")");
  EXPECT_EQ(wrong.at("game.features.season"), "true");
}

// With base and step at the int64 maximum and a twenty-digit id, the derived price must still be
// stored as an integer.
TEST(ApplyProperties, AbsurdPricesDoNotOverflow) {
  Json config = parsed(R"({"server": {"storePrices": {"base": {"head": 9223372036854775807},
                                                       "step": {"head": 9223372036854775807}}}})");
  Json catalog = parsed(R"({"items": {"head": {"99999999999999999999": 1}}})");
  applyProperties({}, config, catalog);
  EXPECT_EQ(catalog.get("items").get("head").members.front().second.type, Json::Int);
}

// Price derivation must not create an "items" member in a catalog that has none.
TEST(ApplyProperties, NoItemsMemberIsNotAdded) {
  Json config = parsed("{}"), catalog = parsed(R"({"powerups": []})");
  applyProperties({}, config, catalog);
  EXPECT_EQ(catalog.dump(), R"({"powerups":[]})");
}

// A fresh file is a header block up to the first blank line, then one titled section per table
// section, with each entry's help as a comment above its key=value line. Odd promo shapes are
// added on purpose: an entry without an amount writes 0 (["gold"] gives gold:0), a non-list entry
// is skipped, and a code whose value is not a list gets an empty value.
TEST(WriteProperties, FreshFileLayout) {
  Json config = parsed(kConfig), catalog = parsed(kCatalog);
  config["server"]["promoCodes"]["WEIRD"] = parsed(R"([["gold"], 5, ["diamond", 2]])");
  config["server"]["promoCodes"]["NOLIST"] = Json("x");
  // A line break in a value must not produce a second key line in the file.
  config["server"]["marquee"] = Json("line one\nsecret-key=1");
  std::string text = propertiesText(config, catalog);
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "# bwl-server ayarları. Satır: anahtar=değer, '#' ile başlayan satır yorumdur.\n"
            "# Dosyayı kaydedince değişiklikler birkaç saniye içinde uygulanır (server-port, web-port, webrtc-port, "
            "webrtc-address ve admin-port hariç).\n"
            "# Oyunun girişte aldığı bir ayar değişince bağlı oyuncular yeniden bağlanır ve yeni ayarları alır "
            "(maçtakiler maç\n"
            "# bitince); marquee, admin-*, promo.* değişince bağlantılar kalır.");
  EXPECT_NE(text.find("\n\n# ==== Sunucu ====\n# TCP ve UDP portu (değişince sunucuyu yeniden başlat)\n"
                      "server-port=1433\n# WebSocket portu"),
            std::string::npos);
  // kConfig has no web-port value, so its line is still written, with an empty value.
  EXPECT_NE(text.find("\nweb-port=\n"), std::string::npos);                      // a path that names nothing
  EXPECT_NE(text.find("\nbot-names=ali,veli\n"), std::string::npos);             // a list
  EXPECT_NE(text.find("\nmarquee=line one secret-key=1\n"), std::string::npos);  // never two lines
  EXPECT_EQ(text.find("\nsecret-key="), std::string::npos);
  // Promo codes and then discounts come last, after all table sections, each in document order.
  std::string tail = text.substr(text.find("\n\n# ==== Promosyon"));
  EXPECT_EQ(tail,
            "\n\n# ==== Promosyon kodları: promo.KOD=tür:miktar,... (gold, diamond, supporters, süper güç adı (freeze, "
            "powershot ...: adet), kıyafet türü (head, forma, krampon, sapka, gozluk, kuyruk, kombin: eşya numarası)) "
            "====\n"
            "promo.OLD=gold:1\n"
            "promo.WEIRD=gold:0,diamond:2\n"
            "promo.NOLIST=\n"
            "\n# ==== İndirimler: store.discount.<tür>.<numara>=yüzde ====\n"
            "store.discount.head.5=10\n"
            "store.discount.forma.1=20\n");
  // The writer uses LF line ends only.
  EXPECT_EQ(text.find('\r'), std::string::npos);

  TempDir dir;
  ASSERT_TRUE(writeProperties(dir.file("server.properties"), config, catalog));
  EXPECT_EQ(fileText(dir.file("server.properties")), text);
  // A missing parent folder makes writing fail.
  EXPECT_FALSE(writeProperties(dir.file("no/such/folder/server.properties"), config, catalog));
}

// Applying an empty map first brings both documents to their derived state. Re-applying the
// written file must then reproduce them with no warnings.
TEST(WriteProperties, ReadingTheFreshFileBackGivesTheSameDocuments) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  applyProperties({}, config, catalog);
  TempDir dir;
  ASSERT_TRUE(writeProperties(dir.file("server.properties"), config, catalog));
  PropertyMap map;
  ASSERT_TRUE(readProperties(dir.file("server.properties"), map));
  // 585 is the table size for the built-in config, checked in property_table_test, plus one line
  // for each of the two built-in promo codes.
  EXPECT_EQ(map.size(), 585u + 2);  // every table key (rooms without "new" as "key="), two promo codes
  Json config2 = builtinConfig(), catalog2 = builtinCatalog();
  std::string log = capturedLog([&] { applyProperties(map, config2, catalog2); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(config2, config);
  EXPECT_EQ(catalog2, catalog);
}

// One edit scenario: the text before (nullptr means no file is created), the keys to set, the keys
// to remove, and the exact text expected after.
struct UpdateCase {
  const char* name;
  const char* before;  // nullptr: no file
  PropertyMap set;
  std::vector<std::string> remove;
  const char* after;
};

// Unrelated lines are kept as they were, while a set key replaces every line that holds it with
// key=value, with the value untrimmed. Set keys with no matching line are appended in key order
// with the file's own line end. A key that is both removed and set is dropped, then appended.
// Commented lines never count as keys, and a missing final line end is added.
TEST(UpdatePropertiesFile, RewritesInPlace) {
  const UpdateCase cases[] = {
      {"replace keeps comments and other lines",
       "# head\n! bang\n\nkeep=1\n  port = 1 \nodd line\n",
       {{"port", "2"}},
       {},
       "# head\n! bang\n\nkeep=1\nport=2\nodd line\n"},
      {"every line holding the key is replaced", "a=1\na=2\n", {{"a", "3"}}, {}, "a=3\na=3\n"},
      {"new keys are appended in key order", "x=1", {{"b", "2"}, {"a", " 1 "}}, {}, "x=1\na= 1 \nb=2\n"},
      {"CRLF files stay CRLF, appended lines too",
       "# c\r\nport=1\r\nkeep=1\r\n",
       {{"port", "2"}, {"new", "3"}},
       {},
       "# c\r\nport=2\r\nkeep=1\r\nnew=3\r\n"},
      {"removing drops every line of the key", "a=1\nb=2\na=3\n", {}, {"a", "missing"}, "b=2\n"},
      {"set and remove: the key moves to the end", "a=1\nb=2\n", {{"a", "9"}}, {"a"}, "b=2\na=9\n"},
      {"a commented key is not a key", "#port=1\n", {{"port", "2"}}, {}, "#port=1\nport=2\n"},
      {"no file: only the set keys", nullptr, {{"k", "v"}}, {"z"}, "k=v\n"},
      {"empty edit of a file without final line end", "a=1", {}, {}, "a=1\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.file("server.properties");
    if (c.before) writeText(path, c.before);
    std::string error;
    EXPECT_TRUE(updatePropertiesFile(path, c.set, c.remove, &error)) << c.name;
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(fileText(path), c.after) << c.name;
  }
}

// Keys or values that would change the line structure once written are refused with these exact
// messages. The file must stay "a=1\n" even when another key in the same edit is valid.
TEST(UpdatePropertiesFile, RefusesEditsThatBreakTheLineStructure) {
  const std::pair<PropertyMap, const char*> cases[] = {
      {{{"", "1"}}, "a setting has an empty key"},
      {{{"a\nadmin-password", "1"}}, "a setting's key holds a line break"},
      {{{"a\r", "1"}}, "a setting's key holds a line break"},
      {{{"a=b", "1"}}, "the key a=b holds \"=\""},
      {{{"#a", "1"}}, "the key #a begins like a comment"},
      {{{"!a", "1"}}, "the key !a begins like a comment"},
      {{{" a", "1"}}, "the key  a begins or ends with a blank"},
      {{{"marquee", "x\nadmin-password=owned"}}, "the value of marquee holds a line break"},
      {{{"ok", "1"}, {"marquee", "x\r"}}, "the value of marquee holds a line break"},
  };
  for (const auto& [set, message] : cases) {
    TempDir dir;
    std::string path = dir.file("server.properties");
    writeText(path, "a=1\n");
    std::string error;
    EXPECT_FALSE(updatePropertiesFile(path, set, {}, &error)) << message;
    EXPECT_EQ(error, message);
    EXPECT_EQ(fileText(path), "a=1\n") << message;
  }
}

// A directory at the path exists but cannot be read as a file, so the update must fail instead of
// creating the file as if it were missing.
TEST(UpdatePropertiesFile, LeavesAnUnreadableFileAlone) {
  TempDir dir;
  std::string path = dir.file("server.properties");
  ASSERT_TRUE(makeDirectory(path));  // exists, but cannot be read as a file
  std::string error;
  EXPECT_FALSE(updatePropertiesFile(path, {{"a", "1"}}, {}, &error));
  EXPECT_EQ(error, "cannot read " + path);
  // isMissingFile is true only for a path that does not exist, not for one that exists as
  // something other than a readable file.
  EXPECT_TRUE(isMissingFile(dir.file("other")));
  EXPECT_FALSE(isMissingFile(path));
}

}  // namespace
