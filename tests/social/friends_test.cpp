// The friend commands over the whole program's wiring, through their gates
// as dispatch runs them: asking, accepting, declining and removing between
// two and three accounts, the friend limit, the push of a new request, the
// list and the name search, and what an account deletion leaves behind.
#include "social/friends.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kOk = R"({"status":"ok","result":{}})";
constexpr const char* kNotFound = R"({"status":"error","error":"not found"})";
constexpr const char* kLimit = R"({"status":"error","error":"limit"})";

std::string idText(const User& user) { return std::to_string(user.id); }
std::string fid(const User& user) { return R"({"fid":)" + idText(user) + "}"; }

// A player with a logged-in session.
struct Player {
  User& user;
  Session& session;
};

class FriendCommands : public ServerFixture {
 protected:
  void SetUp() override { start(); }

  Player player(const std::string& name) {
    User& user = addUser(name);
    return {user, addSession(user.id)};
  }
  // The reply to the command, as JSON text (the session's other frames are
  // dropped).
  std::string ask(Session& session, int32_t command, const std::string& payload = "{}") {
    call(session, command, payload);
    for (const Reply& r : replies(session))
      if (r.command == command) return std::string(r.payload.begin(), r.payload.end());
    return "";
  }
  // A chat line from one friend to the other, sent at the time given.
  void chat(User& from, const User& to, const std::string& text, int64_t nowMs) {
    const Json request = parsed(R"({"fid":)" + idText(to) + R"(,"text":")" + text + R"("})");
    EXPECT_EQ(features->friends.chatSend(from, request, false, nowMs).get("status").asString(""), "ok");
  }
  static std::string lists(const User& user) {
    return user.state.get("friends").dump() + " " + user.state.get("friendRequests").dump();
  }
};

TEST_F(FriendCommands, AskingNobodyOrOneselfIsNotFound) {
  Player ayla = player("ayla");
  for (const std::string& request : {fid(ayla.user), std::string(R"({"fid":999})"), std::string("{}"),
                                     std::string(R"({"fid":"x"})"), std::string("[1]")})
    EXPECT_EQ(ask(ayla.session, 7100, request), kNotFound) << request;
  EXPECT_EQ(ayla.user.state.dump(), "{}");
}

TEST_F(FriendCommands, ARequestIsPushedOnceAndAcceptedOnBothSides) {
  Player ayla = player("ayla");
  Player bora = player("bora");
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kOk);
  // Asked twice: one request, one push.
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kOk);
  const std::vector<Reply> pushed = replies(bora.session);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].command, 7106);
  EXPECT_EQ(pushed[0].json().dump(), R"({"id":")" + idText(ayla.user) + R"(","username":"ayla"})");
  EXPECT_EQ(lists(bora.user), "null [" + idText(ayla.user) + "]");
  EXPECT_EQ(lists(ayla.user), "[] null");  // the asking side keeps nothing

  // Bora sees the request, the asking player's entry says it waits.
  const Json requests = parsed(ask(bora.session, 7115)).get("result");
  EXPECT_EQ(requests.get("count").asInt(-1), 1);
  EXPECT_EQ(requests.get("friends").dump(),
            R"([{"id":")" + idText(ayla.user) +
                R"(","username":"ayla","country":"TR","type":{"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,)"
                R"("gozlukid":0,"kuyrukid":0,"kombinid":0},"is_friend":false,"req_send":false,"unread":0}])");
  const Json seenByAyla = parsed(ask(ayla.session, 7114, R"({"username":"bora"})")).get("result");
  EXPECT_EQ(seenByAyla.get("friends").items.at(0).get("req_send").dump(), "true");

  EXPECT_EQ(ask(bora.session, 7102, fid(ayla.user)), kOk);
  EXPECT_EQ(lists(ayla.user), "[" + idText(bora.user) + "] []");
  EXPECT_EQ(lists(bora.user), "[" + idText(ayla.user) + "] []");
  EXPECT_TRUE(replies(ayla.session).empty());  // nobody is told of an acceptance
  // Accepting again, or an id without a request, changes nothing.
  EXPECT_EQ(ask(bora.session, 7102, fid(ayla.user)), kOk);
  EXPECT_EQ(ask(bora.session, 7102, R"({"fid":999})"), kOk);
  EXPECT_EQ(lists(bora.user), "[" + idText(ayla.user) + "] []");

  // The friend list of both, with the id as text.
  const Json list = parsed(ask(ayla.session, 7114)).get("result");
  EXPECT_EQ(list.get("fb_connect").dump(), "false");
  ASSERT_EQ(list.get("friends").size(), 1u);
  const Json& entry = list.get("friends").items[0];
  EXPECT_EQ(entry.get("id").dump(), "\"" + idText(bora.user) + "\"");
  EXPECT_EQ(entry.get("is_friend").dump(), "true");
  // A friend is asked no more: nothing is stored or pushed.
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kOk);
  EXPECT_EQ(lists(bora.user), "[" + idText(ayla.user) + "] []");
  EXPECT_TRUE(replies(bora.session).empty());
}

