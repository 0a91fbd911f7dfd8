// Player: one game app as an end-to-end test drives it against the real
// server: the stream connection (greeting, command 0), the hello with its
// install id and device, a new account (101) or a login (100), the datagram
// path over UDP, and the road of a match: the league search (300), the
// match found (305), the join by ticket (203), ready (5503), input packets
// (5320) over UDP or inside the stream (command 11), and the snapshots
// (5321) and relayed inputs (5322) that come back; playToResults plays
// whole matches of several players to their result (5506).
//
// Every wait is bounded by the time the test gives; nothing here asserts,
// the test checks what comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "match/codec.h"
#include "tests/client/datagram_client.h"
#include "tests/client/stream_client.h"

namespace testclient {

class Player {
 public:
  // Connects, opens the session and sends the hello: {"device",
  // "installId", "os", "version"} (the version left out when empty).
  bool open(uint16_t port, const std::string& installId, const std::string& device = "WINDOWS",
            const std::string& version = "", int timeoutMs = 3000);
  // 101: a new account under the name; keeps the name and the password.
  bool signUp(const std::string& name, int timeoutMs = 5000);
  // 100 with the kept name and password.
  bool logIn(int timeoutMs = 5000);
  // Opens the UDP side towards port (the game port, or a relay in front of
  // it), from the loopback address `from` when given (else sourceIp), and makes it the
  // session's datagram path (a keep-alive); datagrams are then awaited
  // there, else on the stream.
  bool openDatagrams(uint16_t port, const std::string& from = "");
  // Drops the stream connection without a word, as a phone losing its
  // network does, and resumes the session on a new one (command 10 with
  // the number and the count of counted messages received); true once the
  // server accepted. The datagram side is left as it was.
  bool resumeOnNewConnection(uint16_t port, int timeoutMs = 3000);

  // 300 {"active": true, "leagueID", ...extra members}; {"active": false}.
  bool search(int64_t league, const Json& extra = Json(Json::Object));
  bool stopSearch();
  // The next 305, or nothing within the time.
  std::optional<Json> matchFound(int timeoutMs);
  // 203 with the ticket: the reply as compact text ("<no reply>" when none).
  std::string join(const std::string& ticket, int timeoutMs = 5000);
  bool ready();

  // One input packet of one entry at the given match time (us).
  bool sendInput(uint32_t sequence, uint8_t keys, int64_t matchTimeUs, uint32_t echo, bool byStream = false);
  // The next datagram of the command, from the datagram path.
  std::optional<Datagram> datagram(uint32_t command, int timeoutMs);
  std::optional<match::Snapshot> snapshot(int timeoutMs);
  std::optional<std::vector<match::RelayedInput>> relayedInputs(int timeoutMs);

  StreamClient stream;
  DatagramClient udp;
  std::string name;
  std::string password;
  // Set before open: the local address of the stream and the datagram path
  // (empty: the kernel's choice), so that many players pose as many addresses.
  std::string sourceIp;
  // Set before open: the session asks for acknowledgements (counted messages
  // acknowledged as they come, datagrams carrying the ack field).
  bool acks = false;
  // The session number of the greeting of open (a resume keeps it).
  uint32_t sessionNumber() const { return number_; }

 private:
  bool udpOpen_ = false;
  uint32_t number_ = 0;
};

// Plays the players' match until each has heard its result (5506) or the
// time is over: every 100 ms each player still waiting sends an input packet
// (left or right) at the host's clock as its snapshots show it, so that
// nobody is taken for gone; every streamEvery-th packet goes inside the
// stream (command 11), the others by the player's datagram path (1: all in
// the stream). Each player's result, in the order given; nothing for one
// that heard none in time.
std::vector<std::optional<Json>> playToResults(const std::vector<Player*>& players, int timeoutMs,
                                               uint32_t streamEvery = 1);

}  // namespace testclient
