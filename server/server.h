// The one server object that every command handler, hook and transport
// receives. It owns the sessions and their indexes, the listening sockets of
// the game port and the web port, the tables through which everything above
// the core plugs in (commands with their metadata, datagram and text-query
// handlers, hook lists, timers, poll sources), the resume table with its
// limiter, the rate limiter of text queries and the WebRTC transport. It
// names no feature and no feature command: the accounts and every feature
// attach themselves through the registration below.
//
// How a feature attaches (in its object's constructor):
//   server.addCommand(7510, {.feature = "skills"}, handler);   // gates from the metadata
//   server.addDatagramHandler(5320, handler);                   // a view of the datagram, its receive time
//   server.tickHooks.push_back(hook);                           // once a second, with the unix ms
//   server.disconnectHooks.push_back(hook);                     // also resumeHooks, shutdownHooks
//   TimerId id = server.addTimer(hook);  server.wakeAt(id, dueUs);  // called at a steady time it asks for
// Nothing is ever removed from these tables.
//
// Everything runs on the main thread inside Server::run. The rules that keep
// it correct:
// - A session is deleted only at the end of the poll pass in which it died
//   (or by shutdown and the destructor); Server::disconnect is the only way a
//   session dies, so a handler may disconnect any session, its own included,
//   and every pointer it holds stays valid until its call returns.
// - A session enters the list through addSession only, and its id, number,
//   forwarded address and WebRTC id change through the server only (its
//   indexes follow them).
// - Hooks and timers run in the order they were added.
// - Every lookup skips dead sessions.
#pragma once

#include "foundation/rate_limiter.h"
#include "foundation/socket.h"
#include "server/attempt_limiter.h"
#include "server/event_ring.h"
#include "server/frame.h"
#include "server/miss_budget.h"
#include "server/peer.h"
#include "server/poll_source.h"
#include "server/session.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct Settings;
class WebRtc;
class Server;

// The times that hooks receive. Tick and session hooks get the wall clock in
// unix milliseconds (nowMillis); timers, loop hooks and datagram handlers the
// steady clock in microseconds (steadyMicros, the time base of matches).
using CommandHandler = std::function<void(Server&, Session&, const Message&)>;
using TickHook = std::function<void(Server&, int64_t nowMs)>;
using LoopHook = std::function<void(Server&, int64_t nowUs)>;
using SessionHook = std::function<void(Server&, Session&, int64_t nowMs)>;
// Called once its due time has come; returns its next due time in steady
// microseconds, or 0 to sleep until a wakeAt. A due time that has passed
// already is called again in the next pass.
using TimerHook = std::function<int64_t(Server&, int64_t nowUs)>;
// The payload is a view of the receive buffer, valid during the call only.
using DatagramHandler = std::function<void(Server&, Session&, std::span<const uint8_t> payload, int64_t nowUs)>;
using QueryHandler = std::function<void(Server&, const Peer&, const std::string& key, const std::string& value)>;
using TimerId = size_t;

// What the core needs to know of a command, declared where it is registered.
// The core applies it at every message: the version gate first, then the
// feature gate, then the handler.
struct CommandInfo {
  const char* feature = nullptr;  // feature switch ("game"."features".<name>): "off" reply while it is off
  bool versionGated = false;      // leads into a match: refused below the minimum client version
  bool secret = false;            // payload carries a password: never logged, also when unhandled
  bool teamChat = false;          // a team-chat connection may send it (it may send nothing else)
  // What one message costs the sender's budget, in units of a cheap command
  // (a lookup, a small reply): a command whose handler walks lists or builds
  // a large reply weighs more. Payload bytes are charged on top
  // (kCostBytesPerUnit).
  int weight = 1;
  // Largest payload the command takes; 0 = kDefaultCommandPayloadBytes. A
  // larger one ends the connection as soon as its header arrives, before the
  // payload is read or parsed.
  uint32_t maxPayloadBytes = 0;
};

// One entry of the command table. A command may be declared before its
// handler exists (an empty handler): it then answers as an unknown command,
// but its secret and team-chat rules already apply.
struct Command {
  CommandInfo info;
  CommandHandler handler;
};

// The two shapes of a JSON reply: {"status":"ok","result":value} and
// {"status":"error","error":text}.
Json replyOk(Json value);
Json replyError(const std::string& text);