TEST_F(FriendCommands, TwoPlayersAskingEachOtherAreFriendsAtOnce) {
  Player ayla = player("ayla");
  Player bora = player("bora");
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kOk);
  replies(bora.session);
  EXPECT_EQ(ask(bora.session, 7100, fid(ayla.user)), kOk);
  EXPECT_TRUE(replies(ayla.session).empty());  // no 7106
  EXPECT_EQ(lists(ayla.user), "[" + idText(bora.user) + "] []");
  EXPECT_EQ(lists(bora.user), "[" + idText(ayla.user) + "] []");
}

TEST_F(FriendCommands, NoPushWithoutALiveSession) {
  Player ayla = player("ayla");
  User& away = addUser("away");
  EXPECT_EQ(ask(ayla.session, 7100, fid(away)), kOk);
  EXPECT_EQ(lists(away), "null [" + idText(ayla.user) + "]");
  // Coming online later brings nothing either.
  Session& later = addSession(away.id);
  EXPECT_TRUE(replies(later).empty());
}

TEST_F(FriendCommands, DecliningAndRemovingTellNobody) {
  Player ayla = player("ayla");
  Player bora = player("bora");
  Player cem = player("cem");
  ask(ayla.session, 7100, fid(bora.user));
  ask(cem.session, 7100, fid(bora.user));
  replies(bora.session);
  EXPECT_EQ(ask(bora.session, 7104, fid(ayla.user)), kOk);
  EXPECT_EQ(lists(bora.user), "null [" + idText(cem.user) + "]");
  EXPECT_EQ(ask(bora.session, 7102, fid(cem.user)), kOk);

  // Removing a player who is no friend answers ok and changes nothing.
  EXPECT_EQ(ask(ayla.session, 7101, fid(bora.user)), kOk);
  EXPECT_EQ(ask(ayla.session, 7101, R"({"fid":999})"), kOk);
  EXPECT_EQ(lists(bora.user), "[" + idText(cem.user) + "] []");
  // Either side ends a friendship for both; the chat of both goes with it.
  chat(cem.user, bora.user, "hi", 1000000);
  EXPECT_EQ(features->friends.unreadChatTotal(bora.user), 1);
  EXPECT_EQ(ask(bora.session, 7101, fid(cem.user)), kOk);
  EXPECT_EQ(lists(bora.user), "[] []");
  EXPECT_EQ(lists(cem.user), "[] []");
  EXPECT_EQ(bora.user.state.get("chats").dump(), "{}");
  EXPECT_EQ(bora.user.state.get("chatUnread").dump(), "{}");
  EXPECT_EQ(cem.user.state.get("chats").dump(), "{}");
  EXPECT_TRUE(replies(cem.session).empty());
}

TEST_F(FriendCommands, AtTheLimitEvenAFriendIsRefused) {
  Player ayla = player("ayla");
  Player bora = player("bora");
  ask(ayla.session, 7100, fid(bora.user));
  ask(bora.session, 7102, fid(ayla.user));
  Json& friends = ayla.user.state["friends"];
  for (int i = 0; i < 99; ++i) friends.push(Json(100000 + i));  // gone accounts count too
  ASSERT_EQ(friends.size(), 100u);
  const std::string before = lists(bora.user);
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kLimit);
  Player cem = player("cem");
  EXPECT_EQ(ask(ayla.session, 7100, fid(cem.user)), kLimit);
  EXPECT_EQ(lists(cem.user), "null null");
  EXPECT_EQ(lists(bora.user), before);
  // A request to a player at the limit is taken: only the asking side counts.
  EXPECT_EQ(ask(cem.session, 7100, fid(ayla.user)), kOk);
  EXPECT_EQ(ask(ayla.session, 7102, fid(cem.user)), kLimit);
  EXPECT_EQ(lists(cem.user), "[] null");
}

