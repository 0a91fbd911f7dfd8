// The WebRTC data-channel peer of the server: the public surface.
//
// A PeerConnection answers a browser's offer and carries the data channels
// that the browser opens. Underneath: an ICE-lite agent on one shared UDP port
// (host candidates only), DTLS 1.2 with the server in the passive role and a
// self-signed ECDSA P-256 certificate made once per process, SCTP (usrsctp)
// over DTLS, and the data channel establishment protocol of RFC 8832.
//
// Threads. The layer runs one thread of its own, started with the first peer
// connection; every protocol step and every callable installed here runs on
// it, one at a time. Any other thread may call any method; send and
// bufferedAmount are made for use from the application's own thread while
// messages are being delivered. A callable may call back into the layer
// (send, close, resetCallbacks) but must not wait for the layer's thread.
// After resetCallbacks returns, no callable of that object runs any more.
//
// Errors. Methods that take outside input (Description, setRemoteDescription,
// send) throw std::exception subclasses on bad input or a closed channel; the
// layer never throws into its own thread.
//
// Use, in short:
//   rtc::Configuration config;
//   config.enableIceUdpMux = true;
//   config.portRangeBegin = config.portRangeEnd = 50000;
//   auto pc = std::make_shared<rtc::PeerConnection>(config);
//   pc->onGatheringStateChange([pc](auto s) { if (s == Complete) use(*pc->localDescription()); });
//   pc->onDataChannel([](std::shared_ptr<rtc::DataChannel> dc) { dc->onMessage(...); });
//   pc->setRemoteDescription(rtc::Description(offerText, rtc::Description::Type::Offer));
//   ...
//   pc->resetCallbacks(); pc->close();
//   rtc::Cleanup().wait();   // at the end of the process
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

namespace detail {
struct Peer;
struct Channel;
struct ChannelAccess;
}  // namespace detail

using binary = std::vector<std::byte>;

// ---- Log sink -------------------------------------------------------------

enum class LogLevel { None = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Verbose = 6 };

// Messages at level or more severe go to callback (on whatever thread logs
// them). Without a call to InitLogger the layer logs nothing. A later call
// replaces the earlier one; LogLevel::None or an empty callback turns logging
// off.
void InitLogger(LogLevel level, std::function<void(LogLevel, std::string)> callback);

// ---- Configuration --------------------------------------------------------

struct IceServer {
  std::string hostname;
  uint16_t port = 3478;
};

struct ProxyServer {
  std::string hostname;
  uint16_t port = 0;
};

struct Configuration {
  // STUN and TURN servers. The agent is ICE-lite with host candidates only,
  // so this must stay empty: a peer connection with servers refuses to start.
  std::vector<IceServer> iceServers;
  // Proxies are not supported; must stay empty.
  std::optional<ProxyServer> proxyServer;
  // The local address to bind and to offer as the only host candidate;
  // without one, the socket binds every IPv4 address and every IPv4
  // interface address that is up becomes a host candidate (loopback only
  // when there is no other).
  std::optional<std::string> bindAddress;
  // true: every peer connection of the process with the same port range
  // shares one UDP socket on portRangeBegin (0: a port the system chooses,
  // once). false: each peer connection binds its own socket on the first
  // free port of the range (0..0: any port).
  bool enableIceUdpMux = false;
  uint16_t portRangeBegin = 1024;
  uint16_t portRangeEnd = 65535;
  // Largest UDP payload we send (DTLS record carrying one SCTP packet).
  std::optional<size_t> mtu;
  // Largest message we accept, announced as a=max-message-size.
  std::optional<size_t> maxMessageSize;
};

// ---- Session description ----------------------------------------------------

class Description {
 public:
  enum class Type { Unspec, Offer, Answer, Pranswer, Rollback };

  // Keeps the text; throws std::invalid_argument when it is not SDP at all
  // (it must begin with "v=0"). Whether an offer is usable is checked by
  // PeerConnection::setRemoteDescription.
  Description(const std::string& sdp, Type type = Type::Unspec);

