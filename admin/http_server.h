// The small HTTP/1.1 server the admin panel runs on: one request per
// connection, every request answered with a complete response, then the
// connection closed. It never blocks: its sockets are non-blocking and the
// server's poll loop drives it through its owner (`collect` before the poll,
// `process` after it, with the same entries in the same order).
//
// A connection's life:
//   reading   bytes gather in `input` until a whole request is there; the
//             request is parsed anew whenever it may be complete (the blank
//             line came, then the body's last byte), so one request in many
//             pieces reaches the handler exactly once;
//   sending   a response replaced `output` and set `closeAfterSend`: nothing
//             more is read into `input` (later bytes are dropped), the
//             socket closes once `output` is empty;
//   closed    socket -1; the entry is removed at the end of the pass.
// A connection is also closed when the client closes or errs before its
// request is whole, when a send fails, 10 s after its last activity, and
// when its whole request is not in 20 s after the accept (a client that
// trickles a byte now and then). One address other than 127.0.0.1 (where a
// proxy on this machine carries everyone) holds at most 8 connections. An
// address is counted as Endpoint::senderText gives it: an IPv6 client by
// its /64, for this cap, the room-making and the wrong passwords alike.
//
// Places. A connection holds one of 64 places from its accept to its close,
// or waits beside them without one. Its grace is kRoomGraceMs from its
// connect as the kernel took it: the time it waited in the listen queue
// counts. Within its grace a connection is never closed to make room; past
// it, a placed connection whose request is still not whole may be. A
// newcomer is read at once (a request already whole is answered then, with
// no place); when its request is not whole, it takes a free place, else
// makes room (of the placed connections past their grace, the oldest of the
// address that holds the most goes, as long as that address holds more than
// the newcomer's own), else, within its grace, it waits beside the places,
// whatever its address holds: while every waiting place is taken, one of
// the waiting connections that sent bytes but not a whole request goes for
// it (the oldest of the address that holds the most), else the newcomer is
// closed. A waiting connection is
// answered if its request comes whole; it takes a place as soon as one is
// free, and at the end of its grace it takes one or makes room, else it is
// closed.
// At most kMaxWaitingConnections wait (those being answered included). The
// listener is read only while a newcomer has room: a free place, a free
// waiting one, or a placed connection past its grace; else newcomers wait,
// in order, in the kernel's listen queue (kPanelListenBacklog long, so that
// a churning crowd neither fills it nor turns the kernel to SYN cookies).
// nextGraceEndMs says when the next grace ends, for the owner's wake-up.
// Why the operator gets in: every connection has its 500 ms from its
// connect, whatever crowd is there, so a request that comes whole within
// them, in one piece or many, over one connection or several at once, is
// answered; a crowd that never finishes its requests holds each place for
// at most 500 ms from its connect. Its newcomers queue in order, and since a
// connection's time in the queue counts, none waits there longer than its
// grace before the panel takes it: with 96 connections beside a crowd of N
// connecting again at once, the queue holds each for about
// 500 ms x (1 - 96 / N), so a request whole by then is answered at its
// accept; one taken earlier, when the queue is short, waits beside the
// places, since a crowd's waiting connection that is past its first bytes
// goes for it (the second and third connections of a browser's address,
// which can push out no place of a crowd holding one each). The crowd of one address (a proxy on this machine) still cannot
// push itself past a full panel, and a connection being answered is never
// closed to make room.
//
// Requests (the parts this server reads):
//   <method> SP <target> [SP <version>] LF        first line; tokens split at blanks
//   <name> ":" <value> LF ...                    names lowered, both sides trimmed; the last repeat wins,
//                                                but a repeated or malformed Host gets 400
//   CR LF CR LF                                  end of the head: at most 16,384 bytes and 100 lines before
//                                                it, else 431
//   <Content-Length bytes>                       the body (at most 1,048,576 bytes)
// The path is the target cut before its first "?". Bytes after the body are
// ignored.
//
// Reading costs each byte once: the head is searched for its end from where
// the last search stopped, counting its lines on the way, and parsed once
// when whole; the body goes into a buffer of its announced size, taken at
// once. Once the head is whole the owner's admit check runs on it, before
// any byte of the body is read: a request that needs the password and has
// none, or a wrong one, is answered there, and its body is never read.
// A connection answered before its whole request came (refused at its head,
// 431, 413) lingers once its response is sent: its sending side is shut, so
// the response ends with the server's end of file, and what the client
// still sends is read and dropped until the client closes, for at most
// kLingerMs, so that the close does not reset the connection before the
// response could be read. A lingering connection has left its place (it
// counts for no limit); at most kMaxLingering linger, the oldest closed
// first.
//
// Reading is sliced like sending: one pass receives at most
// kMaxReadBytesPerPass over every connection together, and its newcomers at
// most kMaxNewcomerBytesPerPass, apart, so that neither can starve the
// other; it accepts for at most kAcceptSliceUs (then the rest of the listen
// queue waits for the next pass).
//
// Idle: a connection is idle when nothing was received from it, nothing
// sent to it, and its socket's send queue did not shrink (the client did
// not take what was sent; looked at once a second) for kIdleTimeoutMs.
//
// Responses: "HTTP/1.1 <status> <reason>", Content-Type, Content-Length,
// the fixed headers "Cache-Control: no-store", "X-Frame-Options: DENY" and
// "Connection: close", the password challenge when asked for, a blank line
// and the body.
//
// A streamed response (respondStream) carries "Transfer-Encoding: chunked"
// in place of Content-Length: its body is a SharedBody that its producer
// (the owner's work over passes) appends to while connections send what is
// there, each at most kStreamChunkBytes ahead of its socket, so a client
// that does not read holds no copy of its own. Many connections may send
// one body; it lives as long as the last of them (or its producer). A
// streamed response that is not sent whole within kMaxStreamMs ends with
// its connection.
//
// Sending is sliced like making: one pass (process, with the responses its
// handlers queue) writes at most kMaxWriteBytesPerPass over every
// connection together. A connection left with bytes to send keeps asking
// for write readiness, so the next poll returns at once and a later pass
// goes on with it. A pass walks the connections from the one after the
// connection that spent the last pass's bytes, so readers take turns and
// one large response never starves another.
#pragma once

