// Socket helpers over real loopback sockets: listening, port conflicts, quick
// restart, and peers that reset their connection.
#include "foundation/socket.h"
#include "foundation/endpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace {

uint16_t portOf(Socket s) {
  net::Endpoint e;
  EXPECT_TRUE(net::localEndpoint(s, e));
  return e.port();
}

// A connected TCP pair over 127.0.0.1: {client, accepted}.
std::pair<Socket, Socket> connectedPair(Socket listener) {
  net::Endpoint target;
  EXPECT_TRUE(net::parseEndpoint("127.0.0.1", portOf(listener), target));
  Socket client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(client, target.data(), static_cast<socklen_t>(target.len)), 0);
  PollFd fd{listener, POLLIN, 0};
  EXPECT_EQ(pollSockets(&fd, 1, 5000), 1);
  net::Endpoint peer;
  Socket accepted = net::acceptSocket(listener, peer);
  EXPECT_NE(accepted, kNoSocket);
  return {client, accepted};
}

TEST(Socket, WouldBlockAcceptsOnlyRetryCodes) {
  struct Case {
    int error;
    bool retry;
  } cases[] = {{EAGAIN, true},      {EWOULDBLOCK, true}, {EINTR, true},  {0, false},
               {ECONNRESET, false}, {EPIPE, false},      {EBADF, false}, {EINPROGRESS, false}};
  for (const Case& c : cases) EXPECT_EQ(wouldBlock(c.error), c.retry) << c.error;
}

TEST(Socket, ListenSocketsAreNonBlockingDualStack) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    Socket s = openListenSocket(type, 0);
    ASSERT_NE(s, kNoSocket);
    EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
    int v6only = 1;
    socklen_t len = sizeof v6only;
    ASSERT_EQ(::getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len), 0);
    EXPECT_EQ(v6only, 0);
    EXPECT_NE(portOf(s), 0);
    closeSocket(s);
  }
  closeSocket(kNoSocket);  // harmless
}

TEST(Socket, PortInUseLogsBindErrorAndReturnsNoSocket) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    Socket first = openListenSocket(type, 0);
    ASSERT_NE(first, kNoSocket);
    uint16_t port = portOf(first);
    testing::internal::CaptureStdout();
    Socket second = openListenSocket(type, port);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, kNoSocket);
    std::string expected = " [ERROR] bind(" + std::to_string(port) + "): error " + std::to_string(EADDRINUSE) + "\n";
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
    closeSocket(first);
  }
}

// After the server closed a connection itself (its side sits in TIME_WAIT),
// a restarted server must still bind the same TCP port.
TEST(Socket, TcpPortCanBeReopenedRightAfterActiveClose) {
  Socket listener = openListenSocket(SOCK_STREAM, 0);
  ASSERT_NE(listener, kNoSocket);
  uint16_t port = portOf(listener);
  auto [client, accepted] = connectedPair(listener);
  ASSERT_EQ(sendSocket(accepted, "x", 1), 1);
  closeSocket(accepted);  // server closes first: TIME_WAIT on the server's port
  char buf[4];
  EXPECT_EQ(::recv(client, buf, sizeof buf, 0), 1);
  EXPECT_EQ(::recv(client, buf, sizeof buf, 0), 0);
  closeSocket(client);
  closeSocket(listener);

  Socket again = openListenSocket(SOCK_STREAM, port);
  EXPECT_NE(again, kNoSocket);
  closeSocket(again);
}

// Writing to a connection the peer has reset must give an error, not SIGPIPE.
// Run in a child that keeps the default SIGPIPE action, so a signal would
// show as the child's death.
TEST(Socket, SendToResetPeerFailsWithoutSignal) {
  Socket listener = openListenSocket(SOCK_STREAM, 0);
  ASSERT_NE(listener, kNoSocket);
  auto [client, accepted] = connectedPair(listener);
  closeSocket(client);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    for (int i = 0; i < 100; ++i) {
      if (sendSocket(accepted, "data", 4) < 0)
        _exit(lastSocketError() == EPIPE || lastSocketError() == ECONNRESET ? 0 : 3);
      usleep(1000);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  closeSocket(accepted);
  closeSocket(listener);
}

TEST(Socket, StartNetworkIgnoresSigpipe) {
  ASSERT_TRUE(startNetwork());
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  EXPECT_EQ(stopNetwork(), 0);
}

TEST(Socket, PollTimesOutAndReportsReadiness) {
  Socket s = openListenSocket(SOCK_DGRAM, 0);
  ASSERT_NE(s, kNoSocket);
  PollFd fd{s, POLLIN, 0};
  EXPECT_EQ(pollSockets(&fd, 1, 10), 0);
  net::Endpoint self;
  ASSERT_TRUE(net::parseEndpoint("::1", portOf(s), self));
  ASSERT_EQ(net::sendTo(s, "a", 1, self), 1);
  EXPECT_EQ(pollSockets(&fd, 1, 5000), 1);
  EXPECT_TRUE(fd.revents & POLLIN);
  closeSocket(s);
}

}  // namespace