  Type type() const { return type_; }
  std::string typeString() const;  // "offer", "answer", ...

  // The text with the given line end after every line.
  std::string generateSdp(std::string_view eol = "\r\n") const;
  // The text with CRLF line ends.
  operator std::string() const { return generateSdp("\r\n"); }

 private:
  std::vector<std::string> lines_;
  Type type_;
};

// ---- Channels -------------------------------------------------------------

// How a channel delivers, from the browser's DATA_CHANNEL_OPEN.
struct Reliability {
  bool unordered = false;
  std::optional<uint32_t> maxRetransmits;     // partial reliability by count
  std::optional<uint32_t> maxPacketLifeTime;  // partial reliability by time, ms
};

class Channel {
 public:
  virtual ~Channel();

  // Binary messages to binaryCallback, text messages to stringCallback;
  // either may be empty (those messages are dropped).
  void onMessage(std::function<void(binary data)> binaryCallback, std::function<void(std::string data)> stringCallback);
  // Once, when the channel closes: the browser closed it (stream reset), we
  // closed it, or its peer connection went away.
  void onClosed(std::function<void()> callback);
  void resetCallbacks();

  bool isOpen() const;
  bool isClosed() const;
  // Bytes accepted by send and not yet handed to SCTP.
  size_t bufferedAmount() const;

  // One call is one message. Returns true when the message went to SCTP at
  // once, false when it waits behind earlier ones (it is still sent). Throws
  // std::runtime_error when the channel is not open, the message is larger
  // than the browser accepts, or the layer's buffer for this channel
  // (kMaxBufferedAmount) would overflow.
  bool send(const std::byte* data, size_t size);
  bool send(const binary& data) { return send(data.data(), data.size()); }
  bool send(const std::string& text);

  // Resets the outgoing stream (RFC 8831 6.7); onClosed follows.
  void close();

  // Per channel, what may wait in the layer before send refuses more.
  static constexpr size_t kMaxBufferedAmount = 16 * 1024 * 1024;

 protected:
  friend struct detail::ChannelAccess;
  explicit Channel(std::shared_ptr<detail::Channel> impl);
  std::shared_ptr<detail::Channel> impl_;
};

class DataChannel final : public Channel {
 public:
  explicit DataChannel(std::shared_ptr<detail::Channel> impl);
  ~DataChannel() override;
  std::string label() const;
  std::string protocol() const;
  uint16_t stream() const;
  Reliability reliability() const;
};

// ---- Peer connection ------------------------------------------------------

class PeerConnection {
 public:
  enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
  enum class GatheringState { New, InProgress, Complete };

  explicit PeerConnection(Configuration config = {});
  ~PeerConnection();  // closes the connection
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Takes the browser's offer. The answer is made and the host candidates
  // gathered without further calls: onGatheringStateChange reports Complete
  // when localDescription holds the answer. Throws std::invalid_argument on
  // an offer we cannot answer, std::runtime_error when the UDP port cannot be
  // bound or the connection was already given an offer or closed.
  void setRemoteDescription(Description description);

  std::optional<Description> localDescription() const;
  std::optional<Description> remoteDescription() const;
  // "host:port" ("[v6]:port" for IPv6) of the browser's address on the
  // selected candidate pair; nothing before the first valid check.
  std::optional<std::string> remoteAddress() const;

  State state() const;
  GatheringState gatheringState() const;

  void onStateChange(std::function<void(State)> callback);
  void onGatheringStateChange(std::function<void(GatheringState)> callback);
  // A channel that the browser opened, already open.
  void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);
  void resetCallbacks();

  // Ends the connection (SCTP abort, DTLS close_notify); the state becomes
  // Closed on the layer's thread. Idempotent.
  void close();

 private:
  std::shared_ptr<detail::Peer> impl_;
};

// Closes what is left, stops the layer's thread, releases usrsctp and the
// certificate. The future is ready when all that is done. A later
// PeerConnection starts the layer afresh.
std::shared_future<void> Cleanup();

}  // namespace rtc