#include "foundation/endpoint.h"
#include "foundation/json.h"
#include "foundation/minute_lines.h"
#include "foundation/socket.h"
#include "server/attempt_limiter.h"
#include "settings/json_path.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace http {

// Bytes asked of each receive call.
constexpr size_t kReceiveChunkBytes = 8192;
// A header block longer than this without its blank line gets 431: real
// browsers and proxies send a few kilobytes at most.
constexpr size_t kMaxHeaderBytes = 16384;
// The largest body: a settings save or an announcement is far smaller.
constexpr uint64_t kMaxBodyBytes = 1048576;
// Places: connections reading their requests or being answered. A newcomer
// past them makes room, waits or is closed (see the top of this file).
constexpr size_t kMaxConnections = 64;
// Connections beside the places: newcomers within their grace while every
// placed one is too, and those answered without a place. Each is a
// descriptor and a few hundred bytes.
constexpr size_t kMaxWaitingConnections = 32;
// How long after its connect a connection's request may take before it may
// be closed to make room: a remote browser's whole request arrives within a
// round trip of its connect (a few hundred ms at worst), and a request in
// pieces (a POST whose body follows its head) within its grace is answered
// under any crowd.
constexpr int64_t kRoomGraceMs = 500;
// The panel's listen backlog: newcomers the panel does not take yet wait
// there in order. A crowd of a few hundred addresses reconnecting at once
// fits; the kernel caps it at net.core.somaxconn (4096 since Linux 5.4).
constexpr int kPanelListenBacklog = 4096;
// A connection without activity for longer than this is closed.
constexpr int64_t kIdleTimeoutMs = 10000;
// Lines of a head (the request line and the header lines): a browser sends
// about twenty. Past them the head gets 431, so that a head of thousands of
// short lines costs no more than one of long ones.
constexpr size_t kMaxHeaderLines = 100;
// Bytes received in one pass over every connection together (as many as a
// pass may write); the rest waits in the sockets for the next passes (a
// readable socket makes the next poll return at once). A body of the
// largest size comes whole in five passes.
constexpr size_t kMaxReadBytesPerPass = 262144;
// Bytes received in one pass from the newcomers it accepts (each is read at
// once): past them the pass accepts no more. A whole request of the largest
// head is two receives; an operator's is a few hundred bytes.
constexpr size_t kMaxNewcomerBytesPerPass = 65536;
// Connections accepted in one pass, whatever the backlog holds, and the
// time one pass spends accepting and reading them at most: a crowd that
// reconnects tens of thousands of times a second, each connection closed at
// once with what it sent, costs a pass no more than this.
constexpr int kMaxAcceptsPerPass = 256;
constexpr int64_t kAcceptSliceUs = 1000;
// How long a connection answered before its whole request came stays open
// after its response, reading and dropping what the client still sends:
// the response reaches a client across the world in a round trip, and a
// client that reads it stops sending.
constexpr int64_t kLingerMs = 500;
// Connections lingering at once: each is a descriptor and what its socket
// holds.
constexpr size_t kMaxLingering = 64;
// Accepting pauses this long after the process ran out of descriptors, so
// a listener that stays readable does not spin the loop.
constexpr int64_t kAcceptPauseMs = 1000;
// Wrong passwords one client address may send within one window; the next
// requests from it get 429 until the window ends. Only that address: the
// wrong passwords of others never refuse anyone (else anyone could lock the
// operator out by sending them from many addresses).
constexpr uint32_t kMaxWrongPasswords = 10;
constexpr int64_t kWrongPasswordWindowSeconds = 600;
// Connections one client address may hold at once (127.0.0.1 excepted: a
// proxy on this machine carries every client): a browser opens a few.
constexpr size_t kMaxConnectionsPerAddress = 8;
// A whole request must be in within this after the accept.
constexpr int64_t kRequestDeadlineMs = 20000;
// Wrong passwords of every address together within a minute (from the
// first of them) at which one line says the panel is being tried from many
// addresses (it refuses no one: each address keeps its own count).
constexpr int64_t kManyWrongPasswordsPerMinute = 100;
constexpr int64_t kManyWrongPasswordsWindowMs = 60000;
// Addresses the wrong-password count keeps, each with its own count. While
// it keeps that many, an address not among them that sends a wrong password
// is remembered beyond the table (by a 64-bit hash of its key, a few dozen
// bytes) and refused from then on, for a window from the start of that
// memory; the memory holds at most kMaxAddressesBeyondTable and starts anew
// when full. An address that sent no wrong password is never refused.
constexpr size_t kMaxWrongPasswordAddresses = 4096;
constexpr size_t kMaxAddressesBeyondTable = 65536;
// Wrong-password lines logged one by one in a minute; the rest are counted
// and summed up in one line at the end of the minute.
constexpr int kWrongPasswordLinesPerMinute = 10;
// The same for connections closed to make room in a full panel.
constexpr int kMakeRoomLinesPerMinute = 3;
// A streamed body goes out in chunks of at most this many bytes, one at a
// time per connection: all a slow reader holds of its own.
constexpr size_t kStreamChunkBytes = 65536;
// The longest a streamed response may take, start to end: a reader that
// takes a byte now and then cannot keep a body alive for ever.
constexpr int64_t kMaxStreamMs = 60000;
// Bytes written in one pass over every connection together (responses
// queued by the pass's handlers included); the rest goes out in later
// passes. Readers on loopback take whatever is written at once, so without
// a bound eight readers of the 33 MB account list (100,000 accounts) took
// tens of megabytes in one pass. Four chunks cost a pass 60 us of the loop
// (0.15 ms nine times in ten, about 2 ms at worst on a busy machine): far
// below the 2 ms slice that makes a list, and eight such lists still go out
// in a second or two. One chunk a pass made them slower, with no ping of a
// player measurably faster.
constexpr size_t kMaxWriteBytesPerPass = 4 * kStreamChunkBytes;
static_assert(kMaxWriteBytesPerPass >= kStreamChunkBytes, "a pass may send a whole chunk");
static_assert(kMaxReadBytesPerPass == kMaxWriteBytesPerPass, "a pass reads as much as it may write");
static_assert(kReceiveChunkBytes <= kMaxHeaderBytes);
static_assert(kMaxNewcomerBytesPerPass >= kReceiveChunkBytes, "a pass may read a newcomer's first chunk whole");
static_assert(kMaxReadBytesPerPass >= kMaxNewcomerBytesPerPass);
static_assert(kLingerMs < kIdleTimeoutMs, "a lingering connection goes before it would be idle");
static_assert(kRequestDeadlineMs > kIdleTimeoutMs, "a request that keeps coming gets more than the idle time");
static_assert(kMaxConnectionsPerAddress < kMaxConnections, "one address cannot take every connection");
static_assert(kRoomGraceMs < kIdleTimeoutMs, "a connection can be pushed out before it would time out");

