// The client settings object (106), the store reply (150), the chat filter
// and the offline bundle.
#include "accounts/client_settings.h"
#include "accounts/chat_filter.h"
#include "foundation/files.h"
#include "progression/special_products.h"
#include "tests/client/server_fixture.h"

#include <cstdio>
#include <functional>

namespace {

// The server starts with an admin password in its properties so that the secrets test can look for
// it.
class ClientSettings : public ServerFixture {
 protected:
  void SetUp() override { start("admin-password=Adm1nS3cretValue\n"); }
  // Collects member names in the order the Json object keeps them, so the tests check order as
  // well as presence.
  std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.members) out.push_back(key);
    return out;
  }
};

// The object is the game section's members in their order, then EXTRA_POWER_DISABLED and
// chatFilterWords. clanWarsChestPrice keeps its place among the game members but takes
// server.teamMatchRoom.price.
TEST_F(ClientSettings, TheGameSectionThenThreeMembers) {
  const Json object = clientSettings(*server);
  std::vector<std::string> expected = keys(settings.game());
  expected.push_back("EXTRA_POWER_DISABLED");
  expected.push_back("chatFilterWords");
  // The built-in game section has its own "clanWarsChestPrice": it keeps its place.
  ASSERT_TRUE(settings.game().has("clanWarsChestPrice"));
  EXPECT_EQ(keys(object), expected);
  EXPECT_EQ(object.get("clanWarsChestPrice").asInt(-1), settings.server().get("teamMatchRoom").get("price").asInt(0));
  EXPECT_EQ(object.get("chatFilterWords").size(), settings.server().get("chatFilter").get("words").size());
}

TEST_F(ClientSettings, ChestPriceExtraPowerAndWords) {
  // The game section is replaced with three known members so that the whole dump can be compared
  // as text.
  Json& game = settings.config["game"];
  game = Json(Json::Object);
  game["a"] = 1;
  game["clanWarsChestPrice"] = 50;
  game["z"] = 2;
  settings.config["server"]["teamMatchRoom"]["price"] = 300;
  // Words of mixed type: a string stays, 7 becomes "7", and true becomes "".
  Json words(Json::Array);
  words.push(Json("bad"));
  words.push(Json(7));
  words.push(Json(true));
  settings.config["server"]["chatFilter"]["words"] = words;
  settings.config["server"]["chatFilter"]["enabled"] = false;

  // The flag is true only where every extra_power entry has enabled false. A missing flag, an
  // empty list or a value that is not an array leaves it false, and a later disabled duplicate
  // does not turn off an earlier enabled entry.
  const struct {
    const char* products;
    bool disabled;
  } cases[] = {
      {"[]", false},
      {R"([{"name":"extra_power"}])", false},
      {R"([{"name":"extra_power","enabled":true}])", false},
      {R"([{"name":"x2_gold","enabled":false},{"name":"extra_power","enabled":false}])", true},
      {R"([{"name":"extra_power","enabled":true},{"name":"extra_power","enabled":false}])", false},
      {R"("nonsense")", false},
  };
  for (const auto& c : cases) {
    Json products;
    ASSERT_TRUE(Json::parse(c.products, products));
    settings.config["server"]["specialProducts"] = products;
    const Json object = clientSettings(*server);
    EXPECT_EQ(object.dump(), std::string(R"({"a":1,"clanWarsChestPrice":300,"z":2,"EXTRA_POWER_DISABLED":)") +
                                 (c.disabled ? "true" : "false") + R"(,"chatFilterWords":["bad","7",""]})")
        << c.products;
  }
  // The words are sent while the filter is off, and the filter then passes texts unchanged.
  EXPECT_EQ(filterChat(*server, "a bad word"), "a bad word");
  // Once the filter is on, a listed word is replaced by one asterisk per letter: "bad" becomes
  // "***".
  settings.config["server"]["chatFilter"]["enabled"] = true;
  EXPECT_EQ(filterChat(*server, "a bad word"), "a *** word");
}

// Without a game section the object holds only the three added members, with clanWarsChestPrice
// first.
TEST_F(ClientSettings, WithoutAGameSectionOnlyTheAddedMembers) {
  settings.config.erase("game");
  EXPECT_EQ(keys(clientSettings(*server)),
            (std::vector<std::string>{"clanWarsChestPrice", "EXTRA_POWER_DISABLED", "chatFilterWords"}));
}

// 106 ignores its payload, even one that is not JSON, and 150 sends settings.store as it is.
TEST_F(ClientSettings, CommandsAnswerTheObjectAndTheStore) {
  Session& s = addSession();
  call(s, 106, "ignored");
  EXPECT_EQ(onlyReply(s, 106), replyOk(clientSettings(*server)).dump());
  call(s, 150);
  EXPECT_EQ(onlyReply(s, 150), replyOk(settings.store).dump());
}