// Limits of the server core. Each crossing ends the connection or refuses.
// A session that holds more than this unsent (the socket refuses more) is not
// reading: a phone that stopped, or a client that wants the server to buffer
// for it. Large enough for a burst of replays and match snapshots.
constexpr size_t kMaxOutputBytes = 4u << 20;
// Counted frames held for resume: beyond this the client is not acknowledging
// and resume is switched off for the session rather than holding more.
constexpr uint64_t kMaxResendBytes = 1u << 20;
// Silent not-logged-in sessions one address may keep: enough for a
// household or a café behind one address whose players sit at the login
// screen, too few to exhaust sockets. A session is silent once it sent
// nothing for kSilentMs and has no messages waiting: a player whose login is
// on its way or waiting for the budget is never taken for one, so a crowd
// arriving behind one carrier address is not closed.
constexpr int kMaxConnectionsPerAddress = 32;
constexpr int64_t kSilentMs = 5000;
// Not-logged-in sessions of one address in all, silent or not: beyond this
// the oldest without waiting messages goes. Three hundred players arriving
// within a second, each taking a second for its login, stay far below it.
constexpr int kMaxPreLoginPerAddress = 1024;
// Message bucket of each session: a burst of 120, then 30 a second.
constexpr double kMessageBurst = 120;
constexpr double kMessagesPerSecond = 30;
// Message budget of an address, shared by its sessions that are not logged
// in, so that closing a connection and opening another does not refill it;
// beyond it the sending connection is closed. Sized by what the loop serves,
// not by households: a message before login costs the loop some 10 to 30 us
// (its cost beyond that is held to the address's share below), so 600 a
// second are a few percent of a core, while 300 players arriving behind one
// carrier address within five seconds send about 600 (hello and login each).
constexpr double kAddressMessageBurst = 10 * kMessageBurst;
constexpr double kAddressMessagesPerSecond = 20 * kMessagesPerSecond;
// Messages of one session dispatched in one poll pass; the rest wait in its
// input for the next pass (which then does not wait), and nothing more is
// read from it meanwhile. One client's burst of costly commands cannot hold
// the loop, and at a stop nothing queued is worked through.
constexpr int kMaxMessagesPerPass = 16;
// Bytes taken from a socket per receive call, and at most per poll pass: a
// client streaming without pause cannot hold the loop or grow its input
// beyond one pass's worth plus one partial frame; the rest waits in the
// kernel for the next pass.
constexpr size_t kReadChunkBytes = 16384;
constexpr size_t kMaxReadBytesPerPass = 16 * kReadChunkBytes;
// Waiting input a session may hold: a transport that cannot leave bytes in
// the kernel (WebRTC) ends a session that goes on sending beyond this while
// its messages wait.
constexpr size_t kMaxWaitingInputBytes = 4u << 20;
// Datagrams: the receive buffer (larger ones are dropped whole, never read
// cut) and the most handled per pass, so a flood cannot starve the rest.
constexpr size_t kDatagramBufferBytes = 2048;
constexpr int kMaxDatagramsPerPass = 256;
// The receive buffer asked for on the game UDP socket: at 2,000 matches
// about 4,000 inputs arrive in one 16 ms pass.
constexpr int kUdpReceiveBufferBytes = 4 << 20;
// Datagrams per recvmmsg and per sendmmsg on the game UDP socket: a pass's
// sends leave at the latest when this many wait. A bare loop's cost per
// datagram sent halves by 32 and changes little beyond 64; each direction's
// buffer takes 64 x 2 KiB, once.
constexpr int kDatagramBatch = 64;
// A datagram's receive time is taken as at most this much before the batch
// that read it (a stamp further back is a clock that stepped).
constexpr int64_t kMaxReceiveAgeUs = 1000000;
// Upper bound of one poll wait: the once-a-second tick follows the passes,
// so an idle server still passes four times a second; timers and datagram
// work shorten the wait to their due time.
constexpr int kPollTimeoutMs = 250;
// Idle time-outs: a game client talks at least every few seconds; the team
// chat connection may stay quiet longer.
constexpr int64_t kIdleTimeoutMs = 20000;
constexpr int64_t kTeamChatIdleTimeoutMs = 120000;
// A resume entry can be taken over while at most this old.
constexpr int64_t kResumeLifetimeSeconds = 60;
// Quiet WebRTC offers and connections are dropped after this.
constexpr int64_t kRtcOfferExpiryMs = 30000;
// Session ids are below this; WebRTC connection ids start here.
constexpr uint64_t kFirstRtcId = uint64_t{1} << 48;
static_assert(kMaxResendBytes <= kMaxOutputBytes, "a resend must fit into what a session may buffer");
static_assert(kMaxPayloadBytes + kFrameHeaderBytes <= kMaxOutputBytes, "one largest frame must fit");
static_assert(kMaxReadBytesPerPass + kFrameHeaderBytes + kMaxPayloadBytes <= kMaxWaitingInputBytes,
              "one pass's read after a largest partial frame must fit into the waiting input");