// The text without blanks, tabs, CR and LF at its ends.
inline std::string trim(const std::string& text) { return trimSpace(text); }

// {"error": message}: the body of every refused or failed API request.
Json errorJson(const std::string& message);

struct Request {
  std::string method;                          // as sent: "POST" and "post" differ
  std::string path;                            // the target up to its first "?"
  std::string body;                            // exactly Content-Length bytes
  std::map<std::string, std::string> headers;  // lower-case name -> trimmed value
  bool badHost = false;                        // Host repeated, or not a host name or [address] with a port
  bool admitted = false;                       // passed the server's admit check at its head

  // The value stored under exactly that (lower-case) name; empty when absent.
  const std::string& header(const std::string& name) const;
};

// What the bytes received so far hold.
enum class Parse {
  Incomplete,      // wait for more bytes (`needed` says how many the whole request takes, once known)
  Complete,        // `out` holds the request
  HeaderTooLarge,  // more than kMaxHeaderBytes or kMaxHeaderLines before the blank line: 431
  BodyTooLarge,    // Content-Length above kMaxBodyBytes (or negative): 413
};

// How far the search for the end of a head has come: each byte of the
// input is looked at once, however many pieces the head comes in.
struct HeadScan {
  size_t scanned = 0;  // bytes of the input searched so far
  size_t lines = 0;    // lines ended in them (the request line and the header lines)
  size_t end = 0;      // where the blank line begins, once Complete
};

