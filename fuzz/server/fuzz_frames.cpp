// Arbitrary stream bytes cut into frames and dispatched, in pieces of
// arbitrary size: no crash, no read past the buffer, and a session that is
// still live keeps at most one partial frame.
#include "foundation/json.h"
#include "server/frame.h"
#include "server/payload_cipher.h"
#include "server/server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
  static const bool ready = [] {
    std::freopen("/dev/null", "w", stdout);  // one log line per command
    return setPayloadKey("fuzzing-key-0016");
  }();
  (void)ready;
  if (size == 0) return 0;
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
  auto* session = new Session();
  session->id = server.nextSessionId++;
  session->rtcId = kFirstRtcId;  // live without a transport; nothing is sent to it
  server.addSession(session);
  // The first byte picks the piece size; the rest is the stream.
  const size_t piece = 1 + data[0] % 64;
  for (size_t at = 1; at < size && session->live(); at += piece) {
    const size_t n = std::min(piece, size - at);
    session->input.insert(session->input.end(), data + at, data + at + n);
    refill(server, *session);
    server.readFrames(*session);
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
  }
  return 0;
}
