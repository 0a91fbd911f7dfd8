// The admin panel of the running program on loopback: curl as operators use
// it, raw sockets for what curl does not send (pieces, a half-close, many
// connections), and game clients that receive the announcements' popups.
#include "tests/program/admin_panel_process.h"

#include "admin/admin_panel.h"
#include "admin/http_server.h"
#include "server/websocket_codec.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace testclient;

namespace {

TEST_F(AdminPanelProcess, PageStatusAndUnknownRoutes) {
  startWith();
  const HttpReply page = local({url("/")});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  EXPECT_EQ(page.header("connection"), "close");
  EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));
  EXPECT_NE(page.body.find("bwl-server"), std::string::npos);

  const HttpReply status = local({url("/api/status?x=1")});
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.header("content-type"), "application/json; charset=utf-8");
  Json value;
  ASSERT_TRUE(Json::parse(status.body, value)) << status.body;
  EXPECT_EQ(value.get("port").asInt(0), server->gamePort());
  EXPECT_EQ(value.get("online").asInt(-1), 0);

  for (const auto& args :
       std::vector<std::vector<std::string>>{{url("/api/other")}, {"-X", "PUT", url("/api/status")}}) {
    const HttpReply missing = local(args);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not found");
  }
  const HttpReply cross = post("/api/news", "{}", {"-H", "Origin: https://localhost:" + port});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "cross-site request");
  EXPECT_EQ(post("/api/news", R"({"remove":"x"})", {"-H", "Origin: http://localhost:" + port}).status, 404);

  // Without a password nothing but a direct local request gets in.
  const std::vector<HttpReply> refused = {
      curl({"-H", "Host: evil", url("/api/status")}),
      local({"-H", "X-Forwarded-For: 1.2.3.4", url("/api/status")}),
      local({"-H", "Via: 1.1 proxy", url("/api/status")}),
  };
  for (const HttpReply& reply : refused) {
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, kStatic);
    EXPECT_EQ(reply.headers.count("www-authenticate"), 0u);
  }
}

TEST_F(AdminPanelProcess, APasswordGuardsEveryWayInButTheTrustedOne) {
  startWith("admin-password=Pw0rd:x\nadmin-address=127.0.0.1\n");
  const HttpReply asked = curl({"-H", "Host: evil", url("/api/status")});
  EXPECT_EQ(asked.status, 401);
  EXPECT_EQ(asked.body, "Şifre gerekli.");
  EXPECT_EQ(asked.header("www-authenticate"), R"(Basic realm="admin panel", charset="UTF-8")");
  EXPECT_EQ(curl({"-H", "Host: evil", "-u", "x:Pw0rd:x", url("/api/status")}).status, 200);
  EXPECT_EQ(local({"-H", "X-Forwarded-For: 1.2.3.4", url("/api/status")}).status, 401);
  EXPECT_EQ(local({"-H", "Via: 1.1 proxy", "-u", ":Pw0rd:x", url("/api/status")}).status, 200);
  EXPECT_EQ(local({url("/api/status")}).status, 401);  // this machine too, once a password is set

  // The password is never shown; an empty save keeps it.
  const HttpReply described = local({"-u", "a:Pw0rd:x", url("/api/properties")});
  EXPECT_EQ(described.body.find("Pw0rd"), std::string::npos);
  EXPECT_NE(described.body.find(R"("key":"admin-password")"), std::string::npos);
  const HttpReply saved =
      post("/api/properties", R"({"set":{"admin-password":"","admin-trust-localhost":"true"}})", {"-u", "a:Pw0rd:x"});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(properties().find("admin-password=Pw0rd:x\n"), std::string::npos) << properties();
  // Trusted now: a direct local request needs no password, a proxied one does.
  EXPECT_EQ(local({url("/api/status")}).status, 200);
  EXPECT_EQ(local({"-H", "X-Real-IP: 1.2.3.4", url("/api/status")}).status, 401);

  // Ten wrong passwords from one address, then 429 whatever it sends.
  const size_t logStart = server->log().size();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(curl({"-H", "Host: evil", "-u", "x:wrong", url("/")}).status, 401) << i;
  const HttpReply blocked = curl({"-H", "Host: evil", "-u", "x:Pw0rd:x", url("/")});
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.reason, "Too Many Requests");
  EXPECT_TRUE(server->waitForLog("admin panel: 127.0.0.1: 10 wrong passwords", 2000, logStart)) << server->log();
}