// Goes on searching input (which only grew since the last call with this
// scan) for the blank line: Complete (scan.end set), Incomplete, or
// HeaderTooLarge once the block before the blank line must hold more than
// kMaxHeaderBytes bytes or kMaxHeaderLines lines.
Parse scanHead(std::string_view input, HeadScan& scan);
// Parses a whole head (the bytes before its blank line) into out, without
// its body; `length` is its Content-Length. BodyTooLarge beyond the limit,
// else Complete.
Parse parseHead(std::string_view block, Request& out, uint64_t& length);
// Reads one request from the start of input. `needed` is set to the whole
// request's size once the header block is complete, 0 before that.
Parse parseRequest(std::string_view input, Request& out, size_t& needed);

// A response body that grows while it is sent: `text` only ever grows, and
// `done` is set once it is whole.
struct SharedBody {
  std::string text;
  bool done = false;
};

struct Connection {
  Socket socket = kNoSocket;    // -1 once closed (removed at the end of the pass)
  net::Endpoint peer;           // as accept gave it
  std::string address;          // peer.senderText(): the key of the limits per address
  std::string input;            // the request's head bytes, from its first byte on (and the body's first ones)
  std::string output;           // response bytes not yet sent
  int64_t lastActivityMs = 0;   // unix ms of the accept, the last bytes received, sent or taken by the client
  int64_t acceptedMs = 0;       // unix ms of the accept: the request is due kRequestDeadlineMs after it
  int64_t connectedMs = 0;      // unix ms of the connect (the accept less the time queued): the grace counts from here
  bool closeAfterSend = false;  // a response is queued: read no more, close once sent
  bool placed = false;          // holds one of the kMaxConnections places, else waits beside them
  size_t needed = 0;            // bytes of the whole request once its header is in, else 0
  HeadScan head;                // the search for the end of the head
  Request request;              // the parsed head once `needed` is set; its body fills as it comes
  bool requestIn = false;       // every byte of the request was received: nothing more to wait for
  size_t sendQueued = 0;        // the socket's send queue at the last send or look: less later is the client reading
  std::shared_ptr<const SharedBody> stream;  // a streamed response's body, else null
  size_t streamSent = 0;                     // bytes of the stream's text put into output
  int64_t streamStartMs = 0;                 // unix ms of respondStream
};

class Server {
 public:
  using Handler = std::function<void(Connection&, const Request&)>;

  // Not listening until listen.
  Server(std::string name, Handler handler);
  // Closes every socket; nothing is sent.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Port 0 leaves the server off; a port that cannot be opened warns and
  // leaves it off for the run. True when it listens.
  bool listen(uint16_t port);
  // With loopbackOnly the listener takes connections on 127.0.0.1 only.
  bool listen(uint16_t port, bool loopbackOnly);
  bool listening() const { return listener != kNoSocket; }

