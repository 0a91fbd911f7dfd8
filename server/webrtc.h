// The WebRTC transport of web clients, as the server core uses it: one peer
// connection per client connection id, a reliable "tcp" channel carrying the
// message stream and an unreliable "udp" channel carrying datagrams. Both
// channels are opened by the client and told apart by their label alone; a
// channel with any other label is left alone.
//
// Threads. The data-channel layer (rtc/) calls the callables installed by
// offer on its own thread. They only post: an Event goes into `queue` under
// `queueMutex`, and one byte goes to the loopback UDP socket `wakeSocket`,
// which the poll loop watches (this is a PollSource). handlePoll takes the
// whole queue out and turns each event into a call of one of the five
// Callbacks, on the main thread. Everything except `queue` and its counts
// belongs to the main thread.
//
// The one rule that keeps it correct: an event is acted on only while
// `connections` holds its id with the serial of the peer connection that
// posted it. A connection closed or replaced under the same id never reaches
// the callables again, so onClosed runs at most once per connection.
//
// Connection ids share one 64-bit space with session ids: below 2^48 an id is
// a WebSocket session's own datagram channel, from 2^48 up a WebRTC-only
// connection. WebRtc itself gives ids no meaning.
//
// Lifecycle of a connection: offer (entry, no channels) -> Answer handled
// (onAnswer) -> Open of "tcp"/"udp" (channel stored, onOpen) -> gone by a
// Closed event or expire (removed, then onClosed), or by close, a new offer
// under the same id or destruction (removed, no onClosed).
#pragma once

#include "server/poll_source.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rtc {
class PeerConnection;
class DataChannel;
}  // namespace rtc

class WebRtc : public PollSource {
 public:
  struct Callbacks {
    // The answer SDP of a connection, already rewritten by answerSdp.
    std::function<void(uint64_t id, const std::string& sdp)> onAnswer;
    // A "udp" or "tcp" channel opened; address is "host:port" of the
    // client on the selected pair, empty when the layer has none.
    std::function<void(uint64_t id, const std::string& label, const std::string& address)> onOpen;
    // One binary message on "udp" / on "tcp".
    std::function<void(uint64_t id, const uint8_t* data, size_t length)> onUnreliable;
    std::function<void(uint64_t id, const uint8_t* data, size_t length)> onReliable;
    // The connection is gone (failed, closed by the client, a channel
    // closed, or expired); called after its entry was removed.
    std::function<void(uint64_t id)> onClosed;
  };

  enum class EventKind : int32_t { Answer = 0, Open = 1, Closed = 2, Message = 3 };

  struct Event {
    uint64_t id = 0;
    uint64_t serial = 0;  // of the peer connection that posted it
    EventKind kind = EventKind::Answer;
    std::string text;                           // answer SDP (Answer) or channel label (Open, Message)
    std::string address;                        // remote address (Open)
    std::vector<std::byte> data;                // message bytes (Message)
    std::shared_ptr<rtc::DataChannel> channel;  // the channel that opened (Open)
  };

  struct Connection {
    uint64_t serial = 0;
    std::shared_ptr<rtc::PeerConnection> peer;
    std::shared_ptr<rtc::DataChannel> unreliable;  // "udp", null until it opens
    std::shared_ptr<rtc::DataChannel> reliable;    // "tcp", null until it opens
    int64_t lastActivity = 0;                      // unix ms: the offer, then each handled event
  };

  // Connections held at once, whoever offered them: each one holds DTLS
  // and SCTP state in the layer, so the number is capped for the process.
  static constexpr size_t kMaxConnections = 1000;
  // Largest message the "tcp" channel is given at once; browsers accept
  // far more, but smaller messages keep one long frame from holding up the
  // SCTP association.
  static constexpr size_t kMaxReliableMessageBytes = 16384;
  // Message bytes the queue may hold until the main thread takes it, each
  // event counted with kQueuedEventBytes more for its bookkeeping. The
  // layer hands over every message as it arrives, with no flow control
  // towards the client, so a flood faster than the main thread handles it
  // would grow the queue without end. Beyond the cap a "udp" message is
  // dropped (datagrams may be lost) and a "tcp" message closes its
  // connection instead (a stream cannot skip bytes).
  static constexpr size_t kMaxQueuedMessageBytes = 64u << 20;
  static constexpr size_t kQueuedEventBytes = 256;

  explicit WebRtc(Callbacks callbacks);
  ~WebRtc() override;
  WebRtc(const WebRtc&) = delete;
  WebRtc& operator=(const WebRtc&) = delete;

  // Opens the wake socket and installs the layer's log sink; called once.
  // False (the reason logged) when the loopback socket cannot be made: the
  // owner then destroys the object.
  bool start(uint16_t port, const std::string& announcedAddress);
  // Takes a client's SDP offer under a connection id; the answer comes
  // later through onAnswer. An earlier connection under the id goes
  // without onClosed. A refused offer (bad SDP, or kMaxConnections other
  // connections held) is logged and leaves no entry.
  void offer(uint64_t id, const std::string& sdp);
  // Drops one connection without calling onClosed.
  void close(uint64_t id);
  // Drops connections with no event for more than maxAgeMs that alive(id)
  // no longer wants, calling onClosed for each.
  void expire(int64_t maxAgeMs, std::function<bool(uint64_t)> alive);
  // The bytes of the message stream on "tcp", in messages of at most
  // kMaxReliableMessageBytes. False when there is no open "tcp" channel or
  // a send failed (pieces already sent stay sent).
  bool sendReliable(uint64_t id, const uint8_t* data, size_t length);
  // One datagram on "udp", never cut. False when not sent.
  bool sendUnreliable(uint64_t id, const uint8_t* data, size_t length);
  // Bytes the layer still holds for sending on "tcp"; 0 without one.
  size_t bufferedAmount(uint64_t id) const;

  void collectPoll(std::vector<pollfd>& fds) override;
  void handlePoll(const pollfd* fds, size_t count) override;

  // Called on the layer's thread: queues the event and sends the wake byte.
  void post(Event&& event);
  // The answer of an Answer event, with every host candidate pointing to
  // the announced address (unchanged when there is none).
  std::string answerSdp(const Event& event) const;

  // Members; all but the queue and its counts are the main thread's.
  Callbacks callbacks;
  uint16_t port = 0;                           // the WebRTC UDP port; 0 until start
  std::string announcedAddress;                // written into host candidates; empty: none
  uint64_t nextSerial = 1;                     // serial of the next peer connection
  std::map<uint64_t, Connection> connections;  // live connections by id
  std::mutex queueMutex;                       // guards queue
  std::vector<Event> queue;                    // posted and not yet handled, oldest first
  size_t queuedMessageBytes = 0;               // counted against kMaxQueuedMessageBytes; guarded by queueMutex
  std::set<uint64_t> overflowedSerials;        // connections closed by the cap in this batch; guarded by queueMutex
  int wakeSocket = -1;                         // loopback UDP socket; -1 until start succeeds
  sockaddr_in wakeAddress{};                   // the wake socket's own address
};
