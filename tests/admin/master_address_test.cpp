// Master entries as operators write them, and which of a resolver's answers
// the listing talks to.
#include "admin/master_address.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace {

net::Endpoint endpoint(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

TEST(MasterSetting, SplitsAtCommasWithoutBlanks) {
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {" ,\t, ,,", {}},
      {" m1 ,[::1]:5000,,m2:7", {"m1", "[::1]:5000", "m2:7"}},
      {"m 3:1", {"m3:1"}},  // a blank inside an entry goes too
      {"a\t.b . c:2 7", {"a.b.c:27"}},
      {"m,m", {"m", "m"}},  // written twice: two masters
      {"host.example:27010,", {"host.example:27010"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitMasterSetting(c.text), c.entries);
  }
}

TEST(MasterEntry, HostAndPort) {
  const struct {
    const char* entry;
    const char* host;  // nullptr: no address
    uint16_t port;
  } cases[] = {
      {"m1", "m1", 27010},
      {"m2:7", "m2", 7},
      {"[::1]:5000", "::1", 5000},
      {"10.0.0.1", "10.0.0.1", 27010},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      // Two or more colons without brackets: one IPv6 host, default port.
      {"2001:db8::1:5000", "2001:db8::1:5000", 27010},
      {"::1", "::1", 27010},
      // Nothing, a lone colon or anything but ":port" after the bracket.
      {"[::1]", "::1", 27010},
      {"[::1]:", "::1", 27010},
      {"[::1]x", "::1", 27010},
      {"[::1]5000", "::1", 27010},
      {"[", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[]:5000", nullptr, 0},
      {":5000", nullptr, 0},  // empty host
      {"", nullptr, 0},
      // Ports that name no port.
      {"m:", nullptr, 0},
      {"m:0", nullptr, 0},
      {"m:65536", nullptr, 0},
      {"m:999999", nullptr, 0},
      {"m:http", nullptr, 0},
      {"m:-1", nullptr, 0},
      {"[::1]:+5", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::optional<MasterAddress> address = splitMasterEntry(c.entry);
    ASSERT_EQ(address.has_value(), c.host != nullptr);
    if (!address) continue;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(MasterEndpoint, IPv4IsPreferredInItsMappedForm) {
  const net::Endpoint v4 = endpoint("192.0.2.1", 27010);
  const net::Endpoint v4b = endpoint("192.0.2.2", 27010);
  const net::Endpoint v6 = endpoint("2001:db8::1", 27010);
  const net::Endpoint v6b = endpoint("2001:db8::2", 27010);
  net::Endpoint unix;
  unix.addr.ss_family = AF_UNIX;
  unix.len = 16;
  const struct {
    const char* what;
    std::vector<net::Endpoint> answers;
    std::optional<net::Endpoint> picked;
  } cases[] = {
      {"IPv6 first, then IPv4", {v6, v4, v4b}, v4.mapped()},
      {"IPv6 only", {v6, v6b}, v6},
      {"IPv4 only", {v4b, v4}, v4b.mapped()},
      {"another family is passed over", {unix, v6}, v6},
      {"no answer", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<net::Endpoint> picked = pickMasterEndpoint(c.answers);
    ASSERT_EQ(picked.has_value(), c.picked.has_value());
    if (!picked) continue;
    EXPECT_EQ(picked->len, 28);
    EXPECT_TRUE(*picked == *c.picked) << picked->text();
  }
}

// The system resolver on names every machine has: the dual-stack game socket
// reports 127.0.0.1 as the mapped address chosen here.
TEST(MasterEndpoint, SystemResolverOnLoopback) {
  const std::optional<net::Endpoint> v4 = pickMasterEndpoint(resolveMasterHost("127.0.0.1", 4000));
  ASSERT_TRUE(v4);
  EXPECT_TRUE(*v4 == endpoint("127.0.0.1", 4000).mapped());
  const std::optional<net::Endpoint> v6 = pickMasterEndpoint(resolveMasterHost("::1", 4001));
  ASSERT_TRUE(v6);
  EXPECT_TRUE(*v6 == endpoint("::1", 4001));
}

}  // namespace
