// The admin panel's HTTP server without the program: the request reader on
// its own (tables of inputs), then a listening server driven pass by pass
// with the time given, against raw client sockets on loopback, and the
// access rule on connections whose peer the test chooses.
#include "admin/http_server.h"

#include "foundation/clock.h"
#include "server/websocket_codec.h"
#include "tests/admin/fake_connection.h"
#include "tests/client/http.h"
#include "tests/client/server_process.h"
#include "tests/client/socket_io.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testclient::HttpReply;
using testclient::parseHttpReply;

// --- The request reader -------------------------------------------------

TEST(HttpRequest, ReadsTheRequestLineAndHeaders) {
  const std::string input =
      "POST /api/status?x=1&y=2 HTTP/1.1 trailing words\r\n"
      "Host:  LocalHost:8080 \r\n"
      "X-Thing: first\r\n"
      "no colon here\r\n"
      " X-THING :second \r\n"
      "Content-Length: 5\r\n"
      "\r\n"
      "hello and more";
  http::Request request;
  size_t needed = 0;
  ASSERT_EQ(http::parseRequest(input, request, needed), http::Parse::Complete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/status");
  EXPECT_EQ(request.body, "hello");  // bytes after the body are ignored
  EXPECT_EQ(request.header("host"), "LocalHost:8080");
  EXPECT_EQ(request.header("x-thing"), "second");  // the last repeat wins
  EXPECT_EQ(request.header("X-Thing"), "");        // callers pass lower-case names
  EXPECT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(needed, input.find("hello") + 5);
}

// Host must be one host name or bracketed address with at most a port, and
// only one: anything else marks the request, which then gets 400.
TEST(HttpRequest, ARepeatedOrMalformedHostIsMarked) {
  const struct {
    std::string hostLines;
    bool bad;
  } cases[] = {
      {"Host: localhost\r\n", false},
      {"Host: localhost:8080\r\n", false},
      {"Host: 127.0.0.1:80\r\n", false},
      {"Host: [::1]:8080\r\n", false},
      {"Host: my-server.example_1.org\r\n", false},
      {"", false},  // none
      {"Host: localhost\r\nHost: evil.example\r\n", true},
      {"Host: localhost\r\nhost: localhost\r\n", true},
      {"Host: localhost:80@evil.example\r\n", true},
      {"Host: evil.example/localhost\r\n", true},
      {"Host: localhost:\r\n", true},
      {"Host: localhost:123456\r\n", true},
      {"Host: localhost:80:80\r\n", true},
      {"Host: [::1\r\n", true},
      {"Host: []\r\n", true},
      {"Host: [::1]x\r\n", true},
      {"Host: local host\r\n", true},
      {"Host: :80\r\n", true},
  };
  for (const auto& c : cases) {
    http::Request request;
    size_t needed = 0;
    ASSERT_EQ(http::parseRequest("GET / HTTP/1.1\r\n" + c.hostLines + "\r\n", request, needed), http::Parse::Complete);
    EXPECT_EQ(request.badHost, c.bad) << c.hostLines;
  }
}

// count lines "<line>\r\n".
std::string lines(size_t count, const std::string& line) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += line + "\r\n";
  return out;
}

// A header block of exactly size bytes: a request line and one long header.
std::string block(size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nX-Big: ";
  return start + std::string(size - start.size(), 'b');
}

// The head may hold at most kMaxHeaderBytes bytes before its blank line
// (whether or not it arrives whole) and kMaxHeaderLines lines.
TEST(HttpRequest, LimitsAndLengths) {
  const std::string head = "GET / HTTP/1.1\r\n";
  auto withLength = [&](const std::string& value) { return head + "Content-Length:" + value + "\r\n\r\n"; };
  struct Case {
    const char* name;
    std::string input;
    http::Parse result;
    size_t body;  // body length of a complete request
  };
  const Case cases[] = {
      {"no blank line yet", head + "Host: x\r\n", http::Parse::Incomplete, 0},
      {"16,384 bytes wait", std::string(http::kMaxHeaderBytes, 'a'), http::Parse::Incomplete, 0},
      {"16,385 bytes are too many", std::string(http::kMaxHeaderBytes + 1, 'a'), http::Parse::HeaderTooLarge, 0},
      {"a longer block is refused even when it arrives whole",
       head + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", http::Parse::HeaderTooLarge, 0},
      {"a block of 16,384 bytes and its blank line", block(http::kMaxHeaderBytes) + "\r\n\r\n", http::Parse::Complete,
       0},
      {"a block of 16,385 bytes and its blank line", block(http::kMaxHeaderBytes + 1) + "\r\n\r\n",
       http::Parse::HeaderTooLarge, 0},
      {"16,384 bytes and the start of the blank line wait", block(http::kMaxHeaderBytes) + "\r\n\r",
       http::Parse::Incomplete, 0},
      {"a blank line begun at 16,383 bytes waits", block(http::kMaxHeaderBytes - 1) + "\r\n", http::Parse::Incomplete,
       0},
      {"a line ended past 16,384 bytes without the blank line", block(http::kMaxHeaderBytes - 1) + "\r\nx",
       http::Parse::HeaderTooLarge, 0},
      {"40 KB of header lines", head + lines(4000, "x: 123456"), http::Parse::HeaderTooLarge, 0},
      {"100 lines", head + lines(http::kMaxHeaderLines - 1, "x: 1") + "\r\n", http::Parse::Complete, 0},
      {"101 lines", head + lines(http::kMaxHeaderLines, "x: 1") + "\r\n", http::Parse::HeaderTooLarge, 0},
      {"101 lines before the blank line came", head + lines(http::kMaxHeaderLines, "x: 1"), http::Parse::HeaderTooLarge,
       0},
      {"100 lines of bare line feeds", head + std::string(http::kMaxHeaderLines - 1, '\n'), http::Parse::Incomplete, 0},
      {"101 of them", head + std::string(http::kMaxHeaderLines, '\n'), http::Parse::HeaderTooLarge, 0},
      {"no Content-Length: an empty body", head + "\r\n", http::Parse::Complete, 0},
      {"no digits count 0", withLength(" abc"), http::Parse::Complete, 0},
      {"digits then text", withLength(" 3x") + "abc", http::Parse::Complete, 3},
      {"the largest body waits for its bytes", withLength("1048576"), http::Parse::Incomplete, 0},
      {"one byte more is refused", withLength("1048577"), http::Parse::BodyTooLarge, 0},
      {"a minus sign wraps beyond the limit", withLength("-1"), http::Parse::BodyTooLarge, 0},
      {"a huge number", withLength("99999999999999999999999"), http::Parse::BodyTooLarge, 0},
      {"a body in part", withLength("4") + "ab", http::Parse::Incomplete, 0},
  };
  for (const Case& c : cases) {
    http::Request request;
    size_t needed = 0;
    EXPECT_EQ(http::parseRequest(c.input, request, needed), c.result) << c.name;
    if (c.result == http::Parse::Complete) {
      EXPECT_EQ(request.body.size(), c.body) << c.name;
    }
  }

  http::Request request;
  size_t needed = 0;
  const std::string largest = withLength("1048576");
  ASSERT_EQ(http::parseRequest(largest, request, needed), http::Parse::Incomplete);
  EXPECT_EQ(needed, largest.size() + http::kMaxBodyBytes);
  EXPECT_EQ(http::parseRequest(largest + std::string(http::kMaxBodyBytes, 'z'), request, needed),
            http::Parse::Complete);
  EXPECT_EQ(request.body.size(), http::kMaxBodyBytes);
}

// A head that comes in pieces is searched on from where the last search
// stopped: each byte once, however small the pieces, with the same result
// as the head read whole; past the limits the search stops.
TEST(HttpRequest, AHeadInPiecesIsSearchedOnce) {
  const std::string whole = "POST /a HTTP/1.1\r\nHost: localhost\r\n" + lines(97, "X-Some: value") +
                            "Content-Length: 3\r\n\r\nabc";
  const size_t headEnd = whole.find("\r\n\r\n");
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    http::HeadScan scan;
    std::string input;
    size_t searched = 0;
    http::Parse result = http::Parse::Incomplete;
    for (size_t at = 0; at < whole.size() && result == http::Parse::Incomplete; at += piece) {
      input += whole.substr(at, piece);
      const size_t before = scan.scanned;
      result = http::scanHead(input, scan);
      ASSERT_GE(scan.scanned, before);
      searched += scan.scanned - before;
    }
    ASSERT_EQ(result, http::Parse::Complete);
    EXPECT_EQ(scan.end, headEnd);
    EXPECT_EQ(scan.lines, http::kMaxHeaderLines);
    EXPECT_EQ(searched, headEnd + 4);  // up to the blank line's last byte, each once
  }
  // A block that keeps coming without its blank line is searched no further
  // than where the blank line could still begin.
  http::HeadScan scan;
  std::string input;
  http::Parse result = http::Parse::Incomplete;
  while (result == http::Parse::Incomplete) {
    input += std::string(1000, 'a');
    result = http::scanHead(input, scan);
  }
  EXPECT_EQ(result, http::Parse::HeaderTooLarge);
  EXPECT_LE(scan.scanned, http::kMaxHeaderBytes + 4);
  EXPECT_LE(input.size(), http::kMaxHeaderBytes + 1000);
}

