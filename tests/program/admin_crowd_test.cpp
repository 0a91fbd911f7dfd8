// The admin panel of the running program against crowds of other clients:
// connections that never finish their requests and are opened again as soon
// as they are closed, and wrong passwords from many addresses. Whatever they
// do, the operator's request with the right password is answered. The
// crowds come from loopback addresses of their own (127.0.x.y), each within
// the panel's limits per address.
#include "tests/program/admin_panel_process.h"

#include "server/websocket_codec.h"
#include "tests/client/trickle_crowd.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

const char* const kPassword = "Pw0rd:x";

std::string authorization(const std::string& password) {
  const std::string credentials = "operator:" + password;
  return "Authorization: Basic " + base64Encode(credentials.data(), credentials.size()) + "\r\n";
}

// One request of the operator from the address, with the right password,
// sent sendAfterMs after the connect: the status when the whole response
// came within timeoutMs of the connect, else 0.
int operatorStatus(uint16_t port, const std::string& source, int timeoutMs, int sendAfterMs = 0) {
  return askAfter(port, source, httpRequest("GET", "/api/status", authorization(kPassword)), sendAfterMs, timeoutMs);
}

// 72 connections from 9 addresses, 8 each (as many as one address may
// hold), keep the panel's 64 places taken and come back at once when
// closed. The operator, from a tenth address, is answered all the same.
TEST_F(AdminPanelProcess, TheOperatorGetsInPastSlowConnectionsOfNineAddresses) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  const uint16_t admin = server->adminPort();
  TrickleCrowd::Options crowd;
  for (int i = 2; i <= 10; ++i) crowd.sources.push_back("127.0.0." + std::to_string(i));
  crowd.perSource = 8;
  TrickleCrowd holders(admin, crowd);
  // The panel is full once the holders beyond its 64 places were turned
  // away (or made room for) and came back.
  const int64_t settle = steadyMs() + 5000;
  while (steadyMs() < settle && !(holders.allOpened() && holders.reopened() >= 8))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(holders.allOpened());
  ASSERT_GE(holders.reopened(), 8) << "the holders never filled the panel";

  int answered = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (operatorStatus(admin, "127.0.0.11", 2000) == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(answered, 4) << server->log().substr(0, 4000);
  EXPECT_TRUE(server->waitForLog("closed to make room", 2000)) << server->log().substr(0, 4000);
}

// Hundreds of addresses, one connection each that trickles its request and
// comes back as soon as it is closed (thousands of times a second), and
// eight from each of fewer addresses: the operator, sending its request a
// tenth of a second after connecting as a remote browser does, is answered
// all the same, each time within the time it allows. (A probe,
// tools/admin_crowd, runs the same against a release build with more
// addresses and asks.)
TEST_F(AdminPanelProcess, TheOperatorGetsInPastATricklingCrowdOfManyAddresses) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  const uint16_t admin = server->adminPort();
  struct Crowd {
    int addresses;
    int perAddress;
  } crowds[] = {{300, 1}, {40, 8}};
  constexpr int kAsks = 6;
  for (const Crowd& c : crowds) {
    SCOPED_TRACE(std::to_string(c.addresses) + " x " + std::to_string(c.perAddress));
    TrickleCrowd::Options options;
    options.sources = loopbackAddresses(c.addresses);
    options.perSource = c.perAddress;
    TrickleCrowd crowd(admin, options);
    const int64_t settle = steadyMs() + 5000;
    while (steadyMs() < settle && !(crowd.allOpened() && crowd.reopened() >= 100))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(crowd.reopened(), 100) << "the crowd never filled the panel";

    int answered = 0;
    for (int ask = 0; ask < kAsks; ++ask) {
      if (operatorStatus(admin, "127.0.0.11", 5000, 100) == 200) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(answered, kAsks - 1) << server->log().substr(0, 4000);
    EXPECT_GE(crowd.reopened(), 500) << "the crowd did not churn";
  }
}