static_assert(kAddressMessageBurst >= kMessageBurst, "one session's burst must fit into its address's budget");
static_assert(kMaxConnectionsPerAddress < kMaxPreLoginPerAddress, "silent sessions are closed before the hard cap");
// The cost budget, next to the message bucket: each dispatched message costs
// its command's weight plus its payload bytes / kCostBytesPerUnit. A session
// whose budget is short does not lose anything: its messages wait in its
// input (and the rest in the kernel) until the budget has refilled, as a
// share beyond kMaxMessagesPerPass waits.
// Largest payload of a command that declares none: every request of a
// player is a small JSON object or a short binary record.
constexpr uint32_t kDefaultCommandPayloadBytes = 16u << 10;
constexpr double kCostBytesPerUnit = 1024;
// The heaviest weight a command may declare.
constexpr int kMaxCommandWeight = 16;
// Each connection: a burst of 240 units, then 60 a second, so a client that
// sends only cheap commands at its full message rate never waits; a team-chat
// connection draws on its account's bucket instead, shared by the account's
// team-chat connections.
constexpr double kCostBurst = 240;
constexpr double kCostPerSecond = 60;
// Each address may take at most a quarter of the loop's time, counted in what
// its messages really cost: the time measured around each dispatch (handler,
// log line, reply) plus kMessageOverheadUs for reading, framing and writing,
// from every connection of the address, logged in or not. A burst of a
// quarter of a second lets a crowd's logins through at once (a password
// check costs about 0.3 ms); beyond it the address's messages wait until its
// share has refilled, so a flood from one address, however many accounts or
// connections it uses, leaves the rest of the loop to everyone else. Three
// hundred honest players of one address use a few percent of it.
constexpr double kAddressLoopShare = 0.25;  // of one core
constexpr double kAddressLoopUsPerSecond = kAddressLoopShare * 1e6;
constexpr double kAddressLoopBurstUs = 250000;
constexpr int64_t kMessageOverheadUs = 10;
// Team-chat connections one account may keep: a new one closes the oldest.
constexpr int kMaxTeamChatPerAccount = 2;
static_assert(kMaxCommandWeight + kDefaultCommandPayloadBytes / kCostBytesPerUnit <= kCostBurst,
              "a message of any weight and default size must fit into one burst");
static_assert(kCostPerSecond >= 2 * kMessagesPerSecond,
              "cheap commands at the full message rate must not wait for the cost budget");
static_assert(kMaxDatagramsPerPass % kDatagramBatch == 0, "a pass reads whole batches");

