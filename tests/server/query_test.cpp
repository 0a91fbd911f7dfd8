// Text queries (session number -1) on the game UDP port: key and value as
// the handlers see them, and the rate limit on one sender.
#include "tests/server/loopback.h"

#include <string>

using testing_loopback::LoopbackServer;

namespace {

class Query : public LoopbackServer {
 protected:
  // Each query the server hands to a handler is recorded as key|value in seen, so a test can
  // compare what arrived with what was sent.
  void SetUp() override {
    LoopbackServer::SetUp();
    server.queryHandlers.push_back([this](Server&, const Peer&, const std::string& key, const std::string& value) {
      seen.push_back(key + "|" + value);
    });
    // The UDP socket is connected to the server's port on loopback, so query() can use send()
    // without an address; the ASSERT stops SetUp if the connect fails.
    udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  }
  void TearDown() override {
    ::close(udp);
    LoopbackServer::TearDown();
  }
  void query(const std::string& text) {
    // Every query starts with four 0xFF bytes, the session number -1 in a 32-bit field, followed
    // by the text with no terminator.
    std::string bytes("\xff\xff\xff\xff", 4);
    bytes += text;
    ::send(udp, bytes.data(), bytes.size(), 0);
  }
  std::vector<std::string> seen;
  int udp = -1;
};

TEST_F(Query, KeyAndValue) {
  // An empty text is never handed on; the key ends at the first newline and the rest is the value,
  // so "challenge\nab\ncd" gives key challenge and value "ab\ncd".
  query("");
  query("info");
  query("info\n{}");
  query("challenge\nab\ncd");
  pumpUntil([&] { return seen.size() >= 3; }, 2000);
  // A further 100 ms pass lets any stray fourth call arrive before the exact comparison.
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(seen, (std::vector<std::string>{"info|", "info|{}", "challenge|ab\ncd"}));
}

TEST_F(Query, OneSenderIsRateLimited) {
  // 200 queries from one sender: some must get through, but fewer than 100.
  for (int i = 0; i < 200; ++i) query("info");
  pumpUntil([] { return false; }, 300);
  EXPECT_GT(seen.size(), 0u);
  EXPECT_LT(seen.size(), 100u);
}

TEST_F(Query, TrustedSenderIsNotLimited) {
  // With loopback marked trusted, all 60 queries reach the handler despite the limit.
  server.queryTrusted = [](const net::Endpoint& e) { return e.isLoopback(); };
  for (int i = 0; i < 60; ++i) query("info");
  pumpUntil([&] { return seen.size() >= 60; }, 2000);
  EXPECT_EQ(seen.size(), 60u);
}

}  // namespace