TEST_F(AdminPanelProcess, SettingsAreSavedAndPlayersReconnectWhenTheyMust) {
  startWith();
  HttpReply reply = post("/api/properties", R"({"set":{"a=b":"1"}})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"bad line: a=b"})");
  reply = post("/api/properties", R"({"set":{"marquee":"one\ntwo=3"}})");
  EXPECT_EQ(reply.body, R"({"error":"bad line: marquee"})");
  EXPECT_EQ(properties().find("two=3"), std::string::npos);

  std::unique_ptr<StreamClient> client = player("settings1");
  reply = post("/api/properties", R"({"set":{"marquee":5},"remove":[]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("reconnect":false)"), std::string::npos);
  EXPECT_NE(properties().find("marquee=5\n"), std::string::npos) << properties();
  EXPECT_FALSE(client->waitClosed(1500));

  reply = post("/api/properties", R"({"set":{"new-player-gold":"600000"}})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("reconnect":true)"), std::string::npos);
  EXPECT_TRUE(client->waitClosed(5000));
  EXPECT_TRUE(server->waitForLog("the settings changed, reconnecting", 1000)) << server->log();
}

TEST_F(AdminPanelProcess, AnnouncementsReachTheNewsAndThePlayersOnline) {
  startWith();
  std::unique_ptr<StreamClient> first = player("reader1");
  std::unique_ptr<StreamClient> second = player("reader2");

  HttpReply reply = post("/api/announce", R"({"message":"  ","title":"x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"the message is empty"})");

  reply = post("/api/announce", R"({"title":"Cup","message":"Final tonight"})");
  EXPECT_EQ(reply.body, R"({"newsId":2,"sent":2,"later":0})");
  for (StreamClient* client : {first.get(), second.get()}) {
    const auto popup = client->waitFor(6005, 3000);
    ASSERT_TRUE(popup);
    EXPECT_EQ(std::string(popup->payload.begin(), popup->payload.end()),
              R"({"title":"Cup","message":"Final tonight"})");
  }

  EXPECT_EQ(post("/api/announce", R"({"message":"news only","popup":false})").body,
            R"({"newsId":3,"sent":0,"later":0})");
  EXPECT_EQ(post("/api/announce", R"({"message":"popup only","news":false})").body, R"({"sent":2,"later":0})");
  const auto popup = first->waitFor(6005, 3000);
  ASSERT_TRUE(popup);
  EXPECT_EQ(std::string(popup->payload.begin(), popup->payload.end()), R"({"title":"","message":"popup only"})");

  const HttpReply news = local({url("/api/news")});
  EXPECT_EQ(news.body.find(R"({"items":[{"id":"3",)"), 0u) << news.body;
  EXPECT_EQ(news.body.find("popup only"), std::string::npos);
  reply = post("/api/news", R"({"remove":3})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find(R"({"items":[{"id":"2",)"), 0u) << reply.body;
  reply = post("/api/news", R"({"remove":3})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"no such news"})");
}

TEST_F(AdminPanelProcess, RequestsOnRawSockets) {
  startWith();
  const uint16_t admin = server->adminPort();

  // In pieces: served once; a second request on the connection never.
  RawHttp pieces(admin);
  ASSERT_TRUE(pieces.send("GET /api/sta"));
  EXPECT_TRUE(pieces.quietFor(200));
  ASSERT_TRUE(pieces.send("tus HTTP/1.1\r\nHost: localhost\r\n"));
  EXPECT_TRUE(pieces.quietFor(200));
  ASSERT_TRUE(pieces.send("\r\nGET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(pieces.readUntilClosed(5000));
  EXPECT_EQ(pieces.reply().status, 200);
  EXPECT_EQ(pieces.received().find("HTTP/1.1", 1), std::string::npos);  // one response only

  // A whole request and then the end of the client's sending: answered.
  RawHttp halfClosed(admin);
  ASSERT_TRUE(halfClosed.send(httpRequest("GET", "/")));
  halfClosed.halfClose();
  ASSERT_TRUE(halfClosed.readUntilClosed(5000));
  EXPECT_EQ(halfClosed.reply().status, 200);
  EXPECT_NE(halfClosed.reply().body.find("</html>"), std::string::npos);

  // Header limit: 16,384 bytes wait, one more gets 431.
  RawHttp waiting(admin);
  ASSERT_TRUE(waiting.send(std::string(16384, 'a')));
  EXPECT_TRUE(waiting.quietFor(300));
  RawHttp tooLong(admin);
  ASSERT_TRUE(tooLong.send(std::string(16385, 'a')));
  ASSERT_TRUE(tooLong.readUntilClosed(5000));
  EXPECT_EQ(tooLong.reply().status, 431);

  // Body limit: 1,048,576 bytes are read, one more gets 413 at once.
  const std::string largest = R"({"remove":")" + std::string(1048576 - 13, 'x') + R"("})";
  ASSERT_EQ(largest.size(), 1048576u);
  RawHttp fits(admin);
  ASSERT_TRUE(fits.send(httpRequest("POST", "/api/news", "", largest)));
  ASSERT_TRUE(fits.readUntilClosed(5000));
  EXPECT_EQ(fits.reply().status, 404);
  EXPECT_EQ(fits.reply().body, R"({"error":"no such news"})");
  RawHttp tooLarge(admin);
  ASSERT_TRUE(tooLarge.send("POST /api/news HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n"));
  ASSERT_TRUE(tooLarge.readUntilClosed(5000));
  EXPECT_EQ(tooLarge.reply().status, 413);
  EXPECT_EQ(tooLarge.reply().body, "body too large");
}

// Framings that a proxy in front of the panel might read otherwise than the
// panel does (two lengths, a chunked body, a second request behind the
// first, line ends without CR, odd lengths and names): each connection gets
// exactly one answer, and what follows its request never makes a second.
TEST_F(AdminPanelProcess, EachConnectionGetsOneAnswerWhateverItsFraming) {
  startWith();
  const std::string host = "Host: localhost\r\n";
  const std::string remove = R"({"remove":"x"})";  // 14 bytes: 404 "no such news"
  const std::string second = "GET /api/status HTTP/1.1\r\n" + host + "\r\n";
  auto post = [&](const std::string& headers, const std::string& rest) {
    return "POST /api/news HTTP/1.1\r\n" + host + headers + "\r\n" + rest;
  };
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"a second request behind the first", "GET /api/news HTTP/1.1\r\n" + host + "\r\n" + second, 200},
      {"a second request behind a body", post("Content-Length: 14\r\n", remove + second), 404},
      {"two lengths: the last counts", post("Content-Length: 40\r\nContent-Length: 14\r\n", remove + second), 404},
      {"chunked is not read: the length counts",
       post("Transfer-Encoding: chunked\r\nContent-Length: 14\r\n", remove + "0\r\n\r\n" + second), 404},
      {"chunked without a length: an empty body",
       post("Transfer-Encoding: chunked\r\n", "e\r\n" + remove + "\r\n0\r\n\r\n" + second), 400},
      {"a length with a plus sign", post("Content-Length: +14\r\n", remove + second), 404},
      {"a list of lengths: its first digits", post("Content-Length: 14, 99\r\n", remove + second), 404},
      {"a length in other letters", post("content-LENGTH: 14\r\n", remove + second), 404},
      {"a negative length", post("Content-Length: -1\r\n", remove), 413},
      {"a length past the largest body", post("Content-Length: 99999999999999999999\r\n", remove), 413},
      {"a line without a colon is skipped", "GET /api/news HTTP/1.1\r\n" + host + "no colon\r\n\r\n", 200},
      {"a folded line is a header of its own",
       "GET /api/news HTTP/1.1\r\n" + host + "X-A: 1\r\n  X-B: 2\r\n\r\n" + second, 200},
      {"a NUL in a value", "GET /api/news HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 12), 200},
      {"a method in lower case", "get /api/news HTTP/1.1\r\n" + host + "\r\n" + second, 404},
      {"an absolute target", "GET http://localhost/api/news HTTP/1.1\r\n" + host + "\r\n", 404},
      {"line ends without CR hide a second Host",
       "GET /api/news HTTP/1.1\nHost: localhost\n\n" + second, 400},
      {"a space before the colon", "GET /api/news HTTP/1.1\r\nHost : localhost\r\n\r\n" + second, 200},
  };
  for (const auto& c : cases) {
    RawHttp raw(server->adminPort());
    ASSERT_TRUE(raw.send(c.bytes)) << c.name;
    ASSERT_TRUE(raw.readUntilClosed(5000)) << c.name;
    EXPECT_EQ(raw.reply().status, c.status) << c.name;
    EXPECT_EQ(raw.received().find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
  }
}

// Requests refused before they were read whole (a head too large, sent in
// one piece or not; a body too large; a body without the password or with
// a wrong one, refused at its head) are answered, and the connection ends
// with the server's end of file, not a reset, though the client sends the
// rest all the same: what follows a refused head is dropped unread.
TEST_F(AdminPanelProcess, RequestsRefusedAtTheirHeadAreAnsweredBeforeTheClose) {
  startWith("admin-password=Pw0rd:x\n");
  const std::string body(http::kMaxBodyBytes, 'x');
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "x: 123456\r\n";
  const std::string credentials = "x:wrong";
  const std::string wrong = "Authorization: Basic " + base64Encode(credentials.data(), credentials.size()) + "\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"44 KB of header lines", "GET /api/status HTTP/1.1\r\nHost: localhost\r\n" + lines + "\r\n", 431},
      {"a head of 20 KB in one piece", httpRequest("GET", "/api/status", "X-Big: " + std::string(20000, 'b') + "\r\n"),
       431},
      {"a body too large, sent all the same",
       "POST /api/news HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2097152\r\n\r\n" + std::string(262144, 'x'), 413},
      {"a body without the password", httpRequest("POST", "/api/news", "", body), 401},
      {"a body with a wrong password", httpRequest("POST", "/api/news", wrong, body), 401},
  };
  for (const auto& c : cases) {
    RawHttp raw(server->adminPort());
    EXPECT_TRUE(raw.send(c.request)) << c.name;
    ASSERT_TRUE(raw.readUntilClosed(5000)) << c.name;
    EXPECT_EQ(raw.reply().status, c.status) << c.name;
    EXPECT_FALSE(raw.reset()) << c.name;
  }
}

// A crash report beyond its address's budget is answered at its head: the
// body it announces need never come.
TEST_F(AdminPanelProcess, ACrashReportBeyondItsAddresssBudgetIsAnsweredAtItsHead) {
  startWith();
  const std::string realIp = "X-Real-IP: 198.51.100.7\r\n";
  for (int i = 0; i < 5; ++i) {
    RawHttp raw(server->adminPort());
    EXPECT_TRUE(raw.send(httpRequest("POST", "/crash", realIp, R"({"error":"boom"})")));
    ASSERT_TRUE(raw.readUntilClosed(5000));
    EXPECT_EQ(raw.reply().status, 200) << "report " << i;
  }
  RawHttp raw(server->adminPort());
  EXPECT_TRUE(raw.send("POST /crash HTTP/1.1\r\nHost: localhost\r\n" + realIp + "Content-Length: 60000\r\n\r\n"));
  ASSERT_TRUE(raw.readUntilClosed(3000));
  EXPECT_EQ(raw.reply().status, 429);
  EXPECT_EQ(raw.reply().body, "too many reports");
  EXPECT_FALSE(raw.reset());
}

TEST_F(AdminPanelProcess, SixtyFourConnectionsAtMostAndSilentOnesClose) {
  startWith();
  const uint16_t admin = server->adminPort();
  std::vector<std::unique_ptr<RawHttp>> open;
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<RawHttp>(admin));
    ASSERT_TRUE(open.back()->connected());
  }
  // Let the server accept them all before the next one comes.
  ASSERT_TRUE(open.back()->send("GET /api/sta"));
  EXPECT_TRUE(open.back()->quietFor(300));
  RawHttp extra(admin);
  ASSERT_TRUE(extra.readUntilClosed(3000));
  EXPECT_EQ(extra.received(), "");
  ASSERT_TRUE(open.back()->send("tus HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(open.back()->readUntilClosed(5000));
  EXPECT_EQ(open.back()->reply().status, 200);

  // The others said nothing: each is closed once it has been idle 10 s.
  EXPECT_TRUE(open.front()->quietFor(2000));
  ASSERT_TRUE(open.front()->readUntilClosed(15000));
  EXPECT_EQ(open.front()->received(), "");
}

TEST(AdminPanelOff, PortZeroListensNowhere) {
  ServerProcess server;  // admin-port=0
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_TRUE(server.waitForLog("admin panel off (port 0)", 3000)) << server.log();
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Connections that trickle a byte now and then: one address holds at most
// eight, so they cannot lock operators out, and each closes once its request
// is not whole 20 s after it was opened.
TEST_F(AdminPanelProcess, TricklingConnectionsOfOneAddressLeaveRoomForOperators) {
  startWith();
  const uint16_t admin = server->adminPort();
  std::vector<std::unique_ptr<RawHttp>> trickling;
  for (int i = 0; i < 64; ++i) {
    trickling.push_back(std::make_unique<RawHttp>(admin, "127.0.0.5"));
    ASSERT_TRUE(trickling.back()->connected());
    trickling.back()->send("G");
  }
  int open = 0;
  for (auto& c : trickling)
    if (c->quietFor(50)) ++open;
  EXPECT_LE(open, 8);
  const HttpReply status = local({url("/api/status")});
  EXPECT_EQ(status.status, 200);
}

// A repeated Host, or one that is not a host name with a port, gets 400:
// neither counts as a request made on this machine.
TEST_F(AdminPanelProcess, ARepeatedOrMalformedHostGets400) {
  startWith();
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n", 200},
      {"GET /api/status HTTP/1.1\r\nHost: evil.example\r\nHost: localhost\r\n\r\n", 400},
      {"GET /api/status HTTP/1.1\r\nHost: localhost:80@evil.example\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawHttp raw(server->adminPort());
    ASSERT_TRUE(raw.send(c.request));
    ASSERT_TRUE(raw.readUntilClosed(5000));
    EXPECT_EQ(raw.reply().status, c.status) << c.request;
  }
}

// Without a proxy header set, wrong passwords are counted by the peer, not
// by the X-Real-IP a client names; with the operator's proxy header set, by
// the hop the proxy appended, so naming the operator's address locks only
// oneself out.
TEST_F(AdminPanelProcess, WrongPasswordsAreCountedByWhatTheClientCannotChoose) {
  startWith("admin-password=Pw0rd:x\n");
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(local({"-H", "X-Real-IP: 10.9.0." + std::to_string(i), "-u", "x:wrong", url("/")}).status, 401) << i;
  EXPECT_EQ(local({"-H", "X-Real-IP: 10.9.1.1", "-u", "x:wrong", url("/")}).status, 429);
  server->stop(SIGTERM);

  startWith("admin-password=Pw0rd:x\nadmin-proxy-header=x-forwarded-for\n");
  // The attacker names the operator's address; the proxy appends its own.
  for (int i = 0; i < 11; ++i)
    local({"-H", "X-Real-IP: 10.1.1.1", "-H", "X-Forwarded-For: 10.1.1.1, 6.6.6.6", "-u", "x:wrong", url("/")});
  EXPECT_EQ(local({"-H", "X-Forwarded-For: 10.1.1.1", "-u", "x:Pw0rd:x", url("/api/status")}).status, 200);
  EXPECT_EQ(local({"-H", "X-Forwarded-For: 6.6.6.6", "-u", "x:Pw0rd:x", url("/api/status")}).status, 429);
}

// Password-less access needs a listener on 127.0.0.1 only: the default
// while no password is set, or admin-address=127.0.0.1. A panel started
// with a password listens everywhere, and emptying the password later does
// not open it.
TEST_F(AdminPanelProcess, PasswordlessAccessOnlyOnALoopbackListener) {
  startWith();
  EXPECT_TRUE(server->waitForLog("(this machine only)", 3000)) << server->log();
  EXPECT_EQ(local({url("/api/status")}).status, 200);
  server->stop(SIGTERM);

  startWith("admin-password=Pw0rd:x\n");
  const HttpReply saved =
      post("/api/properties", R"({"set":{"admin-trust-localhost":"true"},"remove":["admin-password"]})",
           {"-u", "a:Pw0rd:x"});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(local({url("/api/status")}).status, 403);
  server->stop(SIGTERM);

  startWith("admin-password=Pw0rd:x\nadmin-address=127.0.0.1\nadmin-trust-localhost=true\n");
  EXPECT_EQ(local({url("/api/status")}).status, 200);
}

// A save names only keys the server knows or the file holds: a junk key is
// refused like a bad value and nothing is written.
TEST_F(AdminPanelProcess, UnknownSettingsAreRefused) {
  startWith("my-own-note=1\n");
  const std::string before = properties();
  HttpReply reply = post("/api/properties", R"({"set":{"marquee":"hi","junk1":"x"}})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"unknown setting: junk1"})");
  EXPECT_EQ(properties(), before);
  reply = post("/api/properties", R"({"set":{"my-own-note":"2"}})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(properties().find("my-own-note=2"), std::string::npos) << properties();
}

// A NUL or another control byte in a key or a value, and a value longer than
// any setting needs, get 400, and server.properties stays as it was.
TEST_F(AdminPanelProcess, ControlBytesAndOverlongValuesAreNotWritten) {
  startWith();
  const std::string before = properties();
  const std::string overlong = R"({"set":{"marquee":")" + std::string(900000, 'a') + R"("}})";
  ASSERT_TRUE(server->writeFile("overlong.json", overlong));
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--data-binary", R"({"set":{"master-server":"x\u0000y"}})"}, "a control character in master-server"},
      {{"--data-binary", R"({"set":{"marquee":"a\u001bb"}})"}, "a control character in marquee"},
      {{"--data-binary", R"({"set":{"marquee":"a\u007fb"}})"}, "a control character in marquee"},
      {{"--data-binary", R"({"set":{"marquee\u0000":"x"}})"}, "a control character in marquee "},
      {{"--data-binary", "@" + server->baseDir() + "/overlong.json"},
       "too long: marquee (at most " + std::to_string(kMaxPropertyValueBytes) + " bytes)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-H", "Content-Type: application/json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(url("/api/properties"));
    const HttpReply reply = local(args);
    EXPECT_EQ(reply.status, 400) << c.error;
    Json body;
    ASSERT_TRUE(Json::parse(reply.body, body)) << reply.body;
    EXPECT_EQ(body.get("error").asString(""), c.error);
    EXPECT_TRUE(properties() == before) << c.error;
  }
}

}  // namespace
