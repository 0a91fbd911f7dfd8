// Inside the data-channel layer: the records behind the public handles and
// the engine that runs them. Not for use outside rtc/.
//
// Ownership. A public PeerConnection owns a detail::Peer; the Engine keeps
// every attached Peer in its table by id until the peer finishes, so a peer
// whose handle was dropped still closes properly. A Peer owns its channels'
// public DataChannel handles; each DataChannel owns a detail::Channel.
//
// Threads. Fields marked "engine" are touched only on the engine thread.
// Fields marked "mutex" are guarded by the record's own mutex; callables are
// guarded by callbackMutex, which is also held while a callable runs, so
// after resetCallbacks returns none of them runs again. Atomics may be read
// anywhere.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rtc/dtls.h"
#include "rtc/rtc.h"
#include "rtc/sdp.h"

struct socket;  // usrsctp

namespace rtc::detail {

class Engine;
struct Endpoint;

void log(LogLevel level, const std::string& text);
bool logEnabled(LogLevel level);

// One message waiting to be handed to SCTP.
struct Outgoing {
  std::vector<uint8_t> bytes;
  uint32_t ppid = 0;
  size_t counted = 0;  // what it adds to bufferedAmount
};

struct Channel {
  // Fixed when the browser opened the channel.
  uint16_t stream = 0;
  std::string label;
  std::string protocol;
  Reliability reliability;
  size_t remoteMaxMessageSize = 0;  // the browser's a=max-message-size
  std::weak_ptr<Peer> peer;

  std::atomic<bool> open{true};     // false once closing or closed
  std::atomic<bool> closed{false};  // onClosed has been delivered

  std::recursive_mutex callbackMutex;
  std::function<void(binary)> onBinary;       // callbackMutex
  std::function<void(std::string)> onString;  // callbackMutex
  std::function<void()> onClosed;             // callbackMutex

  std::mutex sendMutex;
  std::deque<Outgoing> outgoing;  // sendMutex
  std::atomic<size_t> buffered{0};

  std::vector<uint8_t> partial;  // engine: a message still arriving
  bool partialTooLong = false;   // engine: the arriving message is dropped
  bool resetRequested = false;   // engine: our outgoing stream reset was asked
};

struct Peer : std::enable_shared_from_this<Peer> {
  Configuration config;
  uint64_t id = 0;  // unique in the process; the usrsctp AF_CONN address
  std::shared_ptr<Engine> engine;

  mutable std::mutex mutex;
  std::optional<Description> local;          // mutex
  std::optional<Description> remote;         // mutex
  std::optional<std::string> remoteAddress;  // mutex
  bool offered = false;                      // mutex

  std::atomic<PeerConnection::State> state{PeerConnection::State::New};
  std::atomic<PeerConnection::GatheringState> gathering{PeerConnection::GatheringState::New};
  std::atomic<bool> flushPosted{false};  // a flush task is queued

  std::recursive_mutex callbackMutex;
  std::function<void(PeerConnection::State)> onState;               // callbackMutex
  std::function<void(PeerConnection::GatheringState)> onGathering;  // callbackMutex
  std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;  // callbackMutex

  // Engine thread only from here on.
  std::shared_ptr<Endpoint> endpoint;
  sdp::Offer offer;
  std::string iceUfrag;
  std::string icePwd;
  std::vector<sockaddr_storage> checkedAddresses;  // passed a binding check
  std::optional<sockaddr_storage> selected;        // where we send
  bool nominated = false;                          // selected by USE-CANDIDATE
  std::unique_ptr<DtlsSession> dtls;
  bool dtlsVerified = false;  // the fingerprint matched; SCTP started
  struct socket* sctp = nullptr;
  bool sctpUp = false;
  std::map<uint16_t, std::shared_ptr<DataChannel>> channels;
  std::vector<uint8_t> notification;  // a notification still arriving
  std::vector<uint16_t> pendingResets;
  int64_t startedMs = 0;
  int64_t lastHeardMs = 0;
  bool attached = false;
  bool finished = false;
  size_t mtu = 0;
  size_t maxMessageSize = 0;