TEST(HttpRequest, MissingTokensAreEmpty) {
  http::Request request;
  size_t needed = 0;
  ASSERT_EQ(http::parseRequest("\r\n\r\n", request, needed), http::Parse::Complete);
  EXPECT_EQ(request.method, "");
  EXPECT_EQ(request.path, "");
  ASSERT_EQ(http::parseRequest("GET\r\n\r\n", request, needed), http::Parse::Complete);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "");
}

TEST(HttpServer, HelpersAndLifecycle) {
  EXPECT_EQ(http::errorJson("bad JSON").dump(), R"({"error":"bad JSON"})");
  EXPECT_EQ(http::trim(" \t\r\n a b \r\n"), "a b");
  EXPECT_EQ(http::trim(" \r\n"), "");

  http::Server off("panel", [](http::Connection&, const http::Request&) {});
  EXPECT_EQ(capturedLog([&] { EXPECT_FALSE(off.listen(0)); }).find("[INFO] panel off (port 0)") != std::string::npos,
            true);
  std::vector<pollfd> fds;
  off.collect(fds);
  EXPECT_TRUE(fds.empty());  // nothing to poll while off

  // A port that is taken leaves the server off for good.
  const Socket taken = openListenSocket(SOCK_STREAM, 0);
  net::Endpoint bound;
  ASSERT_TRUE(net::localEndpoint(taken, bound));
  http::Server second("panel", [](http::Connection&, const http::Request&) {});
  const std::string log = capturedLog([&] { EXPECT_FALSE(second.listen(bound.port())); });
  EXPECT_NE(log.find("[WARN] panel: port " + std::to_string(bound.port()) + " cannot be opened, the panel is off"),
            std::string::npos)
      << log;
  EXPECT_FALSE(second.listening());
  closeSocket(taken);
}

// --- A listening server, pass by pass -------------------------------------

constexpr int64_t kStartMs = 1'000'000'000'000;

class HttpServerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t port = testclient::pickFreePort(false);
    ASSERT_NE(port, 0);
    capturedLog([&] { ASSERT_TRUE(server.listen(port)); });
    port_ = port;
    // The time a newcomer waited in the listen queue is the test's word.
    server.connectedFor = [this](Socket) { return queuedMs; };
  }
  void TearDown() override {
    for (int fd : clients) ::close(fd);
  }

  int connect() {
    const int fd = testclient::connectTcp("127.0.0.1", port_, 3000);
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    return fd;
  }
  // A connection from a loopback address of its own.
  int connectFrom(const std::string& source) {
    const int fd = testclient::connectTcp("127.0.0.1", port_, 3000, source);
    EXPECT_GE(fd, 0) << source;
    clients.push_back(fd);
    return fd;
  }
  bool send(int fd, const std::string& bytes) { return testclient::sendAll(fd, {bytes.begin(), bytes.end()}, 3000); }
  // The panel's places taken at nowMs by connections that trickle their
  // requests, one address each (127.0.1.x).
  std::vector<int> fillWithTricklers(int64_t nowMs) {
    std::vector<int> held;
    for (size_t i = 1; i <= http::kMaxConnections; ++i) {
      held.push_back(connectFrom("127.0.1." + std::to_string(i)));
      EXPECT_TRUE(send(held.back(), "GET /sl"));
    }
    for (int i = 0; i < 20 && server.connections.size() < http::kMaxConnections; ++i) pass(nowMs);
    EXPECT_EQ(server.connections.size(), http::kMaxConnections);
    return held;
  }
  // The connection of the server whose peer has this port, or null.
  const http::Connection* serverSide(int fd) {
    net::Endpoint local;
    if (!net::localEndpoint(fd, local)) return nullptr;
    for (const http::Connection& c : server.connections)
      if (c.socket != kNoSocket && c.peer.port() == local.port() && c.peer.ipText() == local.ipText()) return &c;
    return nullptr;
  }
  // Passes at nowMs until the server took every connection waiting to be
  // accepted (a pass accepts for a slice of time only) and closed those it
  // does not keep.
  void settle(int64_t nowMs) {
    for (int i = 0, quiet = 0; i < 500 && quiet < 5; ++i) quiet = pass(nowMs, 5) ? 0 : quiet + 1;
  }
  bool closedByServer(int fd) {
    bool closed = false;
    take(fd, closed);
    return closed;
  }

  // One poll pass of the server at the time given; true when newcomers
  // were waiting to be accepted.
  bool pass(int64_t nowMs, int waitMs = 20) {
    std::vector<pollfd> fds;
    server.collect(fds);
    EXPECT_GE(::poll(fds.data(), fds.size(), waitMs), 0);
    server.process(fds.data(), fds.size(), nowMs);
    return !fds.empty() && (fds[0].revents & POLLIN) != 0;
  }
  // What the client can read now, without waiting; closed is set at the end.
  std::string take(int fd, bool& closed) {
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return out;
    }
  }
  // Passes until the server has closed the client's connection: everything
  // the client received.
  std::string served(int fd, int64_t nowMs = kStartMs) {
    std::string out;
    for (int i = 0; i < 400; ++i) {
      pass(nowMs);
      bool closed = false;
      out += take(fd, closed);
      if (closed) return out;
    }
    ADD_FAILURE() << "the connection stayed open";
    return out;
  }

  std::string reply = "ok";
  int64_t queuedMs = 0;  // what the kernel says a newcomer waited in the listen queue
  std::vector<http::Request> requests;
  http::Server server{"test panel", [this](http::Connection& c, const http::Request& r) {
                        requests.push_back(r);
                        server.respond(c, 200, "text/plain; charset=utf-8", reply);
                      }};
  std::vector<int> clients;
  uint16_t port_ = 0;
};