// Commands 106, 150 and 151 (without a product) answer from replies built
// once per load of the settings: byte for byte what sending the freshly
// built reply gives, and a reload that changed only a key players need not
// reconnect for (the chat filter's words) shows at the next request.
TEST_F(ClientSettings, CachedRepliesAreTheUncachedBytesAndFollowReloads) {
  // `fresh` is used only to capture the bytes sendJson writes for a reply built from scratch.
  Session& s = addSession(addUser("shopper").id);
  Session& fresh = addSession();
  const struct {
    int32_t command;
    std::function<Json()> uncached;
  } cases[] = {
      {106, [&] { return replyOk(clientSettings(*server)); }},
      {150, [&] { return replyOk(settings.store); }},
      {151,
       [&] {
         Json result(Json::Object);
         result["products"] = specialProductList(*server);
         return replyOk(std::move(result));
       }},
  };
  // Each command is sent twice on `s`, and the result must equal the fresh reply's bytes written
  // twice. This proves that both the reply that builds the cache and the one served from it match.
  // Clearing s.output keeps the commands apart.
  const auto check = [&](const char* when) {
    for (const auto& c : cases) {
      call(s, c.command);
      call(s, c.command);  // the second from what the first built
      fresh.output.clear();
      server->sendJson(fresh, c.command, c.uncached());
      std::vector<uint8_t> twice = fresh.output;
      twice.insert(twice.end(), fresh.output.begin(), fresh.output.end());
      EXPECT_EQ(s.output, twice) << c.command << " " << when;
      s.output.clear();
    }
  };
  check("at the start");
  // Before the reload the first word ("zzfirstword", 11 characters) must be absent, so the later
  // check shows a real change.
  const std::string words = "zzfirstword,zzsecondword";
  call(s, 106);
  EXPECT_EQ(onlyReply(s, 106).find(words.substr(0, 11)), std::string::npos);

  FILE* f = std::fopen(dir.file("server.properties").c_str(), "a");
  ASSERT_NE(f, nullptr);
  std::fputs(("\nchat.filter-words=" + words + "\n").c_str(), f);
  std::fclose(f);
  // A change to the filter words alone leaves the generation unchanged. The check after the reload
  // shows that the cached replies were still rebuilt.
  const int64_t generation = settings.generation;
  ASSERT_TRUE(settings.reload());
  EXPECT_EQ(settings.generation, generation);  // nobody reconnects for it
  check("after the reload");
  call(s, 106);
  EXPECT_NE(onlyReply(s, 106).find(R"("chatFilterWords":["zzfirstword","zzsecondword"])"), std::string::npos);
}

// Ids are positions counted from 1. Price is 0 for permanent products and for bundles that include
// nothing or only permanent products. An included disabled product disables the bundle
// (withPower), while an unknown included name changes nothing.
TEST_F(ClientSettings, SpecialProductPricesAndFlags) {
  Json products;
  ASSERT_TRUE(Json::parse(R"([
        {"name":"x2_gold","diamond":20},
        {"name":"extra_power","diamond":30,"enabled":false},
        {"name":"stadiumDrum","diamond":90,"permanent":true},
        {"name":"bundle","diamond":40,"includes":["stadiumDrum"]},
        {"name":"mixed","diamond":50,"includes":["stadiumDrum","x2_gold"]},
        {"name":"withPower","diamond":60,"includes":["x2_gold","extra_power"]},
        {"name":"nothing","diamond":70,"includes":[]},
        {"name":"unknownInside","diamond":80,"includes":["nobody"]}])",
                          products));
  settings.config["server"]["specialProducts"] = products;
  EXPECT_EQ(specialProductList(*server).dump(),
            R"([{"id":1,"diamond":20,"enabled":true},{"id":2,"diamond":30,"enabled":false},)"
            R"({"id":3,"diamond":0,"enabled":true},{"id":4,"diamond":0,"enabled":true},)"
            R"({"id":5,"diamond":50,"enabled":true},{"id":6,"diamond":60,"enabled":false},)"
            R"({"id":7,"diamond":0,"enabled":true},{"id":8,"diamond":80,"enabled":true}])");
  // A specialProducts value that is not an array gives an empty list.
  settings.config["server"]["specialProducts"] = "none";
  EXPECT_EQ(specialProductList(*server).dump(), "[]");
}

// The bundle and the client settings object carry nothing of the server
// section: no admin password, no promo code, no payload key.
TEST_F(ClientSettings, NoServerSecretLeavesTheServer) {
  const char* payloadKey = "PayloadKey16Char";
  ::setenv("BRIMWHIRL_PAYLOAD_KEY", payloadKey, 1);
  ASSERT_EQ(settings.server().get("adminPassword").asString(""), "Adm1nS3cretValue");
  const Json& codes = settings.server().get("promoCodes");
  ASSERT_GT(codes.size(), 0u);
  std::vector<std::string> secrets = {"Adm1nS3cretValue", payloadKey, "adminPassword", "promoCodes"};
  // Promo codes are searched for with quotes around them, so they are matched as JSON strings and
  // not as parts of other text.
  for (const auto& [code, rewards] : codes.members) secrets.push_back("\"" + code + "\"");

  ASSERT_TRUE(writeOfflineFile(accounts(), dir.file("bundle.json")));
  std::string bundle;
  ASSERT_TRUE(readFile(dir.file("bundle.json"), bundle));
  Session& s = addSession();
  call(s, 106);
  const std::string reply = onlyReply(s, 106);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(bundle.find(secret), std::string::npos) << secret;
    EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
  }
  ::unsetenv("BRIMWHIRL_PAYLOAD_KEY");
}

TEST_F(ClientSettings, TheBundleHoldsFourMembersInOrder) {
  // The bundle is each live builder's output under four keys in fixed order, written compact.
  // Writing into a folder that does not exist returns false.
  ASSERT_TRUE(writeOfflineFile(accounts(), dir.file("offline.json")));
  std::string text;
  ASSERT_TRUE(readFile(dir.file("offline.json"), text));
  Json bundle;
  ASSERT_TRUE(Json::parse(text, bundle));
  EXPECT_EQ(keys(bundle), (std::vector<std::string>{"config", "store", "products", "powerups"}));
  EXPECT_EQ(bundle.get("config"), clientSettings(*server));
  EXPECT_EQ(bundle.get("store"), settings.store);
  EXPECT_EQ(bundle.get("products"), specialProductList(*server));
  EXPECT_EQ(bundle.get("powerups"), settings.catalog.get("powerups"));
  EXPECT_EQ(text, bundle.dump());  // compact
  EXPECT_FALSE(writeOfflineFile(accounts(), dir.file("missing/offline.json")));
}

}  // namespace
