// The impairment relay: its plan is the same for the same seed and keeps to
// the rates it was given; the relay itself drops and duplicates exactly the
// datagrams its plan says, carries the answers back to the client, goes
// silent during a blackout, holds no more than its bound and stops by itself
// once idle.
#include "tests/client/impairment_relay.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/endpoint.h"
#include "tests/client/stream_client.h"

namespace testclient {
namespace {

std::vector<Fate> fates(const Impairment& impairment, uint64_t seed, int n) {
  ImpairmentPlan plan(impairment, seed);
  std::vector<Fate> out;
  for (int i = 0; i < n; ++i) out.push_back(plan.next());
  return out;
}

TEST(ImpairmentPlan, TheSameSeedGivesTheSameFates) {
  const Impairment bad{0.1, 80, 40, 0.05, 60, 0.02};
  EXPECT_EQ(fates(bad, 7, 1000), fates(bad, 7, 1000));
  EXPECT_NE(fates(bad, 7, 1000), fates(bad, 8, 1000));
}

TEST(ImpairmentPlan, FatesKeepToTheRatesAndTheDelays) {
  const Impairment bad{0.1, 80, 40, 0.05, 60, 0.02};
  int dropped = 0, duplicated = 0, reordered = 0;
  const int n = 20000;
  for (const Fate& fate : fates(bad, 42, n)) {
    if (fate.dropped) {
      ++dropped;
      continue;
    }
    EXPECT_GE(fate.delayMs, 80);
    EXPECT_LE(fate.delayMs, 80 + 40 + 60);
    if (fate.delayMs > 120) ++reordered;
    if (fate.duplicateDelayMs >= 0) {
      ++duplicated;
      EXPECT_GE(fate.duplicateDelayMs, fate.delayMs);
      EXPECT_LE(fate.duplicateDelayMs, fate.delayMs + 41);
    }
  }
  EXPECT_NEAR(dropped, n * 0.1, n * 0.01);
  EXPECT_NEAR(duplicated, n * 0.9 * 0.02, n * 0.005);
  EXPECT_NEAR(reordered, n * 0.9 * 0.05, n * 0.01);
  // A clean direction passes everything at once, once.
  for (const Fate& fate : fates(Impairment{}, 42, 100)) EXPECT_EQ(fate, Fate{});
}

// A plain UDP socket on 127.0.0.1 standing in for the server.
class FakeServer {
 public:
  FakeServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    net::Endpoint any;
    net::parseEndpoint("127.0.0.1", 0, any);
    ::bind(fd_, any.data(), static_cast<socklen_t>(any.len));
    net::Endpoint bound;
    net::localEndpoint(fd_, bound);
    port_ = bound.port();
  }
  ~FakeServer() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // Every datagram until none came for quietMs; answers each with its own bytes.
  std::vector<std::string> receiveAndAnswer(int quietMs) {
    std::vector<std::string> got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) return got;
      char buffer[2048];
      sockaddr_storage from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return got;
      got.emplace_back(buffer, static_cast<size_t>(n));
      ::sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::map<std::string, int> countOf(const std::vector<std::string>& items) {
  std::map<std::string, int> counts;
  for (const std::string& item : items) ++counts[item];
  return counts;
}

std::vector<std::string> receiveAll(int fd, int quietMs) {
  std::vector<std::string> got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) return got;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0) return got;
    got.emplace_back(buffer, static_cast<size_t>(n));
  }
}

int connectedSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  net::Endpoint to;
  net::parseEndpoint("127.0.0.1", port, to);
  ::connect(fd, to.data(), static_cast<socklen_t>(to.len));
  return fd;
}