TEST_F(HttpServerLoop, ARequestInPiecesIsServedOnceAndASecondNever) {
  const int fd = connect();
  pass(kStartMs);  // accepted
  ASSERT_TRUE(send(fd, "POST /a?b HTTP/1.1\r\nHost: localhost\r\nContent-Len"));
  pass(kStartMs);
  ASSERT_TRUE(send(fd, "gth: 6\r\n\r\nhel"));
  pass(kStartMs);
  EXPECT_TRUE(requests.empty());
  // The rest of the body and a whole second request in one piece.
  ASSERT_TRUE(send(fd, "lo!GET /second HTTP/1.1\r\n\r\n"));
  const HttpReply response = parseHttpReply(served(fd));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/a");
  EXPECT_EQ(requests[0].body, "hello!");
  EXPECT_EQ(response.raw,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Cache-Control: no-store\r\nX-Frame-Options: DENY\r\nConnection: close\r\n\r\nok");
  EXPECT_TRUE(server.connections.empty());
}

TEST_F(HttpServerLoop, AStreamedBodyGoesOutAsItGrowsAndHoldsOneChunkPerReader) {
  // Two readers of one body that its producer makes over passes; a third
  // connection asks for it and never reads. No connection ever holds more
  // than one chunk of its own.
  auto body = std::make_shared<http::SharedBody>();
  http::Server streaming{"test panel", [&](http::Connection& c, const http::Request&) {
                           streaming.respondStream(c, "application/json; charset=utf-8", body);
                         }};
  port_ = testclient::pickFreePort(false);
  capturedLog([&] { ASSERT_TRUE(streaming.listen(port_)); });
  const int first = connect();
  const int second = connect();
  const int idle = connect();
  auto streamPass = [&](int64_t nowMs) {
    std::vector<pollfd> fds;
    streaming.collect(fds);
    ASSERT_GE(::poll(fds.data(), fds.size(), 20), 0);
    streaming.process(fds.data(), fds.size(), nowMs);
  };
  streamPass(kStartMs);
  for (int fd : {first, second, idle}) ASSERT_TRUE(send(fd, "GET /list HTTP/1.1\r\n\r\n"));
  streamPass(kStartMs);
  std::string expected;
  std::string got[2];
  bool closed[2] = {false, false};
  for (int piece = 0; piece < 40; ++piece) {
    const std::string text = std::string(50000, static_cast<char>('a' + piece % 26));
    body->text += text;
    expected += text;
    if (piece == 39) body->done = true;
    for (int i = 0; i < 4; ++i) {
      streamPass(kStartMs + piece);
      got[0] += take(first, closed[0]);
      got[1] += take(second, closed[1]);
    }
    for (const http::Connection& c : streaming.connections)
      EXPECT_LE(c.output.size(), http::kStreamChunkBytes + 16) << "a connection copied more than one chunk";
  }
  for (int i = 0; i < 400 && !(closed[0] && closed[1]); ++i) {
    streamPass(kStartMs + 100);
    got[0] += take(first, closed[0]);
    got[1] += take(second, closed[1]);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(closed[i]) << i;
    const HttpReply reply = parseHttpReply(got[i]);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    EXPECT_EQ(reply.header("content-length"), "");
    EXPECT_EQ(reply.body.size(), expected.size()) << i;
    EXPECT_TRUE(reply.body == expected) << i;
  }
}

// A server that answers every request with one shared body, and readers of
// it on loopback: fast ones, each on a thread of its own, take everything
// as it comes (so a socket never fills while the server writes), slow ones
// take a share after each pass. What the server has written so far is at
// least what the readers took, what waits in their sockets and what the
// server's sockets have not sent yet (counted in the order the bytes move,
// so none is counted twice).
class StreamReaders : public HttpServerLoop {
 protected:
  struct Reader {
    int fd = -1;
    bool fast = false;
    std::string got;
    std::atomic<size_t> taken{0};  // bytes in got; written by a fast reader's thread
    std::atomic<bool> closed{false};
    std::thread thread;
  };

  void SetUp() override {
    port_ = testclient::pickFreePort(false);
    ASSERT_NE(port_, 0);
    capturedLog([&] { ASSERT_TRUE(streaming.listen(port_)); });
  }
  void TearDown() override {
    for (auto& reader : readers)
      if (reader->thread.joinable()) reader->thread.join();
    HttpServerLoop::TearDown();
  }
  // Readers connected, their requests taken, the fast ones reading.
  void ask(size_t fast, size_t slow) {
    for (size_t i = 0; i < fast + slow; ++i) {
      readers.push_back(std::make_unique<Reader>());
      readers.back()->fd = connect();
      readers.back()->fast = i < fast;
    }
    streamPass();
    for (auto& reader : readers) ASSERT_TRUE(send(reader->fd, "GET /list HTTP/1.1\r\n\r\n"));
    streamPass();
    for (auto& reader : readers) {
      if (!reader->fast) continue;
      // Blocking, but a reader the server forgot ends the test, not the run.
      ::fcntl(reader->fd, F_SETFL, ::fcntl(reader->fd, F_GETFL) & ~O_NONBLOCK);
      timeval timeout{20, 0};
      ::setsockopt(reader->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      reader->thread = std::thread([r = reader.get()] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::recv(r->fd, buffer, sizeof buffer, 0)) > 0) {
          r->got.append(buffer, static_cast<size_t>(n));
          r->taken.fetch_add(static_cast<size_t>(n));
        }
        r->closed = n == 0;
      });
    }
  }
  void streamPass() {
    std::vector<pollfd> fds;
    streaming.collect(fds);
    ASSERT_GE(::poll(fds.data(), fds.size(), 20), 0);
    streaming.process(fds.data(), fds.size(), kStartMs);
    ++passes;
  }
  // The slow readers take what has come, at most `most` bytes each.
  void readSlow(size_t most) {
    char buffer[65536];
    for (auto& r : readers) {
      for (size_t left = most; !r->fast && !r->closed && left > 0;) {
        const ssize_t n = ::recv(r->fd, buffer, std::min(sizeof buffer, left), MSG_DONTWAIT);
        if (n <= 0) {
          r->closed = n == 0;
          break;
        }
        r->got.append(buffer, static_cast<size_t>(n));
        r->taken += static_cast<size_t>(n);
        left -= static_cast<size_t>(n);
      }
    }
  }
  bool allClosed() const {
    return std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->closed.load(); });
  }
  // Bytes the server has written to every reader together, at least.
  size_t written() const {
    size_t total = 0;
    for (const auto& r : readers) total += r->taken;
    for (const auto& r : readers) {
      int waiting = 0;
      ::ioctl(r->fd, FIONREAD, &waiting);
      total += static_cast<size_t>(std::max(waiting, 0));
    }
    for (const http::Connection& c : streaming.connections) {
      int unsent = 0;
      if (c.socket != kNoSocket) ::ioctl(c.socket, SIOCOUTQNSD, &unsent);
      total += static_cast<size_t>(std::max(unsent, 0));
    }
    return total;
  }
  // Every reader closed with the whole body, byte for byte.
  void expectWhole(const std::string& expected) {
    for (auto& r : readers) {
      if (r->thread.joinable()) r->thread.join();
      ASSERT_TRUE(r->closed) << r->fd;
      const HttpReply reply = parseHttpReply(r->got);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
      EXPECT_EQ(reply.body.size(), expected.size());
      EXPECT_TRUE(reply.body == expected);
    }
  }

  std::shared_ptr<http::SharedBody> body = std::make_shared<http::SharedBody>();
  http::Server streaming{"test panel", [this](http::Connection& c, const http::Request&) {
                           streaming.respondStream(c, "application/json; charset=utf-8", body);
                         }};
  std::vector<std::unique_ptr<Reader>> readers;
  size_t passes = 0;
};

TEST_F(StreamReaders, ABodyMadeOverPassesGoesOutInPiecesOfAPassBudgetWholeToEveryReader) {
  // Three fast readers and one that takes 256 KiB a pass, of an 8 MB body
  // that its producer makes faster than one pass's bytes: no run of passes
  // writes more than their budgets over every reader together, and each
  // reader gets the body whole, byte for byte.
  ask(3, 1);
  const size_t startPasses = passes - 1;  // the pass that took the requests wrote their heads
  std::string expected;
  for (int piece = 0; piece < 16; ++piece) {
    const std::string text(500000, static_cast<char>('a' + piece));
    body->text += text;
    expected += text;
    body->done = piece == 15;
    streamPass();
    readSlow(262144);
    ASSERT_LE(written(), (passes - startPasses) * http::kMaxWriteBytesPerPass) << "after piece " << piece;
  }
  for (int i = 0; i < 2000 && !allClosed(); ++i) {
    streamPass();
    readSlow(262144);
    ASSERT_LE(written(), (passes - startPasses) * http::kMaxWriteBytesPerPass) << "after pass " << passes;
  }
  expectWhole(expected);
}

TEST_F(StreamReaders, ReadersOfOneWholeBodyTakeTurns) {
  // Two fast readers of a body whole from the start, each taking everything
  // before the next pass (as readers do while a pass of the game loop runs):
  // when the server is done with one of them, it has written most of the
  // body to the other.
  const std::string expected(8 << 20, 'x');
  body->text = expected;
  body->done = true;
  ask(2, 0);
  size_t writtenAtFirstEnd = 0;
  for (int i = 0; i < 2000 && streaming.connections.size() == 2; ++i) {
    streamPass();
    writtenAtFirstEnd = written();
    // Readers that keep up: both have taken everything before the next pass.
    for (int wait = 0; wait < 2000 && written() > readers[0]->taken + readers[1]->taken; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 2000 && !allClosed(); ++i) streamPass();
  expectWhole(expected);
  // Both were sent the same response: the one done holds it whole.
  const size_t response = readers[0]->got.size();
  ASSERT_GE(writtenAtFirstEnd, response);
  EXPECT_GE(writtenAtFirstEnd - response, expected.size() / 2);
}

TEST_F(HttpServerLoop, OversizedHeadersAndBodiesAreRefusedWithoutTheHandler) {
  const int waiting = connect();
  const int header = connect();
  const int body = connect();
  pass(kStartMs);
  ASSERT_TRUE(send(waiting, std::string(http::kMaxHeaderBytes, 'a')));
  ASSERT_TRUE(send(header, std::string(http::kMaxHeaderBytes + 1, 'a')));
  ASSERT_TRUE(send(body, "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"));
  const HttpReply tooLong = parseHttpReply(served(header));
  EXPECT_EQ(tooLong.status, 431);
  EXPECT_EQ(tooLong.reason, "Request Header Fields Too Large");
  EXPECT_EQ(tooLong.body, "header too large");
  const HttpReply tooLarge = parseHttpReply(served(body));
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.reason, "Payload Too Large");
  EXPECT_EQ(tooLarge.body, "body too large");
  bool closed = false;
  EXPECT_EQ(take(waiting, closed), "");
  EXPECT_FALSE(closed);  // 16,384 bytes still wait for their blank line
  EXPECT_TRUE(requests.empty());
}

