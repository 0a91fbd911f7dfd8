// The account commands of the running program, spoken by the test client
// over loopback: hello and version check, client settings and store, the
// information commands, and the offline bundle written by --write-offline.
#include "tests/client/cipher.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

const char* const kProperties =
    "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\nadmin-password=Adm1nS3cretValue\n";

// Each test gets its own server process started from kProperties and one client already connected
// to its game port. TearDown expects exit status 0 after SIGTERM and prints the server log if that
// fails.
class AccountCommands : public ::testing::Test {
 protected:
  // The order matters: the properties file must exist before start, and gamePort is only known
  // once start has succeeded. An ASSERT failing here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(client.open(server.gamePort()));
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // Sends the request and returns the compact text of its reply.
  std::string ask(int32_t command, const Json& request = Json(Json::Object)) { return client.ask(command, request); }
  // The result of Json::parse is ignored, so a reply that does not parse leaves value
  // default-constructed, and the field checks that follow see that instead.
  Json askJson(int32_t command, const Json& request = Json(Json::Object)) {
    Json value;
    Json::parse(ask(command, request), value);
    return value;
  }

  ServerProcess server;
  StreamClient client;
};

// The hello carries a device name with an embedded newline and a 100-character installId, and the
// server keeps serving the connection afterwards.
TEST_F(AccountCommands, HelloThenVersionCheck) {
  Json hello(Json::Object);
  hello["device"] = "Pixel\n7";
  hello["os"] = "ANDROID";
  hello["version"] = "1.19";
  hello["installId"] = std::string(100, 'i');
  hello["language"] = "EN";
  // sendJson rather than ask, because command 5 gets no reply and ask would wait for one.
  ASSERT_TRUE(client.sendJson(5, hello));
  Json check(Json::Object);
  check["version"] = "1.19";
  check["deviceType"] = "ANDROID";
  // No master server announced a minimum: every client is up to date.
  EXPECT_EQ(ask(5000, check), R"({"status":"error","error":"up to date"})");
  // The hello itself is never answered.
  EXPECT_FALSE(client.waitFor(5, 300));
  // The odd hello fields did not make the server drop the connection.
  EXPECT_FALSE(client.closed());
}

TEST_F(AccountCommands, ClientSettingsAndStore) {
  const Json settings = askJson(106);
  EXPECT_EQ(settings.get("status").asString(""), "ok");
  const Json& object = settings.get("result");
  ASSERT_EQ(object.type, Json::Object);
  EXPECT_TRUE(object.has("features"));
  // The keys are gathered in member order, so the checks below pin down which two keys come last,
  // not just that they are present.
  std::vector<std::string> tail;
  for (const auto& [key, value] : object.members) tail.push_back(key);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2], "EXTRA_POWER_DISABLED");
  EXPECT_EQ(tail.back(), "chatFilterWords");
  EXPECT_EQ(object.get("chatFilterWords").type, Json::Array);
  EXPECT_EQ(object.get("clanWarsChestPrice").type, Json::Int);
  // The whole reply is searched as compact text, so a secret fails the test wherever it is nested,
  // whether as a key or as a value.
  const std::string text = settings.dump();
  for (const char* secret : {"Adm1nS3cretValue", "adminPassword", "promoCodes", kTestPayloadKey.c_str()})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // Command 150 must answer with a non-empty object.
  const Json store = askJson(150);
  EXPECT_EQ(store.get("status").asString(""), "ok");
  EXPECT_EQ(store.get("result").type, Json::Object);
  EXPECT_GT(store.get("result").size(), 0u);
}

TEST_F(AccountCommands, CommandsWithoutLogin) {
  // Without a login, 104 answers notfound, and 6107 answers a zero count with removeAds false.
  EXPECT_EQ(ask(104), R"({"status":"error","error":"notfound"})");
  EXPECT_EQ(ask(6107), R"({"status":"ok","result":{"count":"0","removeAds":false}})");
  // Command 5613 answers with a binary frame rather than JSON. Its four bytes read {0,0,0,0} here,
  // and {1,0,0,0} after the sign-up in InformationCommandsAfterSignUp.
  ASSERT_TRUE(client.sendJson(5613, Json(Json::Object)));
  const auto count = client.waitFor(5613, 5000);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->type, kTypeBinary);
  EXPECT_EQ(count->payload, (Bytes{0, 0, 0, 0}));
  // An unknown room id is refused. The lobby id below is accepted without a login and without
  // closing the connection.
  Json join(Json::Object);
  join["iid"] = "no-such-room";
  EXPECT_EQ(ask(201, join), R"({"status":"error","error":"room not found"})");
  join["iid"] = "ad7fc313-1a3d-4373-89ac-bdde3cfd3023";  // the built-in lobby
  EXPECT_EQ(ask(201, join), R"({"status":"ok","result":{}})");
  EXPECT_FALSE(client.closed());
}