TEST_F(FriendCommands, TheOldestRequestGivesWayToTheHundredAndFirst) {
  Player star = player("star");
  Json& requests = star.user.state["friendRequests"];
  for (int i = 0; i < 100; ++i) requests.push(Json(200000 + i));
  Player fan = player("fan");
  EXPECT_EQ(ask(fan.session, 7100, fid(star.user)), kOk);
  const Json& kept = star.user.state.get("friendRequests");
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.items.front().asInt(0), 200001);
  EXPECT_EQ(kept.items.back().asInt(0), fan.user.id);
}

TEST_F(FriendCommands, AllRequestsAreAcceptedInOrderUpToTheLimit) {
  stop();
  start("friend-limit=2\n");
  Player host = player("host");
  // Three requests (kept from a time the limit was higher), the first of an
  // account that is gone.
  std::vector<int64_t> asking;
  Json& requests = host.user.state["friendRequests"];
  requests.push(Json(999));
  for (const char* name : {"one", "two", "three"}) {
    asking.push_back(addUser(name).id);
    requests.push(Json(asking.back()));
  }
  EXPECT_EQ(ask(host.session, 7102, R"({"allfriend":true})"), kLimit);
  EXPECT_EQ(lists(host.user), "[" + std::to_string(asking[0]) + "," + std::to_string(asking[1]) + "] [999," +
                                  std::to_string(asking[2]) + "]");
  EXPECT_EQ(lists(*database.findUser(asking[1])), "[" + idText(host.user) + "] []");
  EXPECT_EQ(lists(*database.findUser(asking[2])), "null null");

  // A new request is taken (only the asking side's friends count) and
  // keeps the newest two.
  Player late = player("late");
  EXPECT_EQ(ask(late.session, 7100, fid(host.user)), kOk);
  EXPECT_EQ(host.user.state.get("friendRequests").dump(),
            "[" + std::to_string(asking[2]) + "," + idText(late.user) + "]");

  // With nothing pending, "allfriend" answers ok.
  Player lonely = player("lonely");
  EXPECT_EQ(ask(lonely.session, 7102, R"({"allfriend":true})"), kOk);
}

TEST_F(FriendCommands, ALimitOfZeroRefusesEverything) {
  stop();
  start("friend-limit=0\n");
  Player ayla = player("ayla");
  Player bora = player("bora");
  EXPECT_EQ(ask(ayla.session, 7100, fid(bora.user)), kLimit);
  bora.user.state["friendRequests"] = parsed("[" + idText(ayla.user) + "]");
  EXPECT_EQ(ask(bora.session, 7102, fid(ayla.user)), kLimit);
}

TEST_F(FriendCommands, NameSearch) {
  Player seeker = player("seeker");
  for (int i = 0; i < 25; ++i) addUser("kedi" + std::to_string(i));
  addUser("tekir");
  const auto names = [&](const std::string& request) {
    std::string out;
    const Json found = parsed(ask(seeker.session, 7114, request)).get("result").get("friends");
    for (const Json& entry : found.items) out += entry.get("username").asString("") + " ";
    return out;
  };
  EXPECT_EQ(names(R"({"username":"TEKI"})"), "tekir ");
  EXPECT_EQ(names(R"({"username":"teki"})"), "tekir ");
  EXPECT_EQ(names(R"({"username":""})"), "");
  EXPECT_EQ(names(R"({"username":null})"), "");
  EXPECT_EQ(names(R"({"username":"nobody"})"), "");
  // At most 20, in the order of the store; never the asking player.
  std::string first20;
  for (int i = 0; i < 20; ++i) first20 += "kedi" + std::to_string(i) + " ";
  EXPECT_EQ(names(R"({"username":"KEDI"})"), first20);
  EXPECT_EQ(names(R"({"username":"seek"})"), "");
  EXPECT_EQ(names(R"({"username":"e"})").find("seeker"), std::string::npos);
}