// A head the admit check refuses is answered at once, before any byte of
// its body is taken; the handler never sees it, and its place is free at
// once. Its socket lingers: what the client still sends is dropped, the
// response ends with the server's end of file (no reset), and the socket
// closes when the client closes, or kLingerMs after the response.
TEST_F(HttpServerLoop, ARefusedHeadIsAnsweredWithoutItsBody) {
  server.admit = [this](http::Connection& c, const http::Request& r) {
    if (!r.header("authorization").empty()) return true;
    server.respond(c, 401, "text/plain; charset=utf-8", "no");
    return false;
  };
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
  const int sending = connect();
  const int silent = connect();
  pass(kStartMs);
  ASSERT_EQ(server.connections.size(), 2u);
  ASSERT_TRUE(send(sending, head + std::string(100, 'b')));
  ASSERT_TRUE(send(silent, head));
  pass(kStartMs);
  EXPECT_TRUE(server.connections.empty());
  EXPECT_EQ(server.lingering(), 2u);
  bool closed = false;
  EXPECT_EQ(parseHttpReply(take(sending, closed)).status, 401);
  EXPECT_TRUE(closed);  // the server's end of file after the response

  // The client goes on sending its body: dropped, never a reset.
  const std::string piece(32768, 'b');
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(::send(sending, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size())) << i;
    pass(kStartMs + 10);
  }
  ::shutdown(sending, SHUT_WR);
  pass(kStartMs + 20);
  EXPECT_EQ(server.lingering(), 1u);
  char byte = 0;
  EXPECT_EQ(::recv(sending, &byte, 1, MSG_DONTWAIT), 0) << std::strerror(errno);
  EXPECT_TRUE(requests.empty());

  // One that neither sends nor closes goes at the end of its linger.
  EXPECT_EQ(parseHttpReply(take(silent, closed)).status, 401);
  pass(kStartMs + http::kLingerMs - 1);
  EXPECT_EQ(server.lingering(), 1u);
  pass(kStartMs + http::kLingerMs);
  EXPECT_EQ(server.lingering(), 0u);
  EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), 0) << std::strerror(errno);

  // With the check passed, the body is read and the handler runs.
  const int admitted = connect();
  pass(kStartMs);
  ASSERT_TRUE(send(admitted, "POST /x HTTP/1.1\r\nAuthorization: x\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(parseHttpReply(served(admitted)).status, 200);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].admitted);
  EXPECT_EQ(requests[0].body, "ok");
}

// Lingering sockets hold no place and count for no limit, and at most
// kMaxLingering linger: past them the oldest is closed.
TEST_F(HttpServerLoop, LingeringSocketsHoldNoPlace) {
  std::vector<int> refused;
  for (size_t i = 0; i < http::kMaxLingering + 8; ++i) {
    refused.push_back(connect());
    ASSERT_TRUE(send(refused.back(), "POST /x HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n"));
  }
  settle(kStartMs);
  EXPECT_TRUE(server.connections.empty());
  EXPECT_EQ(server.lingering(), http::kMaxLingering);
  for (int fd : refused) {
    bool closed = false;
    EXPECT_EQ(parseHttpReply(take(fd, closed)).status, 413);
  }
  // The first ones were closed to let the last ones linger.
  char byte = 0;
  EXPECT_EQ(::send(refused.front(), &byte, 1, MSG_NOSIGNAL), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(::send(refused.front(), &byte, 1, MSG_NOSIGNAL), -1);  // reset by the closed socket
}

// A body goes into one buffer of its announced size, taken once: however
// many pieces it comes in, what was read is never moved.
TEST_F(HttpServerLoop, ABodyGoesIntoOneBufferOfItsSize) {
  const int fd = connect();
  pass(kStartMs);
  constexpr size_t kBody = 500000;
  ASSERT_TRUE(send(fd, "POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"));
  pass(kStartMs);
  std::string expected;
  const char* buffer = nullptr;
  for (int piece = 0; piece < 10; ++piece) {
    const std::string text(kBody / 10, static_cast<char>('a' + piece));
    expected += text;
    ASSERT_TRUE(send(fd, text));
    for (int i = 0; i < 5 && requests.empty() && serverSide(fd) != nullptr &&
                    serverSide(fd)->request.body.size() < expected.size();
         ++i)
      pass(kStartMs);
    if (piece == 9) break;
    const http::Connection* connection = serverSide(fd);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->request.body.size(), expected.size());
    EXPECT_GE(connection->request.body.capacity(), kBody);
    if (buffer == nullptr) buffer = connection->request.body.data();
    EXPECT_EQ(connection->request.body.data(), buffer) << "the body was moved at piece " << piece;
  }
  EXPECT_EQ(parseHttpReply(served(fd)).status, 200);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body == expected);
}

// One pass receives at most kMaxNewcomerBytesPerPass from the newcomers it
// accepts and kMaxReadBytesPerPass from every connection together; the
// rest waits in the sockets, and every request is answered in the end.
TEST_F(HttpServerLoop, APassReceivesAtMostItsBudgets) {
  const std::string request = "GET / HTTP/1.1\r\nX-Pad: " + std::string(12000, 'p') + "\r\n\r\n";
  std::vector<int> newcomers;
  for (int i = 0; i < 20; ++i) {
    newcomers.push_back(connect());
    ASSERT_TRUE(send(newcomers.back(), request));
  }
  pass(kStartMs);
  EXPECT_GE(requests.size(), 1u);
  EXPECT_LE(requests.size(), http::kMaxNewcomerBytesPerPass / request.size());
  EXPECT_LE(server.connections.size(), http::kMaxNewcomerBytesPerPass / request.size() + 1);
  for (int i = 0; i < 50 && requests.size() < newcomers.size(); ++i) pass(kStartMs);
  EXPECT_EQ(requests.size(), newcomers.size());
  for (int fd : newcomers) EXPECT_EQ(parseHttpReply(served(fd)).status, 200);

  // Eight placed connections whose bodies come at once: one pass takes at
  // most its budget of them.
  requests.clear();
  constexpr size_t kBody = 49152;
  std::vector<int> posting;
  for (int i = 0; i < 8; ++i) {
    posting.push_back(connect());
    ASSERT_TRUE(send(posting.back(), "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"));
  }
  settle(kStartMs);
  ASSERT_EQ(server.connections.size(), posting.size());
  for (int fd : posting) ASSERT_TRUE(send(fd, std::string(kBody, 'q')));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every byte in the server's sockets
  pass(kStartMs);
  size_t taken = requests.size() * kBody;
  for (const http::Connection& c : server.connections) taken += c.request.body.size();
  EXPECT_LE(taken, http::kMaxReadBytesPerPass);
  EXPECT_GE(taken, http::kMaxReadBytesPerPass - kBody);
  for (int i = 0; i < 50 && requests.size() < posting.size(); ++i) pass(kStartMs);
  EXPECT_EQ(requests.size(), posting.size());
}