TEST_F(AccountCommands, LoginCommandsCloseASessionWithoutAccount) {
  // These are the same commands that InformationCommandsAfterSignUp shows answering "ok" once an
  // account is logged in.
  for (const int32_t command : {6014, 6016, 6100, 7000, 7109, 7643, 5601}) {
    // Tags each failure with the command number that produced it.
    SCOPED_TRACE(command);
    // A new connection for each command, because the server closes the connection after the "not
    // logged in" reply, so one client could not serve the whole loop.
    StreamClient fresh;
    ASSERT_TRUE(fresh.open(server.gamePort()));
    ASSERT_TRUE(fresh.sendJson(command, Json(Json::Object)));
    const auto reply = fresh.waitFor(command, 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json.dump(), R"({"status":"error","error":"not logged in"})");
    EXPECT_TRUE(fresh.waitClosed(5000));
  }
}

// Every information command's reply shape for a fresh account, signed up
// (and so logged in) on this connection after its hello.
TEST_F(AccountCommands, InformationCommandsAfterSignUp) {
  Json hello(Json::Object);
  hello["device"] = "ANDROID";
  hello["os"] = "ANDROID";
  hello["version"] = "1.30";
  hello["installId"] = "install-e2e";
  ASSERT_TRUE(client.sendJson(5, hello));
  Json signUp(Json::Object);
  signUp["username"] = "infoplayer";
  signUp["country"] = "TR";
  // ASSERT, so the checks below only run on a logged-in session.
  ASSERT_EQ(askJson(101, signUp).get("status").asString(""), "ok");

  EXPECT_EQ(ask(6014), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(6016), R"({"status":"ok","result":{"win":0,"supporters":0}})");
  EXPECT_EQ(ask(6100), R"({"status":"ok","result":{"purchases":[{"object":"head","purchase":[]},)"
                       R"({"object":"forma","purchase":[]},{"object":"krampon","purchase":[]},)"
                       R"({"object":"sapka","purchase":[]},{"object":"gozluk","purchase":[]},)"
                       R"({"object":"kuyruk","purchase":[]},{"object":"kombin","purchase":[]}],)"
                       R"("watched_video_products":[]}})");
  // Only the number of entries is fixed here (11), not their contents.
  const Json powerups = askJson(7000);
  EXPECT_EQ(powerups.get("status").asString(""), "ok");
  EXPECT_EQ(powerups.get("result").size(), 11u);  // every catalog power-up
  // The newest announcement is the built-in one, number 1.
  EXPECT_EQ(ask(7109), R"({"status":"ok","result":{"count":0,"messages":0,"lastAnnouncementId":1,"inbox":0}})");
  EXPECT_EQ(ask(7643), R"({"status":"ok","result":{"matchresultVideoX2Gold":3,"matchresultVideoX2Point":3,)"
                       R"("matchresultVideoRestoreSupporter":3}})");

  // The profile's result must have exactly these six keys, in this order.
  const Json profile = askJson(5601);
  EXPECT_EQ(profile.get("status").asString(""), "ok");
  std::vector<std::string> members;
  for (const auto& [key, value] : profile.get("result").members) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"stats", "user", "preferences", "clan", "skill", "device"}));
  const Json& identity = profile.get("result").get("user");
  EXPECT_EQ(identity.get("username").asString(""), "infoplayer");
  EXPECT_EQ(identity.get("id").type, Json::String);
  EXPECT_EQ(identity.get("gold").type, Json::String);
  EXPECT_EQ(identity.get("takeFiveWinsLeft").type, Json::Int);
  // The fresh account's stats report rank 1.
  EXPECT_EQ(profile.get("result").get("stats").get("rank").asInt(0), 1);
  EXPECT_EQ(profile.get("result").get("clan").dump(), R"({"hasclan":false})");
  EXPECT_EQ(profile.get("result").get("device").asString(""), "ANDROID");

  // After the sign-up, the same binary frame as in CommandsWithoutLogin reads {1,0,0,0} instead of
  // {0,0,0,0}.
  ASSERT_TRUE(client.sendJson(5613, Json(Json::Object)));
  const auto count = client.waitFor(5613, 5000);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->payload, (Bytes{1, 0, 0, 0}));

  // The store's product list (151 without a product) behind its open gate.
  const Json products = askJson(151);
  EXPECT_EQ(products.get("status").asString(""), "ok");
  // The store gate is open with kProperties as written, so 151 lists 12 products.
  EXPECT_EQ(products.get("result").get("products").size(), 12u);
  EXPECT_FALSE(client.closed());
}