  void setState(PeerConnection::State next);
  void setGathering(PeerConnection::GatheringState next);
  void resetAllCallbacks();
};

// A UDP socket and the peers reachable through it.
struct Endpoint {
  int fd = -1;
  uint16_t port = 0;
  std::string key;  // mux key; empty for a socket of one peer
  std::vector<std::string> candidates;
  // Engine thread only:
  std::unordered_map<std::string, std::weak_ptr<Peer>> byUfrag;
  std::unordered_map<std::string, std::weak_ptr<Peer>> byAddress;  // addressKey()
  size_t users = 0;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // The running engine, started on first use.
  static std::shared_ptr<Engine> get();
  // Stops the running engine (if any); see rtc::Cleanup.
  static std::shared_future<void> cleanup();

  Engine();
  ~Engine();

  // Runs task on the engine thread; dropped once the engine stopped.
  void post(std::function<void()> task);
  // The UDP socket a peer with this configuration uses; binds it when
  // needed. Any thread; throws std::runtime_error.
  std::shared_ptr<Endpoint> endpointFor(const Configuration& config);
  const DtlsContext& dtls() const { return *dtls_; }

  // Engine thread: a peer that was given its offer starts taking checks.
  void attach(const std::shared_ptr<Peer>& peer);
  // Engine thread: ends a peer with its final state.
  void finish(Peer& peer, PeerConnection::State final);
  // Engine thread: hands queued messages of peer to SCTP.
  void flush(Peer& peer);
  // Engine thread: starts resetting a channel's outgoing stream.
  void closeChannel(Peer& peer, uint16_t stream);

  // usrsctp hooks (engine thread).
  int sctpOutput(uint64_t peerId, const void* data, size_t size);
  void sctpReadable(uint64_t peerId);

 private:
  void run();
  void stop();
  int64_t nextTimeoutMs(int64_t nowMs);
  void receiveFrom(Endpoint& endpoint, int64_t nowMs);
  void onStun(Endpoint& endpoint, const sockaddr_storage& from, std::span<const uint8_t> data, int64_t nowMs);
  void onDtls(Endpoint& endpoint, const sockaddr_storage& from, std::span<const uint8_t> data, int64_t nowMs);
  void sendTo(const Peer& peer, const uint8_t* data, size_t size);
  bool startSctp(Peer& peer);
  void serviceSctp(Peer& peer);
  void onSctpMessage(Peer& peer, uint16_t stream, uint32_t ppid, std::vector<uint8_t>& data);
  void onSctpNotification(Peer& peer);
  void openChannel(Peer& peer, uint16_t stream, std::span<const uint8_t> message);
  void channelClosedByBrowser(Peer& peer, uint16_t stream);
  void requestReset(Peer& peer, uint16_t stream);
  void checkTimers(int64_t nowMs);
  void serviceDirty();
  void releaseEndpoint(Peer& peer);

  std::unique_ptr<DtlsContext> dtls_;
  int wakeFd_ = -1;
  std::thread thread_;

  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;          // mutex_
  std::vector<std::shared_ptr<Endpoint>> endpoints_;  // mutex_
  bool stopping_ = false;                             // mutex_

  // Engine thread only:
  std::unordered_map<uint64_t, std::shared_ptr<Peer>> peers_;
  std::vector<uint64_t> dirty_;  // peers whose SCTP socket has something
  std::vector<uint8_t> receiveBuffer_;
  int64_t lastTimerMs_ = 0;
  int64_t lastHousekeepingMs_ = 0;
};

// The record behind a public channel handle.
struct ChannelAccess {
  static Channel& of(rtc::Channel& handle) { return *handle.impl_; }
};

// Marks a channel closed and, once, calls its onClosed; then lets go of its
// callables. Engine thread.
void deliverClosed(Channel& channel);

// Milliseconds of a monotonic clock.
int64_t nowMs();
// "1.2.3.4:5" or "[::1]:5".
std::string addressText(const sockaddr_storage& address);
// A map key of the address family, address and port.
std::string addressKey(const sockaddr_storage& address);

}  // namespace rtc::detail
