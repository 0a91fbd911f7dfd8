// One client connection, whatever carries it: a TCP connection on the game
// port, a WebSocket connection on the web port, or a WebRTC peer.
//
// Lifecycle: created live by an accept or an opened WebRTC peer; logged in or
// not; maybe flagged closing by a handler; made dead by Server::disconnect
// (socket -1 and rtcId 0), which is final; deleted at the end of the poll
// pass in which it died. A session is never revived: a client that comes back
// gets a new session and may take the old state over from the resume table.
//
// A Session owns its buffers, strings and queues only; deleting it closes no
// socket or peer (disconnection did that), runs no hook and logs nothing.
#pragma once

#include "foundation/endpoint.h"
#include "foundation/rate_limiter.h"
#include "foundation/ring_queue.h"
#include "server/datagram_numbering.h"
#include "server/frame.h"
#include "server/websocket.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One datagram sent and not yet acknowledged (round-trip estimate).
struct InFlightDatagram {
  int32_t sequence = 0;
  int64_t sentMs = 0;  // unix ms
};

struct Session {
  // Identity and transport.
  uint64_t id = 0;               // from Server::nextSessionId, every transport
  Socket socket = kNoSocket;     // TCP socket; -1 for a WebRTC session and once dead
  net::Endpoint address;         // the TCP peer's address and port
  int32_t number = 0;            // random session number: greeting, datagrams, resume key
  bool resumeTried = false;      // a command 0 or 10 was received on this connection
  bool closing = false;          // close once the output is written
  bool web = false;              // web port or WebRTC: WebSocket framing, label " web"
  uint64_t rtcId = 0;            // WebRTC connection id (from 2^48), 0 otherwise
  WebSocketState webSocket;      // handshake and frame state of a web-port session
  std::string forwardedAddress;  // the client address told by a trusted front; replaces address
  std::vector<uint8_t> input;    // stream bytes not yet cut into messages
  std::vector<uint8_t> output;   // bytes waiting for the TCP socket
  int64_t lastTraffic = 0;       // unix ms of the last bytes or datagram received
  int64_t lastStreamRead = 0;    // unix ms of the last stream bytes read
  int64_t connectedAt = 0;       // unix seconds of the connection

  // Counted messages, acknowledgement and resume.
  bool acksOn = false;                // the client asked for acknowledgements
  uint32_t receivedCount = 0;         // counted messages received
  int32_t sentCount = 0;              // number of the last counted message sent
  std::deque<KeptFrame> resendQueue;  // counted frames not yet acknowledged, oldest first
  uint64_t resendBytes = 0;           // byte total of resendQueue
  bool resumable = true;              // may leave a resume entry; cleared when too much is held

  // Account and client texts (the six texts travel together through resume).
  int64_t userId = 0;               // 0 before login
  uint64_t settingsGeneration = 0;  // Settings::generation at login
  std::string iid;                  // room instance id the client joined
  std::string language = "EN";      // "TR" selects Turkish texts
  std::string device;
  std::string os;
  std::string version;
  std::string installId;
  bool gameApp = false;   // a second connection of the game app; not a player session
  bool teamChat = false;  // a team-chat connection; not a player session

  // Datagram path.
  bool datagramPath = false;      // the client's datagram path is known
  net::Endpoint udpAddress;       // the UDP path held: learned from the client's datagrams
  int32_t datagramSeqOut = 0;     // sequence of the last datagram sent
  int64_t ackDueSince = 0;        // unix ms since an ack is owed, 0 = none
  RingQueue<InFlightDatagram> inFlight;  // at most 1024
  int32_t highestAcked = 0;              // highest own sequence the client acknowledged
  bool datagramAckSeen = false;          // an ack arrived on the current path
  bool rttKnown = false;
  double srtt = 0;                 // smoothed datagram round trip, ms
  double rttVar = 0;               // round-trip variation, ms
  bool datagramsOnStream = false;  // datagrams are also copied onto the stream
  int64_t lastLateAt = 0;          // unix ms of the last datagram judged late
  int32_t probeRtt = -1;           // probe round trip in ms, -1 until measured
  uint8_t probeCounter = 0;        // byte of the last probe, wrapping
  int64_t probeSentAt = 0;         // unix ms of the outstanding probe, 0 = none

  // Message bucket.
  double messageTokens = 0;
  int64_t messageRefillAt = 0;  // unix ms of the last refill, 0 = never (bucket full)
  // Cost budget (steady ms; a team-chat session uses its account's).
  RateLimiter::Bucket cost;
  int64_t waitUntilMs = 0;  // steady ms until which its waiting messages wait for the budget; 0 = next pass

  // The server's bookkeeping: its indexes and work lists (server/loop.cpp).
  // Only the Server writes these.
  bool hasWork = false;       // in the list of sessions to flush or close at the end of the pass
  bool owesAck = false;       // in the list of sessions that may owe an acknowledgement
  bool writeWatched = false;  // the socket's write readiness is asked for (output waits)
  bool readPaused = false;    // its read readiness is not asked for (its messages wait)
  int32_t indexedNumber = 0;  // the number under which the session is indexed
  std::string addressKey;     // the address under which it counts for the per-address limit
  size_t addressSlot = 0;     // its place in that address's list

  // Input left for a later pass (only the Server writes these).
  bool inputWaiting = false;  // input holds whole messages beyond this pass's share; nothing more is read meanwhile
  bool inputEnded = false;    // the client ended its stream; the session ends once the waiting messages are dispatched

  // What the client's senders took of its datagrams (their records of taken
  // sequences, 1 KiB each, are held apart and made at a numbering's first
  // datagram). The session's reach starts at Server::addSession.
  DatagramNumberings numberings;

  // Live while it has a socket or a WebRTC connection.
  bool live() const { return socket != kNoSocket || rtcId != 0; }
};

// What a closed logged-in session leaves for a new connection to take over
// within 60 seconds (keyed by the session number in Server::resumeTable).
struct ResumeEntry {
  int64_t userId = 0;
  std::string iid;
  std::string language;
  std::string device;
  std::string os;
  std::string version;
  std::string installId;
  int64_t closedAt = 0;  // unix seconds
  uint64_t settingsGeneration = 0;
  uint32_t receivedCount = 0;
  int32_t sentCount = 0;
  std::deque<KeptFrame> resendQueue;
  uint64_t resendBytes = 0;
  int32_t datagramSeqOut = 0;
  DatagramNumberings numberings;  // DatagramNumberings::carriedByResume: the outage counts in their reach
};

// A session's datagram path changed (another UDP endpoint, or its data
// channel opened): what was in flight and the acknowledgement seen on the
// old one no longer count, so the stream copy runs again until the new path
// is acknowledged. The numberings' side of a change is
// DatagramNumberings::offer.
void startPathAfresh(Session& session);

// Texts for log lines and address checks.
// "#<id> <address>[ web][ user <userId>]".
std::string sessionLabel(const Session& session);
// The client's address without the port: the key of per-address limits,
// bans and kicks.
std::string sessionAddress(const Session& session);
// The text cut to max bytes with "..." appended when it was longer.
std::string clip(const std::string& text, size_t max);