// The store gate of command 151: "off" while server.properties switches the
// store off, and the command itself again once the edited file was reloaded
// (here it refuses the session without an account, which only the command
// itself does).
TEST(FeatureGate, OffUntilTheSettingsAreReloaded) {
  ServerProcess server;
  // The store starts switched off by appending feature.store=false to the common properties.
  ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + "feature.store=false\n"));
  ASSERT_TRUE(server.start()) << server.error();
  // Each call opens its own connection. A failure returns a marker in angle brackets, which also
  // ends the polling loop below and shows up in the final EXPECT_EQ.
  auto ask151 = [&] {
    StreamClient client;
    if (!client.open(server.gamePort())) return std::string("<no connection>");
    if (!client.sendJson(151, Json(Json::Object))) return std::string("<not sent>");
    const auto reply = client.waitFor(151, 5000);
    return reply ? reply->json.dump() : std::string("<no reply>");
  };
  EXPECT_EQ(ask151(), R"({"status":"error","error":"off"})");
  // The log offset is taken before the edit, so a failure prints only what the server logged from
  // the edit onwards.
  const size_t logged = server.log().size();
  ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + "feature.store=true\n"));
  std::string reply;
  // The loop polls every 250 ms for up to 15000 ms (about 60 tries) until 151 stops answering
  // "off".
  const int64_t deadline = steadyMs() + 15000;
  while (steadyMs() < deadline) {
    reply = ask151();
    if (reply != R"({"status":"error","error":"off"})") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // "not logged in" comes from the command itself, so it proves the gate reopened after the
  // reload.
  EXPECT_EQ(reply, R"({"status":"error","error":"not logged in"})") << server.log().substr(logged);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A settings change that players take at login closes the logged-in
// players' connections (so that they come back with the new settings) and
// leaves connections without an account alone.
TEST(SettingsChange, LoggedInPlayersReconnect) {
  ServerProcess server;
  // The wheel starts switched on, so that switching it off below is a change.
  ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + "feature.wheel=true\n"));
  ASSERT_TRUE(server.start()) << server.error();
  StreamClient player;
  ASSERT_TRUE(player.open(server.gamePort()));
  Json signUp(Json::Object);
  signUp["username"] = "reconnecter";
  // The sign-up is sent without a hello, which logs this connection in as "reconnecter".
  ASSERT_TRUE(player.sendJson(101, signUp));
  const auto created = player.waitFor(101, 5000);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->json.get("status").asString(""), "ok");
  // The guest connects but never signs up or logs in.
  StreamClient guest;
  ASSERT_TRUE(guest.open(server.gamePort()));

  // Rewriting the file with feature.wheel=false is the change the server must react to by closing
  // the player's connection.
  ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + "feature.wheel=false\n"));
  EXPECT_TRUE(player.waitClosed(15000));
  // Only 1000 ms are allowed here, because the log line is expected by the time the player's
  // connection has closed.
  EXPECT_TRUE(server.waitForLog(": the settings changed, reconnecting", 1000)) << server.log();
  // The guest is still served.
  ASSERT_TRUE(guest.sendJson(104, Json(Json::Object)));
  EXPECT_TRUE(guest.waitFor(104, 5000));
  EXPECT_FALSE(guest.closed());
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(OfflineBundle, WrittenInOrderWithoutSecrets) {
  ServerOptions options;
  // The --write-offline run writes bundle.json, resolved under baseDir, and then exits.
  options.args = {"--write-offline", "bundle.json", "--data", "data"};
  // Not waiting for readiness, because this run exits instead of serving, and waitExit below
  // collects its status.
  options.waitReady = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.writeFile("server.properties", kProperties));
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(server.waitExit(15000), 0) << server.log();
  std::ifstream in(server.baseDir() + "/bundle.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json bundle;
  ASSERT_TRUE(Json::parse(text, bundle)) << text.substr(0, 200);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bundle.members) keys.push_back(key);
  // The bundle must have exactly these four top-level keys, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "store", "products", "powerups"}));
  // The file must equal the compact dump of its own parse, byte for byte, so no extra whitespace
  // or trailing newline is allowed.
  EXPECT_EQ(text, bundle.dump());
  EXPECT_EQ(bundle.get("products").type, Json::Array);
  EXPECT_GT(bundle.get("powerups").size(), 0u);
  EXPECT_TRUE(bundle.get("config").has("chatFilterWords"));
  // Same secret search as ClientSettingsAndStore, with one extra literal.
  for (const char* secret : {"Adm1nS3cretValue", "adminPassword", "promoCodes", "BRIMWHIRL\"", kTestPayloadKey.c_str()})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