  // The poll entries: the listener, then one per connection in order
  // (write while output waits, else read), then one per lingering socket
  // (read). Nothing while not listening.
  void collect(std::vector<pollfd>& fds) const;
  // Connections lingering after their response (see the top of this file).
  size_t lingering() const { return lingering_.size(); }
  // The entries collect appended, with their results, at nowMs.
  void process(const pollfd* fds, size_t count);
  void process(const pollfd* fds, size_t count, int64_t nowMs);

  // Queues the whole response in place of any output, marks the connection
  // to close once it is sent, and sends what the socket takes now.
  void respond(Connection& connection, int status, const std::string& contentType, const std::string& body,
               bool askPassword = false);
  // Queues the head of a chunked 200 response whose body is the shared
  // body, marks the connection to close once the body is sent whole, and
  // sends what is there now.
  void respondStream(Connection& connection, const std::string& contentType, std::shared_ptr<const SharedBody> body);
  // 200-style JSON reply: the compact text as "application/json; charset=utf-8".
  void sendJson(Connection& connection, int status, const Json& value);
  // The access rule, applied by the handler before serving: true when the
  // request may be served, else it has been answered already. In order:
  // a POST whose Origin is not "http://" + Host gets 403 "cross-site
  // request"; a direct request from this machine (loopback peer, Host
  // localhost, 127.0.0.1 or [::1], no forwarding header) passes while the
  // password is empty or trustLocalhost is set, but only while the listener
  // takes loopback connections only (else the machine may forward others
  // to it); an empty password gives 403 with offText; too many wrong
  // passwords from the client's address 429 (those of other addresses
  // never count); then HTTP Basic with the password (any user name), else
  // 401 with the challenge.
  bool authorize(Connection& connection, const Request& request, const std::string& password,
                 const std::string& offText, bool trustLocalhost);

  const std::string name;               // log lines begin with it; the realm of the challenge
  const Handler handler;                // called once per complete request
  // Called once a request's head is whole, before any byte of its body is
  // read (the request has no body yet): false when it has answered the
  // request itself (refused), which then never reaches the handler and
  // whose body is never read. Empty: every request goes on; a request that
  // passed it is marked `admitted`.
  using Admit = std::function<bool(Connection&, const Request&)>;
  Admit admit;
  Socket listener = kNoSocket;          // -1 while not listening
  // Accept order; at most kMaxConnections placed and kMaxWaitingConnections
  // waiting (those closed in this pass wait for its end to leave).
  std::vector<Connection> connections;
  // Wrong passwords per client address (the peer, or what the operator's
  // proxy on this machine names in proxyHeader), at most
  // kMaxWrongPasswordAddresses of them; those beyond them by hash.
  AttemptLimiter wrongPasswords{kMaxWrongPasswords, kWrongPasswordWindowSeconds};
  struct BeyondTable {
    std::unordered_set<uint64_t> keys;  // hashes of the addresses' keys
    int64_t sinceSec = 0;               // unix seconds the memory began
  } beyondTable;
  // The header through which the operator's proxy on this machine names its
  // client: "x-real-ip" (its value), "x-forwarded-for" or "forwarded" (the
  // last hop, the one the proxy appended); empty: none, the key is the peer.
  std::string proxyHeader;
  bool loopbackOnly = false;  // the listener takes connections on 127.0.0.1 only
  // How long an accepted socket had been connected when the panel took it,
  // in ms: the kernel's word (connectedForMs); tests may give their own.
  std::function<int64_t(Socket)> connectedFor = connectedForMs;

  // Unix ms after nowMs at which the next grace of a connection still
  // reading its request ends (0: none): a newcomer may have room then, or a
  // waiting connection must take a place or leave, so the owner wakes the
  // loop.
  int64_t nextGraceEndMs(int64_t nowMs) const;

