// A connection of the admin panel's HTTP server over one end of a socket
// pair, with the peer address the test chooses: what the server responds
// is read back from the other end.
#pragma once

#include "admin/http_server.h"
#include "foundation/endpoint.h"
#include "tests/client/http.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A connection over a socket pair whose peer address the test chooses.
struct FakeConnection {
  explicit FakeConnection(const std::string& ip) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection.socket = fds[0];
    other = fds[1];
    EXPECT_TRUE(net::parseEndpoint(ip, 50000, connection.peer));
  }
  ~FakeConnection() {
    if (connection.socket != kNoSocket) ::close(connection.socket);
    ::close(other);
  }
  testclient::HttpReply response() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(other, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<size_t>(n));
    return testclient::parseHttpReply(out);
  }
  http::Connection connection;
  int other = -1;
};
