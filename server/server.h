// The one server object that every command handler, hook and transport
// receives. It owns the sessions, the listening sockets of the game port and
// the web port, the tables through which the other subsystems plug in
// (command, datagram and text-query handlers, five hook lists, poll sources),
// the attempt limiters, the rate limiter of text queries, the resume table,
// the login history and the WebRTC transport.
//
// Everything runs on the main thread inside Server::run. The rules that keep
// it correct:
// - A session is deleted only at the end of the poll pass in which it died
//   (or by shutdown and the destructor); Server::disconnect is the only way a
//   session dies, so a handler may disconnect any session, its own included,
//   and every pointer it holds stays valid until its call returns.
// - Hooks run in the order they were added; nothing is ever removed from a
//   hook list.
// - Every lookup skips dead sessions.
#pragma once

#include "accounts/login_history.h"
#include "foundation/rate_limiter.h"
#include "foundation/socket.h"
#include "server/attempt_limiter.h"
#include "server/frame.h"
#include "server/peer.h"
#include "server/poll_source.h"
#include "server/session.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Settings;
class Database;
struct User;
class WebRtc;
class Server;

using CommandHandler = std::function<void(Server&, Session&, const Message&)>;
using ServerHook = std::function<void(Server&)>;
using SessionHook = std::function<void(Server&, Session&)>;
using DatagramHandler = std::function<void(Server&, Session&, const std::vector<uint8_t>& payload)>;
// The two shapes of a JSON reply: {"status":"ok","result":value} and
// {"status":"error","error":text}.
Json replyOk(Json value);
Json replyError(const std::string& text);

using QueryHandler = std::function<void(Server&, const Peer&, const std::string& key, const std::string& value)>;

// Limits of the server core. Each crossing ends the connection or refuses.
// A session that holds more than this unsent (the socket refuses more) is not
// reading: a phone that stopped, or a client that wants the server to buffer
// for it. Large enough for a burst of replays and match snapshots.
constexpr size_t kMaxOutputBytes = 4u << 20;
// Counted frames held for resume: beyond this the client is not acknowledging
// and resume is switched off for the session rather than holding more.
constexpr uint64_t kMaxResendBytes = 1u << 20;
// Not-logged-in sessions one address may keep: enough for a household or a
// café behind one address, too few to exhaust sockets.
constexpr int kMaxConnectionsPerAddress = 32;
// Message bucket of each session: a burst of 120, then 30 a second.
constexpr double kMessageBurst = 120;
constexpr double kMessagesPerSecond = 30;
// Bytes taken from a socket per receive call, and at most per poll pass: a
// client streaming without pause cannot hold the loop or grow its input
// beyond one pass's worth plus one partial frame; the rest waits in the
// kernel for the next pass.
constexpr size_t kReadChunkBytes = 16384;
constexpr size_t kMaxReadBytesPerPass = 16 * kReadChunkBytes;
// Datagrams: the receive buffer (larger ones are dropped whole, never read
// cut) and the most handled per pass, so a flood cannot starve the rest.
constexpr size_t kDatagramBufferBytes = 2048;
constexpr int kMaxDatagramsPerPass = 256;
// Upper bound of one poll wait; the tick and idle checks need no finer grain.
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

class Server {
 public:
  Server(Settings* settings, Database* database);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Members in the order of construction.
  AttemptLimiter signUpLimiter{20, 3600};  // new accounts per address
  AttemptLimiter loginLimiter{30, 600};    // failed logins per address
  LoginHistory logins;                     // loaded by main, written by login
  bool stopping = false;                   // set first thing by shutdown
  Settings* settings = nullptr;            // not owned
  Database* database = nullptr;            // not owned
  Socket gameListener = kNoSocket;         // TCP listener of the game port
  Socket udpSocket = kNoSocket;            // UDP socket of the game port
  Socket webListener = kNoSocket;          // TCP listener of the web port, -1 when off
  uint64_t nextSessionId = 1;
  std::vector<Session*> sessions;                          // creation order, live and dead; owned
  std::map<int32_t, ResumeEntry> resumeTable;              // by session number
  AttemptLimiter resumeLimiter{30, 600};                   // refused resumes per address
  std::function<bool(const net::Endpoint&)> queryTrusted;  // senders that skip queryLimiter
  std::map<int32_t, CommandHandler> handlers;
  std::vector<ServerHook> tickHooks;         // once per tick, before the save
  std::vector<ServerHook> loopHooks;         // every poll pass
  std::vector<SessionHook> disconnectHooks;  // once per disconnection of a live session
  std::vector<SessionHook> resumeHooks;      // after an accepted resume
  std::vector<SessionHook> shutdownHooks;    // once per live session at shutdown
  std::map<int32_t, DatagramHandler> datagramHandlers;
  std::vector<QueryHandler> queryHandlers;
  std::vector<PollSource*> pollSources;  // not owned
  std::unique_ptr<WebRtc> webRtc;        // null while WebRTC is off
  struct RtcOffer {
    net::Endpoint relay;  // where the answer goes
    int64_t offerId = 0;
  };
  std::map<uint64_t, RtcOffer> rtcOffers;        // open WebRTC offers by connection id
  std::map<uint64_t, std::string> rtcAddresses;  // sender address of offers not yet open
  uint64_t nextRtcId = kFirstRtcId;
  RateLimiter queryLimiter{10, 20, 2000, 4000};  // text queries: per address, then global
  int64_t nextDatagramDue = 0;                   // steady us of the next datagram work, 0 = none
  uint16_t gamePort = 0;
  uint16_t webPort = 0;        // once its socket is open
  int64_t lastTick = 0;        // unix ms of the last tick pass
  std::string minimumVersion;  // minimum client version, empty = none

