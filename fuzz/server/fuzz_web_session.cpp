// Arbitrary bytes read by a web-port session, in pieces of arbitrary size,
// through the server's WebSocket handling: handshake, frames, channel
// routing to the stream reader and the datagram path, pings and closes. No
// crash, no read past a buffer, and a session that is still live after a
// read keeps at most one partial stream frame.
//
// Input: byte 0 picks the piece size; bit 0 of byte 1 puts a valid upgrade
// request in front of the rest, so that most inputs reach the frames.
#include "foundation/json.h"
#include "server/frame.h"
#include "server/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kRequest[] =
    "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\nX-Real-IP: 203.0.113.7\r\n\r\n";

void drain(int fd) {
  char buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

// A full message bucket, cost budget and address budgets: the fuzzer explores the stream,
// not the limits.
namespace {

void refill(Server& server, Session& session) {
  session.messageRefillAt = 0;
  server.addressMessages.buckets[RateLimiter::slotOf(session.address)] = RateLimiter::Bucket{};
  session.cost = RateLimiter::Bucket{};
  session.waitUntilMs = 0;
  server.addressLoopTime.buckets[RateLimiter::slotOf(session.address)] = RateLimiter::Bucket{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    std::freopen("/dev/null", "w", stdout);  // log lines
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  static Server server(nullptr);  // one for the run: building one per input is slow
  if (server.handlers.empty()) {
    server.addCommand(5, {}, [](Server&, Session&, const Message& m) {
      Json value;
      m.json(value);
    });
  }
  for (Session* old : server.sessions) server.disconnect(*old, "next input");
  server.reapSessions();
  server.resumeTable.clear();

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  auto* session = new Session();
  session->id = server.nextSessionId++;
  session->socket = pair[0];
  net::parseEndpoint("127.0.0.1", 40000, session->address);
  session->web = true;
  session->number = 77;
  server.addSession(session);

  std::string bytes;
  if (data[1] & 1) bytes = kRequest;
  bytes.append(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t piece = 1 + data[0] % 64;
  for (size_t at = 0; at < bytes.size() && session->live(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    session->webSocket.received.insert(session->webSocket.received.end(), bytes.data() + at, bytes.data() + at + n);
    refill(server, *session);
    server.readWebSocket(*session);
    // The shares that wait for later passes, as the loop would dispatch them.
    while (server.inputWaiting()) {
      refill(server, *session);
      server.dispatchWaiting();
    }
    if (session->live() && session->input.size() >= kFrameHeaderBytes) {
      const FrameHeader header = readFrameHeader(session->input.data());
      if (header.length > kMaxPayloadBytes || session->input.size() >= kFrameHeaderBytes + header.length)
        std::abort();  // a whole or oversized frame was left behind
    }
    session->output.clear();
    drain(pair[1]);
  }
  ::close(pair[1]);
  return 0;
}
