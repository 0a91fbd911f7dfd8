// The panel's account list: what each account shows, who counts as online,
// the flag codes and the address bans in their order.
#include "tests/admin/admin_panel_fixture.h"

#include <string>

namespace {

// Adds to the admin panel fixture a GET of the account list that also checks for a 200 status.
class UserListTest : public AdminPanelTest {
 protected:
  Json users() {
    const HttpReply reply = call("GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
    return json(reply);
  }
  // Member names in their stored order with a trailing space each, so one string comparison checks
  // both the set of keys and their order.
  static std::string keys(const Json& object) {
    std::string out;
    for (const auto& member : object.members) out += member.first + " ";
    return out;
  }
};

TEST_F(UserListTest, NoAccountsAndNoBans) {
  begin();
  const Json list = users();
  EXPECT_EQ(keys(list), "now users flags ipBans ");
  EXPECT_GT(list.get("now").asInt(0), 0);
  EXPECT_EQ(list.get("users").dump(), "[]");
  EXPECT_EQ(list.get("ipBans").dump(), "[]");
  const Json& flags = list.get("flags");
  // The flag code list is sent even when there are no accounts, 248 codes running from AD to ZW,
  // with TR at index 221.
  ASSERT_EQ(flags.size(), 248u);
  EXPECT_EQ(flags.items.front().asString(""), "AD");
  EXPECT_EQ(flags.items.back().asString(""), "ZW");
  EXPECT_EQ(flags.items[221].asString(""), "TR");
}

TEST_F(UserListTest, EveryAccountWithItsFactsAndWhetherItIsOnline) {
  begin();
  User& ali = addUser("ali");
  ali.lastIp = "5.6.7.8";
  ali.bannedAt = 77;  // a banned account is listed like any other
  // lastSeenAt is 0 here, and the listed lastSeenAt is 1234, the lastLoginAt; for two, 50 is
  // listed over 40, and for chatter, with both at 0, it stays 0.
  ali.lastSeenAt = 0;
  ali.lastLoginAt = 1234;
  ali.createdAt = 1000;
  ali.device = "Pixel";
  ali.language = "TR";
  ali.version = "1.4";
  ali.gold = 1;
  ali.diamond = 2;
  ali.supporters = 3;
  ali.points = 4;
  ali.win = 5;
  ali.draw = 6;
  ali.lose = 7;
  ali.goalsFor = 8;
  ali.goalsAgainst = 9;
  ali.formerNames.push_back("formerly");
  User& two = addUser("two");  // two live sessions: listed once, online
  two.lastSeenAt = 50;
  two.lastLoginAt = 40;
  User& chat = addUser("chatter");  // only a team-chat connection: offline
  chat.lastSeenAt = chat.lastLoginAt = 0;
  User& quiet = addUser("quiet");
  addSession(two.id);
  addSession(two.id);
  addSession(chat.id).teamChat = true;
  // Online means a live session that is neither team chat nor closing: two's two sessions count
  // once, while chatter's team-chat session and quiet's closing session leave both offline.
  addSession(quiet.id).closing = true;

  const Json list = users();
  const Json& all = list.get("users");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.items[0].dump(), R"({"id":)" + std::to_string(ali.id) +
                                     R"(,"username":"ali","country":"TR","online":false,"lastIp":"5.6.7.8",)"
                                     R"("bannedAt":77,"lastSeenAt":1234,"createdAt":1000,"device":"Pixel",)"
                                     R"("language":"TR","version":"1.4","gold":1,"diamond":2,"supporters":3,)"
                                     R"("points":4,"win":5,"draw":6,"lose":7,"goalsFor":8,"goalsAgainst":9})");
  EXPECT_TRUE(all.items[1].get("online").asBool(false));
  EXPECT_EQ(all.items[1].get("lastSeenAt").asInt(-1), 50);
  EXPECT_FALSE(all.items[2].get("online").asBool(true));
  EXPECT_EQ(all.items[2].get("lastSeenAt").asInt(-1), 0);
  EXPECT_FALSE(all.items[3].get("online").asBool(true));
  // Neither the password nor anything else of the record.
  EXPECT_EQ(list.dump().find("password"), std::string::npos);
  EXPECT_EQ(list.dump().find("formerly"), std::string::npos);
}

TEST_F(UserListTest, AddressBansNewestFirst) {
  begin();
  // Bans keyed by address: one lacks "at", one carries a stale "ip", one is a bare number rather
  // than an object.
  ASSERT_TRUE(Json::parse(R"({"1.1.1.1":{"at":100,"id":1,"username":"a"},"2.2.2.2":{"id":2},)"
                          R"("3.3.3.3":{"at":300,"ip":"stale","id":3},"4.4.4.4":{"at":200},"5.5.5.5":7})",
                          database.meta["ipBans"]));
  EXPECT_EQ(users().get("ipBans").dump(),
            R"([{"at":300,"ip":"3.3.3.3","id":3},{"at":200,"ip":"4.4.4.4"},)"
            R"({"at":100,"id":1,"username":"a","ip":"1.1.1.1"},{"id":2,"ip":"2.2.2.2"},{"ip":"5.5.5.5"}])");
  EXPECT_EQ(database.meta.get("ipBans").get("3.3.3.3").get("ip").asString(""), "stale");  // a copy
}

}  // namespace