// The idle rule counts what the client takes: a reader of a large response
// that takes some of it now and then stays, though the server's socket has
// no room for more (nothing is sent) for longer than the idle time; one
// that stops reading is closed 10 s after it took its last bytes. As across
// a network, the client's segments and buffer are small (what it takes
// reaches the server at once), and the server's socket is full: it becomes
// writable only once a third of it is free, far more than the reader takes.
TEST_F(HttpServerLoop, AClientThatTakesWhatIsSentIsNotIdle) {
  reply = std::string(4 << 20, 'x');
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  clients.push_back(fd);
  const int segment = 1400;
  const int receiveBuffer = 16384;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  pass(kStartMs);
  ASSERT_NE(serverSide(fd), nullptr);
  const Socket serverSocket = serverSide(fd)->socket;
  const int sendBuffer = 262144;  // the kernel doubles it (within net.core.wmem_max)
  ::setsockopt(serverSocket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  auto queued = [&] {
    int bytes = 0;
    ::ioctl(serverSocket, SIOCOUTQ, &bytes);
    return bytes;
  };
  ASSERT_TRUE(send(fd, "GET /big HTTP/1.1\r\n\r\n"));
  // The server writes until the sockets are full.
  size_t left = SIZE_MAX;
  for (int still = 0, i = 0; still < 20 && i < 5000; ++i) {
    pass(kStartMs, 1);
    ASSERT_NE(serverSide(fd), nullptr);
    const size_t now = serverSide(fd)->output.size();
    still = now == left ? still + 1 : 0;
    left = now;
  }
  char buffer[65536];
  int64_t at = kStartMs;
  for (int step = 1; step <= 3; ++step) {
    at += 6000;
    // The client takes what has come (its buffer is small), and the server's
    // queue shrinks by as much.
    const int before = queued();
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0) << step;
    for (int wait = 0; wait < 200 && queued() == before; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_LT(queued(), before) << step;
    pass(at, 1);
    ASSERT_NE(serverSide(fd), nullptr) << "closed as idle after " << (at - kStartMs) << " ms";
    EXPECT_EQ(serverSide(fd)->output.size(), left) << "the server could send: its socket was writable";
  }
  pass(at + http::kIdleTimeoutMs, 1);
  EXPECT_NE(serverSide(fd), nullptr);
  pass(at + http::kIdleTimeoutMs + 1, 1);
  EXPECT_EQ(serverSide(fd), nullptr);
}

TEST_F(HttpServerLoop, ASilentConnectionClosesTenSecondsAfterItsLastActivity) {
  const int silent = connect();
  const int talking = connect();
  pass(kStartMs);
  pass(kStartMs + 5000);
  ASSERT_TRUE(send(talking, "GET / HTTP/1.1\r\n"));  // activity, not yet a request
  pass(kStartMs + 6000);
  pass(kStartMs + http::kIdleTimeoutMs);
  bool closed = false;
  take(silent, closed);
  EXPECT_FALSE(closed);
  pass(kStartMs + http::kIdleTimeoutMs + 1);
  EXPECT_EQ(take(silent, closed), "");  // closed without a response
  EXPECT_TRUE(closed);
  closed = false;
  take(talking, closed);
  EXPECT_FALSE(closed);
  pass(kStartMs + 6000 + http::kIdleTimeoutMs + 1);
  take(talking, closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(requests.empty());
}

// Sixty-four connections of one address (127.0.0.1, a proxy on this machine,
// is not capped) take every place; the next of it waits beside them for its
// grace, as any newcomer may, and is closed at its end: no address holds
// more than its own, so it can make no room.
TEST_F(HttpServerLoop, TheSixtyFifthConnectionOfOneAddressIsClosedAtTheEndOfItsGrace) {
  std::vector<int> open;
  for (size_t i = 0; i < http::kMaxConnections; ++i) open.push_back(connect());
  settle(kStartMs);
  ASSERT_EQ(server.connections.size(), http::kMaxConnections);
  const int extra = connect();
  settle(kStartMs);
  settle(kStartMs + http::kRoomGraceMs - 1);
  EXPECT_FALSE(closedByServer(extra));
  settle(kStartMs + http::kRoomGraceMs);
  bool closed = false;
  EXPECT_EQ(take(extra, closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.connections.size(), http::kMaxConnections);
  ASSERT_TRUE(send(open.front(), "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(parseHttpReply(served(open.front(), kStartMs + http::kRoomGraceMs)).status, 200);
}

// A full panel makes room for a newcomer from an address holding fewer
// connections: the oldest connection still reading its request, of the
// address that holds the most, is closed; one being answered never is.
TEST_F(HttpServerLoop, AFullPanelMakesRoomFromTheAddressHoldingTheMost) {
  auto from = [&](const std::string& source) {
    const int fd = testclient::connectTcp("127.0.0.1", port_, 3000, source);
    EXPECT_GE(fd, 0) << source;
    clients.push_back(fd);
    return fd;
  };
  // Eight addresses with eight connections each take every place. The
  // first then asks for more than the socket takes and does not read it.
  std::vector<std::vector<int>> held(8);
  for (size_t a = 0; a < held.size(); ++a)
    for (size_t i = 0; i < http::kMaxConnectionsPerAddress; ++i)
      held[a].push_back(from("127.0.0." + std::to_string(a + 2)));
  reply = std::string(8 << 20, 'x');
  for (size_t a = 0; a < held.size(); ++a)
    for (size_t i = a == 0 ? 1 : 0; i < held[a].size(); ++i) ASSERT_TRUE(send(held[a][i], "GET /sl"));
  settle(kStartMs);  // accepted
  ASSERT_TRUE(send(held[0][0], "GET /big HTTP/1.1\r\n\r\n"));
  pass(kStartMs + 10);  // read: the first is being answered
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(server.connections.size(), http::kMaxConnections);
  reply = "ok";

  // A newcomer from an address holding none, its request not whole at the
  // accept: the second of 127.0.0.2 goes.
  const int newcomer = from("127.0.0.10");
  ASSERT_TRUE(send(newcomer, "GET /op HTTP/1.1\r\n"));
  std::string log = capturedLog([&] {
    settle(kStartMs + 500);
    ASSERT_TRUE(send(newcomer, "\r\n"));
    EXPECT_EQ(parseHttpReply(served(newcomer, kStartMs + 500)).body, "ok");
  });
  EXPECT_NE(log.find("[WARN] test panel: 64 connections open: 127.0.0.2:"), std::string::npos) << log;
  EXPECT_NE(log.find("whose request was not whole after 500 ms, closed to make room"), std::string::npos) << log;
  bool closed = false;
  EXPECT_EQ(take(held[0][1], closed), "");
  EXPECT_TRUE(closed);
  const auto sending = std::count_if(server.connections.begin(), server.connections.end(),
                                     [](const http::Connection& c) { return !c.output.empty(); });
  EXPECT_EQ(sending, 1);  // the first of 127.0.0.2 is still being answered

  // Full again; 127.0.0.2 holds seven now: its newcomer takes the place of
  // the oldest of 127.0.0.3, which holds eight.
  from("127.0.0.10");
  pass(kStartMs + 550);
  ASSERT_EQ(server.connections.size(), http::kMaxConnections);
  const int again = from("127.0.0.2");
  pass(kStartMs + 600);
  closed = false;
  take(again, closed);
  EXPECT_FALSE(closed);
  take(held[1][0], closed);
  EXPECT_TRUE(closed);
  closed = false;
  take(held[1][1], closed);
  EXPECT_FALSE(closed);
  EXPECT_EQ(server.connections.size(), http::kMaxConnections);
}

// The panel is full of connections that trickle their requests, one
// address each, and a crowd of more comes. A newcomer that sends its whole
// request a while after connecting, as a remote operator does, waits beside
// the places and is answered, whenever within the grace its request comes
// and however many tricklers came meanwhile: they wait beside it for their
// own grace, or in the listen queue once the waiting room is taken, and none
// is closed while every place is within its grace. A request whole at the
// accept is answered at once and makes no room; once the grace is over, a
// newcomer takes the place of the oldest trickler, and a silent waiting one
// does so at the end of its own.
TEST_F(HttpServerLoop, ANewcomerWaitsForItsRequestWhileEveryPlaceIsWithinItsGrace) {
  const std::vector<int> held = fillWithTricklers(kStartMs);
  const std::string whole = "GET /op HTTP/1.1\r\nHost: localhost\r\n\r\n";
  auto crowd = [&](int count, int64_t nowMs) {
    static int next = 0;
    std::vector<int> came;
    for (int i = 0; i < count; ++i, ++next) {
      came.push_back(connectFrom("127.0.2." + std::to_string(1 + next % 250)));
      EXPECT_TRUE(send(came.back(), "GET /sl"));
    }
    settle(nowMs);
    return came;
  };
  struct Operator {
    int64_t connectAtMs;  // after kStartMs
    int64_t sendAtMs;
    int crowdBetween;  // tricklers that come while it waits
  } operators[] = {{100, 200, 100}, {210, 300, 0}, {310, 490, 200}, {491, 499, 64}};
  int source = 1;
  for (const Operator& o : operators) {
    SCOPED_TRACE(o.connectAtMs);
    const int fd = connectFrom("127.0.3." + std::to_string(source++));
    settle(kStartMs + o.connectAtMs);
    ASSERT_NE(serverSide(fd), nullptr);
    EXPECT_FALSE(serverSide(fd)->placed);
    const std::vector<int> between = crowd(o.crowdBetween, kStartMs + (o.connectAtMs + o.sendAtMs) / 2);
    EXPECT_LE(server.connections.size(), http::kMaxConnections + http::kMaxWaitingConnections);
    ASSERT_TRUE(send(fd, whole));
    EXPECT_EQ(parseHttpReply(served(fd, kStartMs + o.sendAtMs)).status, 200);
    // The crowd between was kept waiting, not closed; it leaves now.
    for (int fdCrowd : between) {
      EXPECT_FALSE(closedByServer(fdCrowd));
      ::shutdown(fdCrowd, SHUT_RDWR);
    }
    settle(kStartMs + o.sendAtMs);
    settle(kStartMs + o.sendAtMs);
    EXPECT_EQ(server.connections.size(), http::kMaxConnections);
  }
  for (int fd : held) EXPECT_FALSE(closedByServer(fd));

  // Whole at the accept: answered, no room made.
  const int wholeAtOnce = connectFrom("127.0.3.100");
  ASSERT_TRUE(send(wholeAtOnce, whole));
  std::string log = capturedLog([&] { EXPECT_EQ(parseHttpReply(served(wholeAtOnce, kStartMs + 499)).status, 200); });
  EXPECT_EQ(log.find("closed to make room"), std::string::npos) << log;
  for (int fd : held) EXPECT_FALSE(closedByServer(fd));

  // The grace of the places is over: a trickler takes the oldest's place,
  // and a silent newcomer waits until its own grace ends, then takes one.
  const int silent = connectFrom("127.0.3.101");
  settle(kStartMs + http::kRoomGraceMs - 1);
  ASSERT_NE(serverSide(silent), nullptr);
  EXPECT_FALSE(serverSide(silent)->placed);
  EXPECT_EQ(server.nextGraceEndMs(kStartMs + http::kRoomGraceMs - 1), kStartMs + http::kRoomGraceMs);
  log = capturedLog([&] {
    const std::vector<int> late = crowd(1, kStartMs + http::kRoomGraceMs);
    EXPECT_FALSE(closedByServer(late[0]));
    EXPECT_TRUE(closedByServer(held[0]));
    settle(kStartMs + 2 * http::kRoomGraceMs - 2);
    ASSERT_NE(serverSide(silent), nullptr);
    EXPECT_FALSE(serverSide(silent)->placed);
    settle(kStartMs + 2 * http::kRoomGraceMs - 1);
  });
  ASSERT_NE(serverSide(silent), nullptr);
  EXPECT_TRUE(serverSide(silent)->placed);
  EXPECT_TRUE(closedByServer(held[1]));
  EXPECT_NE(log.find("whose request was not whole after 500 ms, closed to make room"), std::string::npos) << log;
  EXPECT_EQ(server.connections.size(), http::kMaxConnections);
}

// As many newcomers as may wait beside a full panel do; the next is not
// accepted (the listener asks for nothing) and waits in the listen queue
// until one of them leaves.
TEST_F(HttpServerLoop, NewcomersBeyondTheWaitingOnesStayInTheListenQueue) {
  fillWithTricklers(kStartMs);
  std::vector<int> waiting;
  for (size_t i = 1; i <= http::kMaxWaitingConnections; ++i)
    waiting.push_back(connectFrom("127.0.4." + std::to_string(i)));
  settle(kStartMs + 100);
  ASSERT_EQ(server.connections.size(), http::kMaxConnections + http::kMaxWaitingConnections);
  const int queued = connectFrom("127.0.5.1");
  settle(kStartMs + 100);
  EXPECT_EQ(server.connections.size(), http::kMaxConnections + http::kMaxWaitingConnections);
  std::vector<pollfd> fds;
  server.collect(fds);
  EXPECT_EQ(fds[0].events, 0);
  EXPECT_EQ(serverSide(queued), nullptr);

  ::shutdown(waiting[3], SHUT_WR);
  settle(kStartMs + 110);
  ASSERT_NE(serverSide(queued), nullptr);
  EXPECT_FALSE(serverSide(queued)->placed);
  ASSERT_TRUE(send(queued, "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(parseHttpReply(served(queued, kStartMs + 120)).status, 200);

  // Full again; once the grace of the places ends, a newcomer has room
  // (one of them may go for it) and the listener is read again.
  connectFrom("127.0.5.2");
  settle(kStartMs + 130);
  fds.clear();
  server.collect(fds);
  EXPECT_EQ(fds[0].events, 0);
  EXPECT_EQ(server.nextGraceEndMs(kStartMs + 130), kStartMs + http::kRoomGraceMs);
  const int late = connectFrom("127.0.5.3");
  ASSERT_TRUE(send(late, "GET /late"));
  settle(kStartMs + http::kRoomGraceMs);
  ASSERT_NE(serverSide(late), nullptr);
  EXPECT_TRUE(serverSide(late)->placed);
}

// A browser's three connections at once, taken while its every place and
// every waiting place hold a crowd's tricklers of one address each, the
// places past their grace: the first makes room among the places, the
// other two (whose address then holds more than any trickler's) each push
// out the oldest waiting trickler, and all three are answered.
TEST_F(HttpServerLoop, ABrowsersConnectionsAtOnceWaitBesideAFullWaitingRoom) {
  const std::vector<int> held = fillWithTricklers(kStartMs);
  std::vector<int> waiting;
  for (size_t i = 1; i <= http::kMaxWaitingConnections; ++i) {
    waiting.push_back(connectFrom("127.0.2." + std::to_string(i)));
    ASSERT_TRUE(send(waiting.back(), "GET /w"));
    settle(kStartMs + 300 + static_cast<int64_t>(i));
  }
  ASSERT_EQ(server.connections.size(), http::kMaxConnections + http::kMaxWaitingConnections);
  std::vector<int> browser;
  for (int i = 0; i < 3; ++i) browser.push_back(connectFrom("127.0.9.1"));
  const std::string log = capturedLog([&] { settle(kStartMs + http::kRoomGraceMs + 10); });
  for (int fd : browser) ASSERT_NE(serverSide(fd), nullptr) << log;
  for (int fd : browser) ASSERT_TRUE(send(fd, "GET /op HTTP/1.1\r\n\r\n"));
  for (int fd : browser) EXPECT_EQ(parseHttpReply(served(fd, kStartMs + http::kRoomGraceMs + 20)).status, 200);
  EXPECT_TRUE(closedByServer(held[0]));
  EXPECT_FALSE(closedByServer(held[1]));
  EXPECT_TRUE(closedByServer(waiting[0]));
  EXPECT_TRUE(closedByServer(waiting[1]));
  EXPECT_FALSE(closedByServer(waiting[2]));
  EXPECT_NE(log.find("connections wait: 127.0.2.1:"), std::string::npos) << log;
}

// A newcomer beside a panel whose places trickling connections took at
// kStartMs, one address each: its request is answered when it comes whole
// within its grace, in one piece or many, whatever its address holds (the
// others of its address are kept too), and the time it waited in the listen
// queue counts against that grace.
struct Piece {
  int64_t atMs;  // after kStartMs
  const char* bytes;
};
struct AdmissionCase {
  const char* name;
  int64_t queuedMs;           // what the kernel says the newcomer waited in the listen queue
  int others;                 // connections its address holds already, reading their requests
  int64_t acceptAtMs;         // after kStartMs
  std::vector<Piece> pieces;  // those up to the accept sent before it, the rest at their times
  bool answered;              // else closed unanswered
  bool roomMade;              // the oldest trickler was closed for it
};

class AdmissionRule : public HttpServerLoop, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(AdmissionRule, ANewcomer) {
  const AdmissionCase& c = GetParam();
  const std::vector<int> held = fillWithTricklers(kStartMs);
  const std::string source = "127.0.9.1";
  std::vector<int> others;
  for (int i = 0; i < c.others; ++i) {
    others.push_back(connectFrom(source));
    ASSERT_TRUE(send(others.back(), "GET /slow"));
  }
  settle(kStartMs + c.acceptAtMs);
  queuedMs = c.queuedMs;
  const int fd = connectFrom(source);
  size_t next = 0;
  for (; next < c.pieces.size() && c.pieces[next].atMs <= c.acceptAtMs; ++next)
    ASSERT_TRUE(send(fd, c.pieces[next].bytes));
  const std::string log = capturedLog([&] {
    settle(kStartMs + c.acceptAtMs);
    queuedMs = 0;
    for (; next < c.pieces.size() && !closedByServer(fd); ++next) {
      settle(kStartMs + c.pieces[next].atMs - 1);
      if (closedByServer(fd)) break;
      ASSERT_TRUE(send(fd, c.pieces[next].bytes));
      settle(kStartMs + c.pieces[next].atMs);
    }
    if (c.answered) {
      EXPECT_EQ(parseHttpReply(served(fd, kStartMs + c.pieces.back().atMs)).status, 200);
    } else {
      bool closed = false;
      EXPECT_EQ(take(fd, closed), "");
      EXPECT_TRUE(closed);
    }
  });
  EXPECT_EQ(requests.size(), c.answered ? 1u : 0u);
  EXPECT_EQ(log.find("closed to make room") != std::string::npos, c.roomMade) << log;
  EXPECT_EQ(closedByServer(held[0]), c.roomMade);
  EXPECT_FALSE(closedByServer(held[1]));
  for (int other : others) EXPECT_FALSE(closedByServer(other));
}

INSTANTIATE_TEST_SUITE_P(
    HttpServerLoop, AdmissionRule,
    ::testing::Values(
        AdmissionCase{"WholeAtTheAccept", 0, 0, 100, {{100, "GET /op HTTP/1.1\r\n\r\n"}}, true, false},
        AdmissionCase{"WholeBesideThreeOfItsAddress", 0, 3, 100, {{100, "GET /op HTTP/1.1\r\n\r\n"}}, true, false},
        AdmissionCase{
            "InPiecesBesideSevenOfItsAddress", 0, 7, 100, {{100, "GET /op HT"}, {300, "TP/1.1\r\n\r\n"}}, true, false},
        AdmissionCase{"AByteAtATimeWithinItsGrace",
                      0,
                      0,
                      100,
                      {{100, "G"}, {150, "ET /op"}, {200, " HTTP/1.1\r"}, {300, "\n\r"}, {450, "\n"}},
                      true,
                      false},
        AdmissionCase{"APostWhoseBodyFollowsItsHead",
                      0,
                      0,
                      100,
                      {{100, "POST /op HTTP/1.1\r\nContent-Length: 2\r\n\r\n"}, {120, "{}"}},
                      true,
                      false},
        AdmissionCase{"PastItsGraceItTakesTheOldestsPlace",
                      0,
                      0,
                      100,
                      {{100, "GET /op HTTP/1.1\r\n"}, {700, "\r\n"}},
                      true,
                      true},
        AdmissionCase{"PastThePlacesGraceItMakesRoomAtOnce",
                      0,
                      0,
                      600,
                      {{600, "GET /op"}, {650, " HTTP/1.1\r\n\r\n"}},
                      true,
                      true},
        AdmissionCase{"WholeAfterItsGraceInTheQueue", 600, 0, 100, {{100, "GET /op HTTP/1.1\r\n\r\n"}}, true, false},
        AdmissionCase{"NotWholeAfterItsGraceInTheQueue", 600, 0, 100, {{100, "GET /op HTTP/1.1\r\n"}}, false, false},
        AdmissionCase{"TheRestOfItsGraceCountedFromItsConnect",
                      300,
                      0,
                      100,
                      {{100, "GET /op HTTP/1.1\r\n"}, {250, "\r\n"}},
                      true,
                      false},
        AdmissionCase{"ItsGraceFromItsConnectEndsBeforeThePlaces",
                      300,
                      0,
                      100,
                      {{100, "GET /op HTTP/1.1\r\n"}, {350, "\r\n"}},
                      false,
                      false}),
    [](const ::testing::TestParamInfo<AdmissionCase>& info) { return std::string(info.param.name); });

TEST_F(HttpServerLoop, AHalfClosedRequestGetsItsWholeResponse) {
  reply = std::string(8 << 20, 'x');  // more than the socket takes at once
  const int fd = connect();
  pass(kStartMs);
  ASSERT_TRUE(send(fd, "GET /big HTTP/1.1\r\n\r\n"));
  ::shutdown(fd, SHUT_WR);
  const HttpReply response = parseHttpReply(served(fd));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), reply.size());
  EXPECT_EQ(requests.size(), 1u);

  // An incomplete request followed by the end is closed unanswered.
  const int cut = connect();
  pass(kStartMs);
  ASSERT_TRUE(send(cut, "GET /cut HTTP/1.1\r\n"));
  ::shutdown(cut, SHUT_WR);
  EXPECT_EQ(served(cut), "");
  EXPECT_EQ(requests.size(), 1u);
}

// --- The access rule --------------------------------------------------------

http::Request request(const std::string& method, std::map<std::string, std::string> headers) {
  http::Request r;
  r.method = method;
  r.path = "/api/status";
  r.headers = std::move(headers);
  return r;
}

std::string basic(const std::string& credentials) {
  return "Basic " + base64Encode(credentials.data(), credentials.size());
}

constexpr const char* kOff = "off text";

TEST(HttpAccess, WhoPassesAndWhatTheOthersGet) {
  struct Case {
    const char* name;
    const char* peer;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string password;
    bool trust;
    int status;                    // 0: passes
    bool loopbackListener = true;  // the listener takes 127.0.0.1 only
  };
  const Case cases[] = {
      {"local, no password", "127.0.0.1", "GET", {{"host", "localhost:8080"}}, "", false, 0},
      {"Host in capitals", "127.0.0.1", "GET", {{"host", "LOCALHOST:8080"}}, "", false, 0},
      {"127.0.0.1", "127.0.0.1", "GET", {{"host", "127.0.0.1:8080"}}, "", false, 0},
      {"[::1]", "::1", "GET", {{"host", "[::1]:8080"}}, "", false, 0},
      {"any 127 address", "127.0.0.2", "GET", {{"host", "localhost"}}, "", false, 0},
      {"another Host, no password", "127.0.0.1", "GET", {{"host", "evil"}}, "", false, 403},
      {"another Host, a password", "127.0.0.1", "GET", {{"host", "evil"}}, "pw", false, 401},
      {"no Host", "127.0.0.1", "GET", {}, "", false, 403},
      {"localhost.evil", "127.0.0.1", "GET", {{"host", "localhost.evil"}}, "pw", false, 401},
      {"remote, no password", "10.0.0.1", "GET", {{"host", "localhost"}}, "", false, 403},
      {"remote, no credentials", "10.0.0.1", "GET", {{"host", "example.com"}}, "pw", false, 401},
      {"remote, right password",
       "10.0.0.1",
       "GET",
       {{"host", "x"}, {"authorization", basic("anyone:pw")}},
       "pw",
       false,
       0},
      {"empty user name", "10.0.0.1", "GET", {{"host", "x"}, {"authorization", basic(":pw")}}, "pw", false, 0},
      {"a colon in the password",
       "10.0.0.1",
       "GET",
       {{"host", "x"}, {"authorization", basic("u:p:w")}},
       "p:w",
       false,
       0},
      {"padding and blanks",
       "10.0.0.1",
       "GET",
       {{"host", "x"}, {"authorization", basic("u:pw") + "  "}},
       "pw",
       false,
       0},
      {"wrong password", "10.0.0.1", "GET", {{"host", "x"}, {"authorization", basic("u:pwx")}}, "pw", false, 401},
      {"a prefix of it", "10.0.0.1", "GET", {{"host", "x"}, {"authorization", basic("u:p")}}, "pw", false, 401},
      {"no colon", "10.0.0.1", "GET", {{"host", "x"}, {"authorization", basic("pw")}}, "pw", false, 401},
      {"lower-case scheme",
       "10.0.0.1",
       "GET",
       {{"host", "x"}, {"authorization", "basic " + basic("u:pw").substr(6)}},
       "pw",
       false,
       401},
      {"a password set: local needs it", "127.0.0.1", "GET", {{"host", "localhost"}}, "pw", false, 401},
      {"unless local is trusted", "127.0.0.1", "GET", {{"host", "localhost"}}, "pw", true, 0},
      {"trust is for this machine only", "10.0.0.1", "GET", {{"host", "localhost"}}, "pw", true, 401},
      {"X-Forwarded-For", "127.0.0.1", "GET", {{"host", "localhost"}, {"x-forwarded-for", "1.2.3.4"}}, "pw", true, 401},
      {"X-Real-IP", "127.0.0.1", "GET", {{"host", "localhost"}, {"x-real-ip", "1.2.3.4"}}, "pw", true, 401},
      {"X-Forwarded-Host", "127.0.0.1", "GET", {{"host", "localhost"}, {"x-forwarded-host", "a"}}, "pw", true, 401},
      {"Forwarded", "127.0.0.1", "GET", {{"host", "localhost"}, {"forwarded", "for=1.2.3.4"}}, "pw", true, 401},
      {"Via", "127.0.0.1", "GET", {{"host", "localhost"}, {"via", "1.1 nginx"}}, "pw", true, 401},
      {"an empty Via", "127.0.0.1", "GET", {{"host", "localhost"}, {"via", ""}}, "", false, 403},
      {"a proxy with the password",
       "127.0.0.1",
       "GET",
       {{"host", "localhost"}, {"via", "1.1 nginx"}, {"authorization", basic("u:pw")}},
       "pw",
       false,
       0},
      {"same-site POST",
       "127.0.0.1",
       "POST",
       {{"host", "localhost:8080"}, {"origin", "http://localhost:8080"}},
       "",
       false,
       0},
      {"POST without Origin", "127.0.0.1", "POST", {{"host", "localhost:8080"}}, "", false, 0},
      {"cross-site POST",
       "127.0.0.1",
       "POST",
       {{"host", "localhost:8080"}, {"origin", "https://localhost:8080"}},
       "",
       false,
       403},
      {"cross-site POST with the password",
       "10.0.0.1",
       "POST",
       {{"host", "x"}, {"origin", "http://y"}, {"authorization", basic("u:pw")}},
       "pw",
       false,
       403},
      {"a listener on every interface: no password-less access",
       "127.0.0.1",
       "GET",
       {{"host", "localhost"}},
       "",
       false,
       403,
       false},
      {"nor trusted access", "127.0.0.1", "GET", {{"host", "localhost"}}, "pw", true, 401, false},
      {"the password still opens it",
       "127.0.0.1",
       "GET",
       {{"host", "localhost"}, {"authorization", basic("u:pw")}},
       "pw",
       true,
       0,
       false},
      {"a GET is not checked for its Origin",
       "127.0.0.1",
       "GET",
       {{"host", "localhost"}, {"origin", "http://elsewhere"}},
       "",
       false,
       0},
  };
  for (const Case& c : cases) {
    http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
    server.loopbackOnly = c.loopbackListener;
    FakeConnection fake(c.peer);
    bool passed = false;
    capturedLog(
        [&] { passed = server.authorize(fake.connection, request(c.method, c.headers), c.password, kOff, c.trust); });
    const HttpReply response = fake.response();
    if (c.status == 0) {
      EXPECT_TRUE(passed) << c.name;
      EXPECT_EQ(response.status, 0) << c.name;  // nothing sent
      continue;
    }
    EXPECT_FALSE(passed) << c.name;
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.headers.count("www-authenticate"), c.status == 401 ? 1u : 0u) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(response.header("www-authenticate"), R"(Basic realm="admin panel", charset="UTF-8")");
      EXPECT_EQ(response.body, "Şifre gerekli.") << c.name;
    }
    if (c.status == 403) {
      EXPECT_EQ(response.body, c.method == "POST" ? "cross-site request" : kOff) << c.name;
    }
    EXPECT_EQ(fake.connection.closeAfterSend, true) << c.name;
  }
}

TEST(HttpAccess, LogLinesNameThePeerAndCleanClientTexts) {
  http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
  server.proxyHeader = "x-real-ip";
  FakeConnection wrong("10.0.0.1");
  std::string log = capturedLog([&] {
    server.authorize(wrong.connection, request("GET", {{"authorization", basic("u:x")}}), "pw", kOff, false);
  });
  EXPECT_NE(log.find("[WARN] admin panel: 10.0.0.1:50000: wrong password"), std::string::npos) << log;

  FakeConnection missing("10.0.0.1");
  log = capturedLog([&] { server.authorize(missing.connection, request("GET", {}), "pw", kOff, false); });
  EXPECT_EQ(log, "");  // no credentials is no wrong password

  FakeConnection cross("127.0.0.1");
  log = capturedLog([&] {
    server.authorize(cross.connection,
                     request("POST", {{"host", "localhost"},
                                      {
                                          "origin",
                                          "http://a\nb\x01",
                                      },
                                      {"x-real-ip", "9.9.9.9\r"}}),
                     "", kOff, false);
  });
  EXPECT_NE(log.find("[WARN] admin panel: 127.0.0.1:50000 for 9.9.9.9: a POST from http://a b  refused\n"),
            std::string::npos)
      << log;
}

TEST(HttpAccess, TooManyWrongPasswordsFromOneAddressGet429UntilTheWindowEnds) {
  http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
  auto attempt = [&](const std::string& peer, const std::string& password, std::map<std::string, std::string> extra,
                     std::string* log = nullptr) {
    FakeConnection fake(peer);
    extra["host"] = "x";
    extra["authorization"] = basic("u:" + password);
    const std::string written =
        capturedLog([&] { server.authorize(fake.connection, request("GET", extra), "pw", kOff, false); });
    if (log != nullptr) *log += written;
    return fake.response().status;
  };
  std::string log;
  for (uint32_t i = 0; i < http::kMaxWrongPasswords; ++i) EXPECT_EQ(attempt("10.0.0.1", "bad", {}, &log), 401) << i;
  EXPECT_EQ(attempt("10.0.0.1", "bad", {}, &log), 429);
  EXPECT_EQ(attempt("10.0.0.1", "pw", {}, &log), 429);  // right password or not
  EXPECT_EQ(attempt("10.0.0.2", "pw", {}), 0);          // another address is not affected
  size_t warnings = 0;
  for (size_t at = log.find("wrong passwords, refused"); at != std::string::npos;
       at = log.find("wrong passwords, refused", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;

  // Behind a proxy on this machine each client is counted by what the
  // operator's proxy names in the header the setting gives, and only by the
  // hop it appended: what the client wrote before it does not count.
  server.proxyHeader = "x-forwarded-for";
  for (uint32_t i = 0; i < http::kMaxWrongPasswords; ++i)
    EXPECT_EQ(attempt("127.0.0.1", "bad", {{"x-forwarded-for", "6.6.6.6, 1.2.3.4"}}), 401);
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"x-forwarded-for", "9.9.9.9,1.2.3.4"}}), 429);
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"x-forwarded-for", "1.2.3.4, 5.6.7.8"}}), 0);
  // Another header than the proxy's names nothing: the peer's own count.
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"x-real-ip", "1.2.3.4"}}), 0);
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"forwarded", "for=\"1.2.3.4\""}}), 0);
  server.proxyHeader = "forwarded";
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"forwarded", "for=6.6.6.6, for=\"1.2.3.4\""}}), 429);
  server.proxyHeader = "x-real-ip";
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"x-real-ip", "1.2.3.4"}}), 429);
  EXPECT_EQ(attempt("127.0.0.1", "pw", {{"via", "nginx"}}), 0);  // no address named: the peer's own count

  // With no proxy header set, a client naming ever new addresses is still
  // counted by its peer address.
  server.proxyHeader.clear();
  for (uint32_t i = 0; i < http::kMaxWrongPasswords; ++i)
    EXPECT_EQ(attempt("127.0.0.9", "bad", {{"x-real-ip", "7.7.7." + std::to_string(i)}}), 401) << i;
  EXPECT_EQ(attempt("127.0.0.9", "pw", {{"x-real-ip", "7.7.8.1"}}), 429);

  // When the window has passed the address may try again.
  for (auto& [address, entry] : server.wrongPasswords.entries) entry.firstTime -= http::kWrongPasswordWindowSeconds;
  EXPECT_EQ(attempt("10.0.0.1", "pw", {}), 0);
}