class Server {
 public:
  explicit Server(Settings* settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Members in the order of construction.
  bool stopping = false;            // set first thing by shutdown
  Settings* settings = nullptr;     // not owned
  Socket gameListener = kNoSocket;  // TCP listener of the game port
  Socket udpSocket = kNoSocket;     // UDP socket of the game port
  Socket webListener = kNoSocket;   // TCP listener of the web port, -1 when off
  uint64_t nextSessionId = 1;
  std::vector<Session*> sessions;                          // creation order, live and dead; owned; add with addSession
  std::map<int32_t, ResumeEntry> resumeTable;              // by session number
  AttemptLimiter resumeLimiter{30, 600};                   // refused resumes per address
  std::function<bool(const net::Endpoint&)> queryTrusted;  // senders that skip queryLimiter
  // Set by the layer that keeps address bans (the accounts); none without it.
  std::function<bool(const std::string& address)> addressBanned;
  // Set by the layer that knows client versions (the accounts): true when the
  // session may run a version-gated command; false once it has refused it
  // (and answered). Everything passes without it.
  std::function<bool(Server&, Session&, const Message&)> versionGate;
  std::map<int32_t, Command> handlers;                  // by command number; fill with addCommand
  std::vector<TickHook> tickHooks;                      // once per tick, after the core's own upkeep
  std::vector<LoopHook> loopHooks;                      // every poll pass, after the timers
  std::vector<SessionHook> disconnectHooks;             // once per disconnection of a live session
  std::vector<SessionHook> resumeHooks;                 // after an accepted resume
  std::vector<SessionHook> shutdownHooks;               // once per live session at shutdown
  std::map<int32_t, DatagramHandler> datagramHandlers;  // fill with addDatagramHandler
  std::vector<QueryHandler> queryHandlers;
  std::vector<PollSource*> pollSources;  // not owned
  // The loop waits, receives the game port's datagrams and sends a pass's
  // lone datagram through the kernel's ring (one system call per pass where
  // epoll, recvmmsg and sendto take up to three) when this is set before the
  // first run and the kernel has one; else epoll and recvmmsg.
  bool useEventRing = true;
  std::unique_ptr<WebRtc> webRtc;        // null while WebRTC is off
  struct RtcOffer {
    net::Endpoint relay;  // where the answer goes
    int64_t offerId = 0;
  };
  std::map<uint64_t, RtcOffer> rtcOffers;        // open WebRTC offers by connection id
  std::map<uint64_t, std::string> rtcAddresses;  // sender address of offers not yet open
  uint64_t nextRtcId = kFirstRtcId;
  RateLimiter queryLimiter{10, 20, 2000, 4000};  // text queries: per address, then global
  // Messages of sessions that are not logged in, per address (its slots only).
  RateLimiter addressMessages{kAddressMessagesPerSecond, kAddressMessageBurst, 0, 0};
  // The loop time (us) an address's messages may take, every session (in
  // steady ms); a bucket may run into debt by the last message's time.
  RateLimiter addressLoopTime{kAddressLoopUsPerSecond, kAddressLoopBurstUs, 0, 0};
  uint64_t passes = 0;          // passes of the loop since the start (logged at the stop)
  int64_t nextDatagramDue = 0;  // steady us of the next datagram work, 0 = none
  uint16_t gamePort = 0;
  uint16_t webPort = 0;        // once its socket is open
  int64_t lastTick = 0;        // unix ms of the last tick pass
  std::string minimumVersion;  // minimum client version, empty = none

  // Registration.
  // Enters the command with its metadata; a later registration of the number
  // replaces the earlier one. An empty handler declares the command only.
  void addCommand(int32_t command, CommandInfo info, CommandHandler handler);
  // The entry of the command, or null when nothing registered it.
  const Command* findCommand(int32_t command) const;
  // The handler wrapped in the gates of info (the version gate, then the
  // feature gate), for a handler that is reached through another one (a
  // command number that two features share).
  CommandHandler gated(CommandInfo info, CommandHandler handler);
  // The handler of a datagram command other than the transport's own.
  void addDatagramHandler(int32_t command, DatagramHandler handler);
  // A timer, first due at firstDueUs (0: asleep until wakeAt).
  TimerId addTimer(TimerHook hook, int64_t firstDueUs = 0);
  // Brings the timer's due time forward to dueUs (or wakes a sleeping one);
  // a later time than the one it has changes nothing. Also from a handler,
  // e.g. a new match asking for its first update.
  void wakeAt(TimerId timer, int64_t dueUs);
  // The due time of the timer in steady microseconds, 0 when asleep.
  int64_t timerDue(TimerId timer) const;

  // Ports. False when the game port (TCP or UDP) cannot be opened; a taken
  // web port only warns.
  bool listen(uint16_t gamePort, uint16_t webPort);
  // The game port's datagrams come through the kernel's ring.
  bool datagramsViaRing() const { return ringReceives_; }
  // Switches WebRTC on from the settings ("webRtcPort", "webRtcAddress"):
  // the WebRtc poll source and the "rtcoffer" query handler. May leave it off.
  void startWebRtc();

  // The session table.
  // Takes ownership of a new session and enters it in the list and indexes.
  void addSession(Session* session);
  // Gives a live session another number (a resume takes its old number over).
  void renumber(Session& session, int32_t number);
  // Sets the address a trusted front named for the session.
  void setForwardedAddress(Session& session, const std::string& address);
  // Deletes the dead sessions, keeping the order of the others (the loop
  // does it at the end of each pass).
  void reapSessions();

  // Lookups; each skips dead sessions and returns the first match or null.
  Session* findSession(uint64_t id) const;
  // The session of a WebRTC connection id (from kFirstRtcId), or null.
  Session* findRtcSession(uint64_t rtcId) const;
  // A live player session of the user other than except: not closing, not
  // game-app, not team-chat.
  Session* findUserSession(int64_t userId, const Session* except) const;
  // Live, not closing, logged-in player sessions.
  int64_t onlineCount() const;
  std::vector<Session*> onlinePlayers() const;

  // Closes every live session of the user (leaving no resume entry) and
  // drops the user's resume entries.
  void kickUser(int64_t userId, const char* reason);
  // Closes every live session from the address, then kicks the users found.
  void kickAddress(const std::string& address, const char* reason);
  // True when the address is banned (addressBanned; false without it).
  bool isAddressBanned(const std::string& address) const;
  // A random number in 1 .. 2^31-1 used by no session in the list and no
  // resume entry.
  int32_t newSessionNumber() const;

  // The poll loop; returns after the pass in which stop was found set
  // (true), or after a poll failure other than an interruption (false).
  bool run(const bool& stop);
  // The housekeeping pass; does its work at most once per second.
  void tick();
  void tick(int64_t nowMs);
  // The orderly end: shutdown hooks, last output, sessions closed, sockets
  // closed. Called once after run returned; the account store's last save
  // is the accounts' own step after it.
  void shutdown();
  // Accepts every pending connection of a listening socket.
  void accept(Socket listener, bool web);
  // Drains a session's TCP socket and hands the bytes on.
  void readSocket(Session& session);

  // Message stream.
  // Frames, numbers (counted commands with acknowledgements on) and holds a
  // copy for resume, then hands the frame to the session's transport. A
  // session that cannot take it (dead, or a WebSocket before its handshake)
  // drops it without numbering.
  void send(Session& session, int32_t command, uint8_t type, std::span<const uint8_t> payload);
  void sendJson(Session& session, int32_t command, const Json& value);
  void sendBinary(Session& session, int32_t command, const std::vector<uint8_t>& payload);
  // Command 1 with the session number and the protocol version.
  void greet(Session& session);
  // Cuts Session::input into messages and dispatches them while the session
  // is live and not closing, at most kMaxMessagesPerPass; whole messages
  // beyond that wait for dispatchWaiting. An oversized frame ends the session
  // with "bad frame"; once the session is closing, the rest of its input is
  // dropped. Called by the transports after they added stream bytes.
  void readFrames(Session& session);
  // Dispatches the next share of every session whose messages were waiting
  // when it was called; the loop calls it once a pass.
  void dispatchWaiting();
  // Whether some session has messages waiting (for its next share or for
  // its budget).
  bool inputWaiting() const { return !waiting_.empty(); }
  // When the next waiting session may go on, in steady microseconds: 0 when
  // none waits, a time already passed when one waits for its next share only.
  int64_t waitingDue() const;
  // The limits a command's metadata gives: its payload cap and what one
  // message of payloadBytes costs (both before the payload is read).
  uint32_t payloadCap(int32_t command) const;
  double messageCost(int32_t command, size_t payloadBytes) const;
  // Charges cost to the session's budget (its account's for a team-chat
  // session) when that has it and its address's share of the loop is not
  // spent. 0 when charged, else the milliseconds until both will allow it.
  // Times are steady ms.
  int64_t chargeCost(Session& session, double cost, int64_t nowMs);
  // Takes the loop time a dispatched message of the session took from its
  // address's share (which may run into debt by it).
  void chargeLoopTime(const Session& session, int64_t micros, int64_t nowMs);
  // Makes the logged-in session a team-chat connection of its account;
  // the account's oldest beyond kMaxTeamChatPerAccount is closed.
  void bindTeamChat(Session& session, int64_t userId);
  // One received message: counted, charged to the message bucket, logged
  // (without the payload of a secret command), then run through its gates
  // to its handler (or an "unhandled" warning). An enciphered payload is
  // deciphered here once; the handler gets the clear text.
  void dispatch(Session& session, const Message& message);
  // The gates of the command and its handler, as dispatch runs them after
  // logging; false when nothing is registered under the number.
  bool runCommand(Session& session, const Message& message);
  // Flags the session to be closed once its output is written; no resume
  // entry is left for it.
  void closeLater(Session& session);
  // The session has output to write or may have to close: it is settled at
  // the end of this pass (every write into Session::output calls it).
  void markWork(Session& session);

  // Login binding, resume and acknowledgement.
  // Binds the account id to the session as its only player session: other
  // player sessions of the account get 102 and close, its resume entries go.
  // The account's own record is the accounts' business (Accounts::login).
  void bindUser(Session& session, int64_t userId, uint64_t settingsGeneration);
  // Commands 0 (start) and 10 (resume), with the clock given in unix seconds.
  void resume(Session& session, const Message& message);
  void resume(Session& session, const Message& message, int64_t nowSec);
  // Command 6: drops what the client acknowledged, replies with our count.
  void acknowledge(Session& session, const Message& message);
  // Drops held counted frames numbered up to count.
  void dropAcknowledged(Session& session, int32_t count);

  // Session output and limits.
  // Puts one whole frame on the session's transport.
  void write(Session& session, const std::vector<uint8_t>& frame);
  // Writes Session::output to the socket; ends the session on a write error
  // or when more than kMaxOutputBytes wait on a socket that takes no more.
  void flush(Session& session);
  // Closes the oldest silent not-logged-in session of the new session's
  // address when that address already has kMaxConnectionsPerAddress silent
  // ones, or the oldest without waiting messages when it has
  // kMaxPreLoginPerAddress not logged in (kSilentMs says what is silent).
  void limitConnections(Session& newSession);
  // Takes cost messages from the session's bucket and, before login, from
  // its address's budget; false (and the session ended with "too many
  // messages") when either goes below zero.
  bool allowMessage(Session& session, double cost);
  bool allowMessage(Session& session, double cost, int64_t nowMs);
  // Ends a session: the single way a session dies. A second call is harmless.
  void disconnect(Session& session, const char* reason);

  // The WebSocket decoder of a web-port session; called after each read.
  void readWebSocket(Session& session);

  // Datagrams.
  // Hands on up to kMaxDatagramsPerPass datagrams of the UDP socket, those
  // the ring received first, then (without the ring) read in batches, each
  // with the time the kernel received it.
  void readUdp();
  // One message of a WebRTC "udp" channel: finds the session (or a bare
  // connection that may only send text queries) and hands it on.
  void onRtcDatagram(uint64_t id, const uint8_t* data, size_t size);
  // One datagram or text query from any carrier, received now, or at nowUs
  // on the steady clock and nowMs on the wall clock (no clock is read).
  void onDatagram(const uint8_t* data, size_t size, const Peer& peer);
  void onDatagram(const uint8_t* data, size_t size, const Peer& peer, int64_t nowUs, int64_t nowMs);
  // Sends one datagram on the session's datagram path (nothing without one),
  // now or at nowMs (wall clock). A game-port session's datagram waits in the
  // send queue until the queue fills or the loop settles (flushDatagrams).
  void sendDatagram(Session& session, int32_t command, std::span<const uint8_t> payload);
  void sendDatagram(Session& session, int32_t command, std::span<const uint8_t> payload, int64_t nowMs);
  // Sends the queued datagrams in batches, in the order queued; a refused
  // one is not in flight and is copied onto its session's stream while that
  // is fresh (unless it was copied already). The loop calls it whenever it
  // settles and before dead sessions are deleted.
  void flushDatagrams();
  // Datagrams waiting in the send queue.
  size_t queuedDatagrams() const { return sendQueue_.size(); }
  // Sends the acknowledgements owed for longer than the keep-alive delay.
  void sendKeepAlives();
  void sendKeepAlives(int64_t nowUs, int64_t nowMs);
  // One datagram on the session's datagram path at once; false when it did
  // not go out (no path learned, no channel, send refused).
  bool sendRaw(Session& session, std::span<const uint8_t> datagram);
  // Bytes from the game UDP socket; the platform's result.
  int sendUdp(const net::Endpoint& to, const std::string& bytes);
  // Answers a datagram or text query on the way it came.
  void sendToPeer(const Peer& peer, const std::string& bytes);

 private:
  struct Timer {
    TimerHook hook;
    int64_t dueUs = 0;  // steady us; 0 = asleep
  };

  // Tags of the epoll set's entries: a session's entry carries its id
  // (below kFirstRtcId), the core's own sockets these.
  static constexpr uint64_t kGameListenerTag = uint64_t{1} << 62;
  static constexpr uint64_t kUdpTag = kGameListenerTag + 1;
  static constexpr uint64_t kWebListenerTag = kGameListenerTag + 2;
  // Readiness reported per wait; the rest comes in the next pass (the set is
  // level-triggered and hands out ready entries in turn).
  static constexpr size_t kMaxEventsPerPass = 1024;

  // The loop (loop.cpp).
  // Reads, accepts and flushes what the wait reported ready, and the
  // datagrams the ring received.
  void handleEvents(size_t count);
  // The ring (event_ring.cpp, datagram.cpp). Opens it at the first run
  // after listen when useEventRing (the ring belongs to the thread that
  // runs the loop): the UDP socket then leaves the epoll set.
  void openRing();
  // Queues what the next wait needs: a readiness report of the epoll set,
  // the standing receive on the UDP socket.
  void armRing();
  // One wait through the ring (pollSet_ holds only the ring) or after a
  // ppoll that included it; the epoll set's events, or -1 on an error.
  int waitRing(const timespec& timeout, bool waited);
  // Takes the ring's completions: datagrams into ringInbox_; sets
  // epollAsked_ false when the epoll set's report came.
  bool reapRing();
  // Ends the ring's use after an error: the UDP socket goes back into the
  // epoll set.
  void leaveRing(const char* what, int error);
  // The received datagrams that wait for the next readUdp.
  bool ringInboxWaiting() const { return ringInboxNext_ < ringInbox_.size(); }
  // Flushes the sessions with work and closes those flagged closing whose
  // output is written; empties the work list.
  void settle();
  // Adds (or with change, alters) the socket's entry in the epoll set.
  void watch(Socket socket, uint64_t tag, uint32_t events, bool change);
  // A session's messages wait (for its next share, or until untilMs for its
  // budget): it joins waiting_ and its socket leaves the wait set's reading,
  // so that its unread bytes do not wake the loop pass after pass.
  void startWaiting(Session& session, int64_t untilMs);
  // Reading of the session's socket watched or not; the epoll entry asks for
  // what the session wants (readiness to write while output waits).
  void watchReading(Session& session, bool on);
  void rewatch(const Session& session);
  void unwatch(Socket socket);
  // Deletes every session and empties the indexes and work lists.
  void clearSessions();
  // The session indexes (server.cpp).
  void indexNumber(Session& session);
  // With keepAlone the number stays the session's when no other waits for
  // it (a dead session keeps its number until it is deleted).
  void unindexNumber(Session& session, bool keepAlone = false);
  void indexAddress(Session& session);
  void unindexAddress(Session& session);
  // One share of the session's input (readFrames without the waiting test).
  void dispatchShare(Session& session);
  // The client ended its stream and every message before the end is
  // dispatched: answers a WebSocket close, then ends the session.
  void endInput(Session& session);
  // Calls the timers whose due time has come.
  void runTimers(int64_t nowUs);
  // Sizes the datagram batches' buffers, once (datagram.cpp).
  void openDatagramBatches();
  // The datagram as a copy inside the stream (command 11, or channel 1 of a
  // WebSocket without acknowledgements), while the stream read within the
  // last 1.5 s before nowMs.
  void copyOntoStream(Session& session, std::span<const uint8_t> datagram, int64_t nowMs);
  // The earliest due time of a timer, 0 when none is awake.
  int64_t earliestTimer() const;
  // The version gate and the feature gate of a command; false when one of
  // them refused it (and answered).
  bool admits(Session& session, const Message& message, const CommandInfo& info);

  std::deque<Timer> timers_;       // a deque: a timer may add one while it runs
  std::vector<Session*> waiting_;  // sessions with Session::inputWaiting, each once; dead ones leave at the reap
  std::vector<Session*> due_;      // the ones dispatchWaiting works on (reused)
  // The cost budget that the team-chat sessions of each account share.
  std::unordered_map<int64_t, RateLimiter::Bucket> accountCost_;
  int64_t acceptPausedUntil_ = 0;  // unix ms; accepting pauses after running out of descriptors
  bool acceptWatched_ = true;      // the listeners' readiness is asked for (no pause)

  // The poll loop's state.
  int epollFd_ = -1;                                     // every socket, registered once
  std::vector<epoll_event> events_;                      // what one wait reports
  std::vector<pollfd> pollSet_;                          // the epoll descriptor, then the poll sources' entries
  std::vector<std::pair<size_t, size_t>> sourceRanges_;  // each source's first entry and count in pollSet_

  // The session indexes, each kept by the operation that changes what it
  // holds (addSession, renumber, setForwardedAddress, disconnect, the reap).
  std::unordered_map<uint64_t, Session*> byId_;     // live sessions by id
  std::unordered_map<uint64_t, Session*> byRtcId_;  // live WebRTC sessions by connection id
  // Sessions of the list, live or dead, by number: the oldest live holder
  // (a number is held twice only for a moment, when a resume takes over the
  // number of a connection that is still closing: the later holder waits in
  // numberClashes_).
  std::unordered_map<int32_t, Session*> byNumber_;
  std::vector<Session*> numberClashes_;
  // Live sessions by their address (sessionAddress): the per-address limit.
  std::unordered_map<std::string, std::vector<Session*>> byAddress_;

  // Sessions with something to do at the end of the pass (output, a close),
  // and those that may owe a datagram acknowledgement; each in its list once.
  std::vector<Session*> work_;
  std::vector<uint8_t> frameScratch_;  // the frame send builds, kept between calls
  std::vector<Session*> ackOwed_;
  size_t deadCount_ = 0;              // sessions that died since the last reap
  std::vector<uint8_t> datagramOut_;  // a datagram sent at once (web, WebRTC), reused
  MissBudget missBudget_;             // unknown session numbers over UDP, per source address

  // The game UDP socket's batches (datagram.cpp), every buffer sized once.
  // A queued datagram's session stays valid until the reap, which sends the
  // queue first.
  struct QueuedDatagram {
    Session* session = nullptr;
    net::Endpoint to;          // the session's address when it was queued
    uint32_t offset = 0;       // in sendBytes_
    uint32_t size = 0;
    int32_t sequence = 0;
    int64_t queuedMs = 0;      // unix ms at which it was queued
    bool inFlight = false;     // acknowledgements on: in flight once it left
    bool copyIfRefused = false;  // not on the stream yet: a refused send copies it there
  };
  static constexpr size_t kReceiveControlBytes = CMSG_SPACE(sizeof(timespec));
  std::vector<uint8_t> sendBytes_;          // the queued datagrams back to back
  size_t sendUsed_ = 0;                     // bytes of sendBytes_ in use
  std::vector<QueuedDatagram> sendQueue_;   // at most kDatagramBatch
  std::vector<mmsghdr> sendHeaders_;        // kDatagramBatch each
  std::vector<iovec> sendPieces_;
  std::vector<uint8_t> receiveBytes_;       // kDatagramBatch x kDatagramBufferBytes
  std::vector<net::Endpoint> receiveFrom_;  // kDatagramBatch each
  std::vector<mmsghdr> receiveHeaders_;
  std::vector<iovec> receivePieces_;
  std::vector<uint8_t> receiveControl_;     // kDatagramBatch x kReceiveControlBytes
  int64_t lastHandedUs_ = 0;  // steady us last handed to timers or datagram handlers

  // The kernel's ring, while the loop uses it.
  static constexpr uint64_t kRingEpollTag = 1;    // the epoll set's readiness
  static constexpr uint64_t kRingReceiveTag = 2;  // the standing receive on the UDP socket
  // Provided receive buffers: one pass's most datagrams.
  static constexpr unsigned kRingBuffers = 256;
  static constexpr unsigned kRingCompletions = 1024;
  // Standing receives that may end in an error in a row before the loop
  // reads the socket itself again.
  static constexpr int kRingReceiveFailures = 8;
  EventRing ring_;
  bool ringReceives_ = false;         // the UDP socket's datagrams come through the ring
  bool epollAsked_ = false;           // a readiness report of the epoll set is in the ring
  int ringReceiveFailures_ = 0;       // standing receives that ended in an error, in a row
  bool ringReceivedOnce_ = false;     // a datagram came through the ring
  bool ringTried_ = false;            // openRing ran (it tries once)
  std::vector<EventRing::Completion> ringInbox_;  // received, not handed on yet (reserved once)
  size_t ringInboxNext_ = 0;
  // Hands the ring what is queued (with a wait, then waits); the sends it
  // held are then the kernel's.
  int submitRing(const timespec* wait);
  // Hands the kernel what the ring holds, without a wait: before other
  // sends (order), and when the loop stops.
  void submitRingSends();
  // A pass's lone datagram goes into the ring to leave with the next wait;
  // false when it cannot (then it leaves as before).
  bool queueRingSend(const QueuedDatagram& d);
  // A datagram the ring refused, or one its kernel cannot send from the
  // ring (then the ring sends no more and it leaves with sendto).
  void ringSendRefused(uint64_t tag, int error);
  // Records a datagram that left as in flight when acknowledgements are on
  // and it is the session's newest; sentMs is read once, when first needed.
  void recordInFlight(const QueuedDatagram& d, int64_t& sentMs);
  // Lone datagrams sent through the ring: a pass that answers one datagram
  // then makes one system call (the wait that also sends) instead of two.
  // Each is kept, bytes and all, until the completions after the submit
  // that handed it over were read: a refusal completes then.
  struct RingSend {
    QueuedDatagram datagram;  // session names nothing here: sessionId does
    uint64_t sessionId = 0;
    std::vector<uint8_t> bytes;
    uint64_t tag = 0;         // 0: the slot is free
    bool submitted = false;
  };
  static constexpr uint64_t kRingSendTag = uint64_t{1} << 32;  // and up: one per send
  static constexpr size_t kRingSendSlots = 8;  // lone datagrams waiting for a wait, at most
  bool ringSends_ = false;      // lone datagrams leave through the ring
  bool ringSentOnce_ = false;   // a send through the ring left
  uint64_t nextRingSend_ = 0;
  std::vector<RingSend> ringSendSlots_;  // grows to the most pending at once
};
