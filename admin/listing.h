// The Listing: this game server's registration with the master servers that
// keep the game's list of servers. It owns the masters named by the
// "masterServer" setting, resolves their names off the main thread, sends
// them heartbeats and "bye", answers their challenges and everyone's "info"
// queries, and takes the game's minimum client version from a master's
// "info". It does not own the game's UDP socket (the Server's) nor the
// WebRTC offers that masters relay on the same frame (the server core's).
//
// The listing datagram, on the game's UDP port both ways:
//   0   4  FF FF FF FF (the session number -1 of a text query)
//   4   n  type word in ASCII: "heartbeat", "bye", "challenge", "info"
//   4+n 1  0x0A
//   5+n .. one JSON object, compact
// Sent: "heartbeat" and "bye" {"port","webPort","webUrl"?,"webrtc"?,
// "challenge"} to each found master; "info" {"t","name","players"} back to
// whoever asked, on the path the query came.
//
// Life of a master: created by the tick that sees the setting change,
// resolved at once and again every 300 s (never two resolutions at a time),
// found or not found after each. Only a found master gets datagrams, and
// only its exact address (same bytes) counts as the master.
//
// The one threading rule: a resolver thread touches only its own copies and
// the master's shared Resolved record, which it holds by shared_ptr and
// writes once, under the record's mutex, at its end. So a master, or the
// whole Listing, may go while a resolution runs. The main thread never waits
// for a resolution and never holds a record's mutex while sending or
// logging.
#pragma once

#include "foundation/endpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Server;
struct Peer;

class Listing {
 public:
  // Every address found for a host on a port, in the resolver's order; empty
  // for none. Called on a resolver thread with its own copy of this
  // function, so it may outlive the Listing and must share nothing with the
  // main thread but what it guards itself. Tests replace it.
  using Resolver = std::function<std::vector<net::Endpoint>(const std::string& host, uint16_t port)>;

  // Adds the tick hook and the text-query handler, and makes the server's
  // trusted query senders the found masters. Sends nothing, starts no
  // thread. The callables refer to this object, which must outlive the
  // server's use of them (main destroys it after Server::shutdown).
  explicit Listing(Server& server, Resolver resolver = nullptr);
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // The tick hook (about once a second): takes a changed setting, reports
  // finished failed resolutions, starts the due resolutions and, every
  // 10 s, the heartbeat broadcast.
  void tick(int64_t nowSec);
  // "bye" to every found master; main calls it once after the poll loop,
  // while the game's UDP socket is still open.
  void bye();
  // The text-query handler: the type word and the body text of one listing
  // datagram, from any carrier.
  void onPeerMessage(Server& server, const Peer& peer, const std::string& type, const std::string& body);

  // The first master, in the order written, whose last resolution found
  // exactly this address; -1 for none.
  int findMaster(const net::Endpoint& sender) const;
  // True while a resolver thread of a current master has not stored its
  // result yet.
  bool resolving() const;

 private:
  // Shared by a master and its resolver thread.
  struct Resolved {
    std::mutex mutex;        // guards the members below
    net::Endpoint endpoint;  // 28 bytes when found; zero with length 0 when not
    bool found = false;      // the last finished resolution succeeded
    bool resolving = false;  // a resolver thread runs: set before it starts, cleared by it
    bool failed = false;     // a resolution failed and the tick has not logged it yet
  };
  struct Master {
    std::string host;  // the entry as written, without blanks
    std::shared_ptr<Resolved> resolved = std::make_shared<Resolved>();
    int64_t lastResolveSec = 0;  // start of the last resolution; 0 = never
    uint32_t challenge = 0;      // the last one this master sent
  };

  // Starts one detached resolver thread for the master.
  void resolve(Master& master);
  // One datagram of that type with the heartbeat body to one master;
  // nothing while the master is not found.
  void send(const Master& master, const char* type);
  // lastHeartbeatSec_ = now, then send of that type to every master in order.
  void broadcast(const char* type, int64_t nowSec);

  Server& server_;
  Resolver resolver_;
  std::string masterSetting_;     // the setting text masters_ was built from
  std::vector<Master> masters_;   // one per entry, in the order written
  int64_t lastHeartbeatSec_ = 0;  // unix seconds of the last broadcast
};