// The operator's browser beside 400 addresses whose connections trickle
// their requests and come back as soon as they are closed: three requests
// on three connections opened at once, each sent a tenth of a second after
// its connect (as the panel's page asks for the status and the accounts
// together), a request written a byte at a time over 400 ms,
// and a POST whose body follows its head 20 ms later are each answered
// (19 of 20 asks at least): each connection has its 500 ms from its connect,
// whatever its address holds and however its request comes.
TEST_F(AdminPanelProcess, TheOperatorsParallelAndPiecewiseRequestsGetInPastATricklingCrowd) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  const uint16_t admin = server->adminPort();
  TrickleCrowd::Options options;
  options.sources = loopbackAddresses(400);
  options.maxRunMs = 180000;
  TrickleCrowd crowd(admin, options);
  const int64_t settle = steadyMs() + 5000;
  while (steadyMs() < settle && !(crowd.allOpened() && crowd.reopened() >= 400))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(crowd.reopened(), 400) << "the crowd never filled the panel";

  const std::string status = httpRequest("GET", "/api/status", authorization(kPassword));
  const std::string post =
      httpRequest("POST", "/api/properties", authorization(kPassword), R"({"set":{},"remove":[]})");
  const size_t head = post.find("\r\n\r\n") + 4;
  const std::vector<std::string> bytes = bytesOf(status);
  struct Shape {
    const char* name;
    std::function<int()> ask;  // requests answered with 200
    int requests;
  } shapes[] = {
      {"three at once",
       [&] {
         return askAtOnce(admin, "127.0.0.11",
                          {status, httpRequest("GET", "/api/users", authorization(kPassword)),
                           httpRequest("GET", "/api/news", authorization(kPassword))},
                          100, 5000);
       },
       3},
      {"a byte at a time over 400 ms",
       [&] {
         return askInPieces(admin, "127.0.0.12", bytes, 0, 400 / static_cast<int>(bytes.size() - 1), 5000) == 200;
       },
       1},
      {"a POST whose body follows its head 20 ms later",
       [&] {
         return askInPieces(admin, "127.0.0.13", {post.substr(0, head), post.substr(head)}, 0, 20, 5000) == 200;
       },
       1},
  };
  constexpr int kAsks = 20;
  for (const Shape& shape : shapes) {
    int answered = 0;
    for (int ask = 0; ask < kAsks; ++ask) {
      answered += shape.ask();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(answered * 100, kAsks * shape.requests * 95)
        << shape.name << ": " << answered << " of " << kAsks * shape.requests << "\n"
        << server->log().substr(0, 4000);
  }
}

// One connection from each of 1,000 addresses that sends nothing at all and
// comes back as soon as it is closed: the operator, sending its request a
// tenth of a second after connecting, is answered within 5 s (19 of 20
// asks at least). A silent connection differs from his only by time: the
// crowd's wait in the listen queue counts against its grace, so the panel
// takes the queue in turn within about 500 ms.
TEST_F(AdminPanelProcess, TheOperatorGetsInPastASilentCrowdOfAThousandAddresses) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  const uint16_t admin = server->adminPort();
  TrickleCrowd::Options options;
  options.sources = loopbackAddresses(1000);
  options.start.clear();
  options.maxRunMs = 120000;
  TrickleCrowd crowd(admin, options);
  while (!crowd.allOpened()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  constexpr int kAsks = 20;
  int answered = 0;
  for (int ask = 0; ask < kAsks; ++ask) {
    if (operatorStatus(admin, "127.0.0.11", 5000, 100) == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(answered * 100, kAsks * 95) << answered << " of " << kAsks << "\n" << server->log().substr(0, 4000);
  EXPECT_GE(crowd.reopened(), 1000) << "the crowd did not churn";
}

// Wrong passwords count against the address they come from only: 101 of
// them from 101 addresses refuse no one else, be the address the peer's or
// the one the operator's proxy names.
TEST_F(AdminPanelProcess, WrongPasswordsOfManyAddressesLeaveAFreshAddressIn) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  auto ask = [&](const std::string& source, const std::string& headers) {
    RawHttp raw(server->adminPort(), source);
    if (!raw.send(httpRequest("GET", "/api/status", headers)) || !raw.readUntilClosed(5000)) return 0;
    return raw.reply().status;
  };
  for (int i = 1; i <= 101; ++i) ASSERT_EQ(ask("127.0.1." + std::to_string(i), authorization("wrong")), 401) << i;
  EXPECT_EQ(ask("127.0.2.1", authorization(kPassword)), 200);
  EXPECT_TRUE(server->waitForLog("wrong passwords from every address together within a minute", 2000)) << server->log();
  server->stop(SIGTERM);

  startWith(std::string("admin-password=") + kPassword + "\nadmin-proxy-header=x-real-ip\n");
  for (int i = 1; i <= 101; ++i)
    ASSERT_EQ(ask("127.0.0.1", "X-Real-IP: 198.51.100." + std::to_string(i) + "\r\n" + authorization("wrong")), 401)
        << i;
  EXPECT_EQ(ask("127.0.0.1", "X-Real-IP: 203.0.113.9\r\n" + authorization(kPassword)), 200);
}

}  // namespace