// Both directions drop and duplicate what their plans say, datagram by
// datagram: the server gets the client's survivors, the client gets the
// survivors of the server's answers (answered in arrival order).
TEST(ImpairmentRelay, DeliversWhatItsPlanSaysBothWays) {
  const Impairment up{0.3, 0, 0, 0, 0, 0.2};
  const Impairment down{0.2, 0, 0, 0, 0, 0.1};
  const uint64_t seed = 5;
  FakeServer server;
  ImpairmentRelay relay(server.port(), seed, up, down);
  ASSERT_NE(relay.port(), 0);
  const int client = connectedSocket(relay.port());
  const int n = 200;
  std::vector<std::string> sent;
  for (int i = 0; i < n; ++i) {
    sent.push_back("datagram " + std::to_string(i));
    ASSERT_GT(::send(client, sent.back().data(), sent.back().size(), 0), 0);
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no socket buffer fills
  }
  const std::vector<std::string> atServer = server.receiveAndAnswer(300);
  const std::vector<std::string> atClient = receiveAll(client, 300);
  ::close(client);

  std::vector<std::string> expectedAtServer;
  ImpairmentPlan planUp(up, seed * 2 + 1);
  for (const std::string& d : sent) {
    const Fate fate = planUp.next();
    if (fate.dropped) continue;
    expectedAtServer.push_back(d);
    if (fate.duplicateDelayMs >= 0) expectedAtServer.push_back(d);
  }
  EXPECT_EQ(countOf(atServer), countOf(expectedAtServer));  // a second copy may come a little later
  std::vector<std::string> expectedAtClient;
  ImpairmentPlan planDown(down, seed * 2 + 2);
  for (const std::string& d : atServer) {
    const Fate fate = planDown.next();
    if (fate.dropped) continue;
    expectedAtClient.push_back(d);
    if (fate.duplicateDelayMs >= 0) expectedAtClient.push_back(d);
  }
  EXPECT_EQ(countOf(atClient), countOf(expectedAtClient));
  EXPECT_EQ(relay.toServer().received, static_cast<uint64_t>(n));
  EXPECT_EQ(relay.toServer().delivered, expectedAtServer.size());
  EXPECT_EQ(relay.toClient().delivered, expectedAtClient.size());
}

// Reordering holds some datagrams back past later ones; nothing is lost.
TEST(ImpairmentRelay, ReorderedDatagramsAreOvertakenButArrive) {
  FakeServer server;
  ImpairmentRelay relay(server.port(), 11, Impairment{0, 5, 0, 0.3, 40, 0}, Impairment{});
  const int client = connectedSocket(relay.port());
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    sent.push_back(std::to_string(i));
    ::send(client, sent.back().data(), sent.back().size(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<std::string> atServer = server.receiveAndAnswer(300);
  ::close(client);
  EXPECT_EQ(countOf(atServer), countOf(sent));
  EXPECT_NE(atServer, sent);
}

// A blackout drops everything, also what waits in the relay; afterwards
// datagrams pass again. An idle relay stops by itself.
TEST(ImpairmentRelay, ABlackoutSilencesItAndAnIdleRelayStops) {
  FakeServer server;
  ImpairmentRelay relay(server.port(), 3, Impairment{0, 50, 0, 0, 0, 0}, Impairment{}, 400);
  const int client = connectedSocket(relay.port());
  ::send(client, "held", 4, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  relay.blackout(150);
  ::send(client, "dark", 4, 0);
  EXPECT_TRUE(server.receiveAndAnswer(100).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::send(client, "light", 5, 0);
  EXPECT_EQ(server.receiveAndAnswer(150), std::vector<std::string>{"light"});
  EXPECT_EQ(relay.toServer().dropped, 2u);
  const int64_t until = steadyMs() + 3000;
  while (relay.running() && steadyMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(relay.running());
  ::close(client);
}

// Datagrams held back beyond the relay's bound are dropped, not kept. A
// burst on loopback may lose datagrams in the kernel while the relay's
// thread waits for a processor, so the client sends until the relay has
// taken well over its bound, however many that takes.
TEST(ImpairmentRelay, HoldsNoMoreThanItsBound) {
  FakeServer server;
  ImpairmentRelay relay(server.port(), 9, Impairment{0, 60000, 0, 0, 0, 0}, Impairment{});
  const int client = connectedSocket(relay.port());
  const uint64_t enough = ImpairmentRelay::kMaxHeld + 500;
  const int64_t giveUp = steadyMs() + 60000;
  while (relay.toServer().received < enough && steadyMs() < giveUp) {
    for (int i = 0; i < 100; ++i) ::send(client, "x", 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Until the relay has read what the kernel kept of them.
  for (uint64_t seen = 0; relay.toServer().received != seen;) {
    seen = relay.toServer().received;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const ImpairmentRelay::Counts counts = relay.toServer();
  ASSERT_GE(counts.received, enough);
  EXPECT_LE(counts.received - counts.dropped, ImpairmentRelay::kMaxHeld);
  EXPECT_EQ(counts.delivered, 0u);
  ::close(client);
}

}  // namespace
}  // namespace testclient