 private:
  void accept(int64_t nowMs);
  // Receives what the socket holds, at most `budget` bytes (which it
  // lowers), and takes it into the request.
  void read(Connection& connection, int64_t nowMs, size_t& budget);
  // Takes received bytes into the connection's request: the head searched
  // and parsed once whole, the admit check, the body; answers what is
  // refused or whole.
  void take(Connection& connection, std::string_view bytes);
  // Answers with a text body before the request was read whole.
  void refuse(Connection& connection, int status, const char* text);
  // Lets go of the bytes and the parsed head of an answered request.
  static void dropRequest(Connection& connection);
  void flush(Connection& connection, int64_t nowMs);
  // The response is sent whole: closes the connection, or lets its socket
  // linger when the client may still be sending its request.
  void finish(Connection& connection, int64_t nowMs);
  // Drops what lingering sockets received (within the pass's budget) and
  // closes those whose client closed or whose linger is over.
  void tendLingering(const pollfd* fds, size_t count, int64_t nowMs);
  // Bytes in the socket's send queue, sent or not, that the client has not
  // acknowledged (0 when it cannot be read).
  static size_t sendQueue(const Connection& connection);
  void close(Connection& connection);
  // Moves the next chunk of the connection's streamed body into its empty
  // output (the last chunk once the body is whole and sent).
  void refill(Connection& connection);
  // True while the connection has something to send now.
  static bool hasOutput(const Connection& connection);

  // Within its grace: kRoomGraceMs since its connect.
  static bool withinGrace(const Connection& connection, int64_t nowMs);
  // A connection still reading its request that may be closed to make room.
  static bool mayMakeRoom(const Connection& connection, int64_t nowMs);
  // Where a connection that holds no place goes (see the top of this file):
  // one answered stays beside the places while there is room; else it
  // takes a place, free or made, or waits beside them while its grace
  // lasts, else it is closed.
  void placeOrWait(Connection& connection, int64_t nowMs);
  // A free place for the newcomer, or one made by closing a connection past
  // its grace whose address holds more than the newcomer's others.
  bool placeFor(const Connection& newcomer, int64_t nowMs);
  // Room for a newcomer made by closing another connection: a place (of the
  // placed connections past their grace whose address holds more than the
  // newcomer's others), or a waiting place for a newcomer within its grace
  // that can take no place while every waiting place is taken (of the
  // waiting connections that sent bytes but not a whole request); the
  // oldest of the address that holds the most goes. False when none may.
  enum class Room { Place, Waiting };
  bool closeToMakeRoom(const Connection& newcomer, Room room, int64_t nowMs);
  // Open connections of the key.
  size_t holds(const std::string& address) const;
  // Open connections that hold a place (placed), or that wait beside them.
  size_t countOpen(bool placed) const;
  // A place is free, fewer than kMaxWaitingConnections wait, or a placed
  // connection could make room: the listener is read.
  bool roomForNewcomers(int64_t nowMs) const;

  // A socket whose connection was answered before its whole request came,
  // its sending side shut: it closes when the client does, or at untilMs.
  struct Lingering {
    Socket socket = kNoSocket;  // -1 once closed
    int64_t untilMs = 0;        // unix ms
  };
  std::vector<Lingering> lingering_;  // oldest first; polled after the connections

  int64_t passMs_ = 0;             // the time of the current pass
  size_t writeBudget_ = kMaxWriteBytesPerPass;        // bytes the current pass may still write
  size_t readBudget_ = kMaxReadBytesPerPass;          // bytes the current pass may still receive
  size_t newcomerBudget_ = kMaxNewcomerBytesPerPass;  // of them, from the newcomers it accepts
  size_t writeTurn_ = 0;  // the connection the next pass walks first (after the one that spent a budget)
  int64_t acceptPausedUntil_ = 0;  // unix ms
  int64_t lastExpiryMs_ = 0;       // unix ms of the last expiry of wrongPasswords
  MinuteLines wrongLines_;         // wrong passwords
  MinuteLines lockLines_;          // addresses refused for their wrong passwords
  int64_t allWrongSinceMs_ = 0;    // unix ms of the first wrong password of the current window
  int64_t allWrong_ = 0;           // wrong passwords of every address in that window
  MinuteLines roomLines_;          // connections closed to make room
  // Logs one wrong password, or counts it once the minute's lines are used;
  // says once a minute when every address together sent many.
  void noteWrongPassword(const std::string& label, int64_t nowMs);
  // The address may have its password checked at nowSec (see
  // kMaxWrongPasswordAddresses).
  bool passwordCheckAllowed(const std::string& address, int64_t nowSec) const;
  // Counts a wrong password of the address, in the table or beyond it, and
  // says when the address is refused from now on.
  void countWrongPassword(const std::string& address, int64_t nowMs);
  // The lines that sum up what was not logged, once its minute is over.
  void summariseLines(int64_t nowMs);
};

}  // namespace http