TEST_F(FriendCommands, ListsSkipGoneAccountsAndOddValues) {
  Player ayla = player("ayla");
  User& bora = addUser("bora");
  ayla.user.state["friends"] = parsed(R"([999,")" + idText(bora) + R"(",{"x":1}])");
  ayla.user.state["friendRequests"] = parsed(R"({"a":1})");
  const Json list = parsed(ask(ayla.session, 7114)).get("result").get("friends");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.items[0].get("username").asString(""), "bora");
  EXPECT_EQ(ask(ayla.session, 7115), R"({"status":"ok","result":{"count":0,"friends":[]}})");
  // Asking repairs a value of another kind.
  User& cem = addUser("cem");
  cem.state["friendRequests"] = "broken";
  EXPECT_EQ(ask(ayla.session, 7100, fid(cem)), kOk);
  EXPECT_EQ(lists(cem), "null [" + idText(ayla.user) + "]");
}

TEST_F(FriendCommands, EveryCommandNeedsALogin) {
  for (const int32_t command : {7100, 7101, 7102, 7104, 7114, 7115, 7120, 7121}) {
    Session& guest = addSession();
    call(guest, command, "{}");
    EXPECT_EQ(onlyReply(guest, command), R"({"status":"error","error":"not logged in"})") << command;
    EXPECT_TRUE(guest.closing) << command;
  }
}

TEST_F(FriendCommands, SwitchedOffTheyAnswerOff) {
  stop();
  start("feature.social=false\n");
  Player ayla = player("ayla");
  Player bora = player("bora");
  for (const int32_t command : {7100, 7101, 7102, 7104, 7114, 7115, 7120, 7121})
    EXPECT_EQ(ask(ayla.session, command, fid(bora.user)), R"({"status":"error","error":"off"})") << command;
  EXPECT_EQ(lists(bora.user), "null null");
}

TEST_F(FriendCommands, ADeletedAccountLeavesNoTrace) {
  Player ayla = player("ayla");
  Player bora = player("bora");
  Player cem = player("cem");
  ask(ayla.session, 7100, fid(bora.user));
  ask(bora.session, 7102, fid(ayla.user));
  ask(ayla.session, 7100, fid(cem.user));
  chat(bora.user, ayla.user, "hey", 5000000);
  ASSERT_EQ(features->friends.unreadChatTotal(ayla.user), 1);
  const int64_t gone = bora.user.id;
  accounts().deleteAccount(gone);
  for (User* user : database.users()) {
    EXPECT_FALSE(features->friends.isFriend(*user, gone)) << user->username;
    EXPECT_EQ(lists(*user).find(std::to_string(gone)), std::string::npos) << user->username;
    EXPECT_FALSE(user->state.get("chats").has(std::to_string(gone))) << user->username;
    EXPECT_FALSE(user->state.get("chatUnread").has(std::to_string(gone))) << user->username;
  }
  EXPECT_EQ(features->friends.unreadChatTotal(ayla.user), 0);
  // The request that ayla sent to cem still waits.
  EXPECT_EQ(lists(cem.user), "null [" + idText(ayla.user) + "]");

  // Deleting the asking player takes its request away.
  accounts().deleteAccount(ayla.user.id);
  EXPECT_EQ(lists(cem.user), "null []");
}

TEST_F(FriendCommands, AccountsDeletedTogetherLeaveNoTrace) {
  Player host = player("host");
  std::vector<int64_t> gone;
  for (const char* name : {"one", "two", "three"}) {
    Player p = player(name);
    ask(p.session, 7100, fid(host.user));
    gone.push_back(p.user.id);
  }
  ask(host.session, 7102, fid(*database.findUser(gone[0])));
  ask(host.session, 7102, fid(*database.findUser(gone[1])));
  chat(*database.findUser(gone[0]), host.user, "from one", 1000000);
  chat(*database.findUser(gone[1]), host.user, "from two", 1000000);
  Player stays = player("stays");
  ask(stays.session, 7100, fid(host.user));
  ask(host.session, 7102, fid(stays.user));
  chat(stays.user, host.user, "still here", 1000000);

  accounts().deleteAccounts(gone);
  EXPECT_EQ(lists(host.user), "[" + idText(stays.user) + "] []");
  EXPECT_EQ(host.user.state.get("chats").size(), 1u);
  EXPECT_EQ(host.user.state.get("chatUnread").dump(), R"({")" + idText(stays.user) + R"(":1})");
  EXPECT_EQ(lists(stays.user), "[" + idText(host.user) + "] []");
}

}  // namespace
