// The announcements of the running program, spoken by the test client over
// loopback: the list comes from the meta data of an imported users.json
// (not from the setting, which only seeds a store without one); 5703 sends
// it before a login and with the player's inbox after one, the counters
// reply names the newest number, a vote is acknowledged, and with the
// switch "news" off the command answers "off".
#include "foundation/clock.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";

std::string usersJson() {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  return R"({"meta":{"news":[{"id":"7","icon":"cup","title":"Cup","time":"01.02.2027","text":"Tonight","button":""},)"
         R"({"id":3,"title":"Old","param1":"p"}],"newsLastId":7},)"
         R"("users":[{"id":1,"username":"ayla","password":"secret-password","country":"TR","createdAt":)" +
         recent + R"(,"lastLoginAt":)" + recent + R"(,"state":{"inbox":[{"id":4,"type":"x2_gold","hours":24}]}}]})";
}

class NewsEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }
  void startServer(const std::string& properties) {
    ASSERT_TRUE(server.writeFile("server.properties", properties));
    ASSERT_TRUE(server.writeFile("data/users.json", usersJson()));
    ASSERT_TRUE(server.start()) << server.error();
  }
  static std::string ask(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return client.ask(command, parsed(request), kWaitMs);
  }

  ServerProcess server;
};

constexpr const char* kList =
    R"({"announcements":[{"id":"7","icon":"cup","title":"Cup","time":"01.02.2027","text":"Tonight","button":""},)"
    R"({"id":"3","icon":"","title":"Old","time":"","text":"","button":"","param1":"p"}])";

TEST_F(NewsEndToEnd, TheListBeforeAndAfterALogin) {
  ASSERT_NO_FATAL_FAILURE(startServer(kProperties));
  StreamClient ayla;
  ASSERT_TRUE(ayla.open(server.gamePort(), 0, kWaitMs));
  EXPECT_EQ(ask(ayla, 5703), R"({"status":"ok","result":)" + std::string(kList) + "}}");
  EXPECT_EQ(ask(ayla, 5703, R"({"voteId":7})"), R"({"status":"ok","result":{}})");

  const Json login = parsed(ask(ayla, 100, R"({"username":"ayla","password":"secret-password"})"));
  ASSERT_EQ(login.get("status").asString(""), "ok") << login.dump();
  EXPECT_EQ(ask(ayla, 5703), R"({"status":"ok","result":)" + std::string(kList) +
                                 R"(,"inbox":[{"id":4,"type":"x2_gold","hours":24}]}})");
  EXPECT_EQ(parsed(ask(ayla, 7109)).get("result").get("lastAnnouncementId").dump(), "7");
  EXPECT_FALSE(ayla.closed());
}

TEST_F(NewsEndToEnd, SwitchedOffItAnswersOff) {
  ASSERT_NO_FATAL_FAILURE(startServer(std::string(kProperties) + "feature.news=false\n"));
  StreamClient guest;
  ASSERT_TRUE(guest.open(server.gamePort(), 0, kWaitMs));
  EXPECT_EQ(ask(guest, 5703), R"({"status":"error","error":"off"})");
}

}  // namespace