// An IPv6 client counts by its /64, whatever host addresses of it send the
// wrong passwords, directly or named by the operator's proxy; the next /64
// is another client.
TEST(HttpAccess, WrongPasswordsOfOneIpv6NetworkShareOneCount) {
  http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
  server.proxyHeader = "x-real-ip";
  auto attempt = [&](const std::string& peer, const std::string& password, const std::string& named = "") {
    FakeConnection fake(peer);
    std::map<std::string, std::string> headers{{"host", "x"}, {"authorization", basic("u:" + password)}};
    if (!named.empty()) headers["x-real-ip"] = named;
    capturedLog([&] { server.authorize(fake.connection, request("GET", headers), "pw", kOff, false); });
    return fake.response().status;
  };
  struct Case {
    std::string peer;   // the connection's address
    std::string named;  // the address the proxy names, if any
    std::string other;  // another host of the same /64
    std::string next;   // a host of the next /64
  } cases[] = {
      {"2001:db8:5:6::", "", "2001:db8:5:6:ffff:ffff:ffff:fffe", "2001:db8:5:7::1"},
      {"127.0.0.1", "2001:db8:9:1::", "2001:db8:9:1:8000::", "2001:db8:9:0:ffff::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer + " " + c.named);
    auto host = [&](const std::string& base, uint32_t i) { return base + std::to_string(i + 1); };
    for (uint32_t i = 0; i < http::kMaxWrongPasswords; ++i) {
      if (c.named.empty())
        EXPECT_EQ(attempt(host(c.peer, i), "bad"), 401) << i;
      else
        EXPECT_EQ(attempt(c.peer, "bad", host(c.named, i)), 401) << i;
    }
    EXPECT_EQ(c.named.empty() ? attempt(c.other, "pw") : attempt(c.peer, "pw", c.other), 429);
    EXPECT_EQ(c.named.empty() ? attempt(c.next, "pw") : attempt(c.peer, "pw", c.next), 0);
  }
}

// Wrong passwords of every address together refuse no one: an address that
// sent none has its password checked whatever the others sent (else anyone
// could lock the operator out from many addresses); many of them are said
// in one line. The table of addresses keeps its bound, dropping the one
// whose window began first, and the lines are capped per minute.
TEST(HttpAccess, EveryAddressTogetherIsLoggedNotRefusedAndTheTableHasABound) {
  http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
  auto attempt = [&](const std::string& peer, const std::string& password, std::string* log = nullptr) {
    FakeConnection fake(peer);
    const std::string written = capturedLog([&] {
      server.authorize(fake.connection, request("GET", {{"host", "x"}, {"authorization", basic("u:" + password)}}),
                       "pw", kOff, false);
    });
    if (log != nullptr) *log += written;
    return fake.response().status;
  };
  std::string log;
  for (int64_t i = 0; i <= http::kManyWrongPasswordsPerMinute; ++i)
    ASSERT_EQ(attempt("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "bad", &log), 401) << i;
  EXPECT_EQ(attempt("10.2.0.1", "pw"), 0);  // a new address, the right password
  EXPECT_EQ(attempt("10.2.0.2", "bad"), 401);
  size_t lines = 0;
  for (size_t at = log.find(": wrong password"); at != std::string::npos; at = log.find(": wrong password", at + 1))
    ++lines;
  // The first ones of the minute, one by one (of two minutes, should the
  // loop cross into the next), not one line each.
  EXPECT_GE(lines, static_cast<size_t>(http::kWrongPasswordLinesPerMinute)) << log;
  EXPECT_LE(lines, static_cast<size_t>(2 * http::kWrongPasswordLinesPerMinute)) << log;
  EXPECT_NE(log.find("wrong passwords from every address together within a minute"), std::string::npos) << log;

  // The bound: a full table takes no one more, and drops no one. An
  // address beyond it is remembered at its first wrong password and
  // refused from then on; one that sent none still has its password
  // checked; one in the table keeps its own count.
  server.wrongPasswords.entries.clear();
  const int64_t now = nowSeconds();
  for (size_t i = 0; i < http::kMaxWrongPasswordAddresses; ++i)
    server.wrongPasswords.entries["10.4." + std::to_string(i / 250) + "." + std::to_string(i % 250)] = {now - 1, 1};
  log.clear();
  EXPECT_EQ(attempt("10.3.0.1", "bad", &log), 401);
  EXPECT_NE(log.find("10.3.0.1: a wrong password beyond the 4096 addresses counted one by one, refused for up to 600 s"),
            std::string::npos)
      << log;
  EXPECT_EQ(server.wrongPasswords.entries.size(), http::kMaxWrongPasswordAddresses);
  EXPECT_EQ(server.wrongPasswords.entries.count("10.3.0.1"), 0u);
  EXPECT_EQ(attempt("10.3.0.1", "pw"), 429);
  EXPECT_EQ(attempt("10.3.0.2", "pw"), 0);
  EXPECT_EQ(attempt("10.3.0.2", "bad"), 401);
  EXPECT_EQ(attempt("10.3.0.2", "bad"), 429);
  EXPECT_EQ(attempt("10.4.0.7", "bad"), 401);  // its second of ten
  EXPECT_EQ(attempt("10.4.0.7", "pw"), 0);
  // The memory beyond the table lasts a window from its start.
  server.beyondTable.sinceSec -= http::kWrongPasswordWindowSeconds;
  EXPECT_EQ(attempt("10.3.0.1", "pw"), 0);
}

// The lines that say an address is refused count toward a cap of their own
// per minute, like the wrong-password lines: a crowd of addresses that each
// reach their limit does not write a line each.
TEST(HttpAccess, LinesOfRefusedAddressesAreCappedPerMinute) {
  http::Server server("admin panel", [](http::Connection&, const http::Request&) {});
  std::string log;
  for (int a = 0; a < 30; ++a) {
    for (uint32_t i = 0; i < http::kMaxWrongPasswords; ++i) {
      FakeConnection fake("10.5.0." + std::to_string(a));
      log += capturedLog([&] {
        server.authorize(fake.connection, request("GET", {{"host", "x"}, {"authorization", basic("u:bad")}}), "pw",
                         kOff, false);
      });
    }
  }
  size_t refusedLines = 0;
  for (size_t at = log.find("wrong passwords, refused for up to"); at != std::string::npos;
       at = log.find("wrong passwords, refused for up to", at + 1))
    ++refusedLines;
  // The first of the minute (of two minutes, should the loop cross into the
  // next), not one for each of the 30.
  EXPECT_GE(refusedLines, static_cast<size_t>(http::kWrongPasswordLinesPerMinute)) << log;
  EXPECT_LE(refusedLines, static_cast<size_t>(2 * http::kWrongPasswordLinesPerMinute)) << log;
}

// A request that is not whole 20 s after the accept is closed unanswered,
// even while its client keeps sending a byte now and then; a repeated Host
// gets 400 without the handler.
TEST_F(HttpServerLoop, ATrickledRequestIsClosedAtItsDeadline) {
  const int fd = connect();
  pass(kStartMs);
  bool closed = false;
  const std::string request = "GET /slow HTTP/1.1\r\nHost: localhost\r\n";
  for (int64_t at = 0; at <= http::kRequestDeadlineMs; at += 5000) {
    ASSERT_TRUE(send(fd, std::string(1, request[static_cast<size_t>(at / 5000)])));
    pass(kStartMs + at);
    take(fd, closed);
    ASSERT_FALSE(closed) << at;
  }
  pass(kStartMs + http::kRequestDeadlineMs + 1);
  EXPECT_EQ(take(fd, closed), "");
  EXPECT_TRUE(closed);

  const int twice = connect();
  pass(kStartMs);
  ASSERT_TRUE(send(twice, "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n"));
  const HttpReply refused = parseHttpReply(served(twice));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "bad Host header");
  EXPECT_TRUE(requests.empty());
}

}  // namespace