  // The "takeFiveRooms" entry of the current settings with that league id,
  // or null; a league found here charges no entry.
  const Json* takeFiveRoom(int64_t leagueId) const;
  // The season wins the user still needs before a Target 5 run may start;
  // 0 when none are needed (progression/take_five.cpp).
  int64_t takeFiveWinsNeeded(const User& user) const;
  // Removes the id from every other account's friends and friend requests,
  // with the chat kept for it (social/friends.cpp).
  void forgetUser(int64_t userId);
  // The id of the newest announcement, 0 when there is none (social/news.cpp).
  int64_t newestNewsId() const;

  // Ports. False when the game port (TCP or UDP) cannot be opened; a taken
  // web port only warns.
  bool listen(uint16_t gamePort, uint16_t webPort);
  // Switches WebRTC on from the settings ("webRtcPort", "webRtcAddress"):
  // the WebRtc poll source and the "rtcoffer" query handler. May leave it off.
  void startWebRtc();

  // Lookups; each skips dead sessions and returns the first match or null.
  Session* findSession(uint64_t id) const;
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
  // True when Database::meta "ipBans" names the address.
  bool isAddressBanned(const std::string& address) const;
  // A random number in 1 .. 2^31-1 used by no session in the list and no
  // resume entry.
  int32_t newSessionNumber() const;

  // The poll loop; returns after the pass in which stop was found set
  // (true), or after a poll failure other than an interruption (false).
  bool run(const bool& stop);
  // The housekeeping pass; does its work at most once per second.
  void tick();
  // The orderly end: shutdown hooks, last output, sessions closed, sockets
  // closed, full save. Called once after run returned. False when the
  // final save did not reach the disk.
  bool shutdown();
  // Accepts every pending connection of a listening socket.
  void accept(Socket listener, bool web);
  // Drains a session's TCP socket and hands the bytes on.
  void readSocket(Session& session);

  // Message stream.
  // Frames, numbers (counted commands with acknowledgements on) and holds a
  // copy for resume, then hands the frame to the session's transport. A
  // session that cannot take it (dead, or a WebSocket before its handshake)
  // drops it without numbering.
  void send(Session& session, int32_t command, uint8_t type, const std::vector<uint8_t>& payload);
  void sendJson(Session& session, int32_t command, const Json& value);
  void sendBinary(Session& session, int32_t command, const std::vector<uint8_t>& payload);
  // Command 1 with the session number and the protocol version.
  void greet(Session& session);
  // Cuts Session::input into messages and dispatches each while the session
  // is live; an oversized frame ends the session with "bad frame".
  void readFrames(Session& session);
  // One received message: counted, charged to the message bucket, then its
  // handler (or an "unhandled" warning).
  void dispatch(Session& session, const Message& message);

  // The login guard: the session's account, or null after answering
  // "not logged in" under the message's command and flagging the session
  // to close once that reply is written.
  User* requireUser(Session& session, const Message& message);

  // Login binding, resume and acknowledgement.
  // Binds the account to the session as its only player session: other
  // player sessions of the account get 102 and close, its resume entries go.
  void login(Session& session, User& user);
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
  // Closes the oldest not-logged-in session of the new session's address
  // when that address already has kMaxConnectionsPerAddress of them.
  void limitConnections(Session& newSession);
  // Takes cost messages from the session's bucket; false (and the session
  // ended with "too many messages") when the bucket goes below zero.
  bool allowMessage(Session& session, double cost);
  // Ends a session: the single way a session dies. A second call is harmless.
  void disconnect(Session& session, const char* reason);

  // The WebSocket decoder of a web-port session; called after each read.
  void readWebSocket(Session& session);

  // Datagrams.
  // Drains up to kMaxDatagramsPerPass datagrams from the UDP socket.
  void readUdp();
  // One message of a WebRTC "udp" channel: finds the session (or a bare
  // connection that may only send text queries) and hands it on.
  void onRtcDatagram(uint64_t id, const uint8_t* data, size_t size);
  // One datagram or text query from any carrier.
  void onDatagram(const uint8_t* data, size_t size, const Peer& peer);
  // Sends one datagram on the session's datagram path (nothing without one).
  void sendDatagram(Session& session, int32_t command, const std::vector<uint8_t>& payload);
  // Sends the acknowledgements owed for longer than the keep-alive delay.
  void sendKeepAlives();
  // One datagram on the session's datagram path only; false when it did
  // not go out (no path learned, no channel, send refused).
  bool sendRaw(Session& session, const std::vector<uint8_t>& datagram);
  // Bytes from the game UDP socket; the platform's result.
  int sendUdp(const net::Endpoint& to, const std::string& bytes);
  // Answers a datagram or text query on the way it came.
  void sendToPeer(const Peer& peer, const std::string& bytes);

 private:
  // Deletes the dead sessions, keeping the order of the others.
  void reapSessions();
  // Flushes every session with a socket and pending output.
  void flushAll();

  int64_t acceptPausedUntil_ = 0;  // unix ms; accepting pauses after running out of descriptors
};
