// The server's registration with the master servers, as the process sees
// it: built after the admin panel, says "bye" once the loop has ended. This
// build announces nothing; it trusts the masters that the settings name by a
// literal address, takes the game's minimum client version from their "info"
// messages and answers every "info" query.
#pragma once

#include <string>

class Server;
struct Peer;

class Listing {
 public:
  // Adds a tick hook and a text-query handler, and sets the server's test
  // of trusted query senders. The handler refers to this object, which
  // must outlive the server's use of it.
  explicit Listing(Server& server);
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // Sends "bye" to every master server (none in this build).
  void bye();
  // The text-query handler: the type word and the body text of one
  // master-protocol datagram (four 0xFF bytes, type, newline, JSON).
  void onPeerMessage(Server& server, const Peer& peer, const std::string& type, const std::string& body);

 private:
  Server& server_;
};
