// The engine: the layer's one thread, its UDP sockets and the ICE-lite agent.
//
// One pass of the thread: poll the wake eventfd and every UDP socket (the
// timeout is the nearest DTLS retransmission, or the SCTP tick while
// associations exist), run the posted tasks, read at most kDatagramsPerPass
// datagrams per socket, drive the timers (usrsctp ticks, DTLS retransmission,
// peer time-outs), then serve every peer whose SCTP socket became readable or
// writable.
//
// Demultiplexing (RFC 7983) by the first byte of a datagram: 0..3 STUN,
// 20..63 DTLS, everything else is dropped. A STUN binding request finds its
// peer by the local part of USERNAME ("ourUfrag:theirUfrag"), must carry a
// MESSAGE-INTEGRITY under that peer's password and is answered with
// XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY and FINGERPRINT; its source address
// then belongs to the peer. DTLS finds its peer by source address only, so
// nothing reaches DTLS from an address that has not passed a check. The
// browser is the controlling agent: a check with USE-CANDIDATE selects the
// address we send to; before that, the last checked address that spoke is
// used.
//
// usrsctp is started without threads of its own; its timers are driven from
// here, so every usrsctp call and callback happens on this thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <usrsctp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "rtc/dcep.h"
#include "rtc/internal.h"
#include "rtc/stun.h"

namespace rtc::detail {

namespace {

// Bounded work per pass, so one busy socket cannot starve the others.
constexpr int kDatagramsPerPass = 256;
// The largest UDP datagram we read; larger ones are cut and then fail to
// parse.
constexpr size_t kReceiveBufferSize = 65536;
// usrsctp's clock runs in 10 ms ticks; serve it that often while
// associations exist.
constexpr int64_t kSctpTickMs = 10;
// Peer time-outs: a peer must be connected this long after its offer, and a
// connected browser checks consent every few seconds (RFC 7675), so this
// much silence means it is gone.
constexpr int64_t kConnectTimeoutMs = 30000;
constexpr int64_t kSilenceTimeoutMs = 30000;
constexpr int64_t kHousekeepingMs = 250;
// Addresses one peer may validate; more are answered but not remembered.
constexpr size_t kMaxCheckedAddresses = 8;
// usrsctp socket buffers.
constexpr int kSctpBufferBytes = 1024 * 1024;
// Streams per direction we accept; browsers open channels on low ids.
constexpr uint16_t kSctpStreams = 1024;
constexpr uint16_t kLocalSctpPort = 5000;
// Overhead of a DTLS 1.2 AEAD record (header 13, nonce 8, tag 16), rounded up.
constexpr size_t kDtlsOverhead = 64;

std::mutex globalMutex;
std::shared_ptr<Engine> running;       // globalMutex
std::shared_future<void> lastCleanup;  // globalMutex
Engine* current = nullptr;             // the engine whose thread owns usrsctp

int sctpOutputHook(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
  if (!current) return -1;
  return current->sctpOutput(uint64_t(reinterpret_cast<uintptr_t>(address)), buffer, length);
}

void sctpUpcall(struct socket*, void* arg, int) {
  if (current) current->sctpReadable(uint64_t(reinterpret_cast<uintptr_t>(arg)));
}

void* sctpAddress(uint64_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i && out.size() < 8; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
      char text[INET_ADDRSTRLEN];
      auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    freeifaddrs(list);
  }
  if (out.empty()) out.emplace_back("127.0.0.1");
  return out;
}

// Binds a UDP socket on the first free port of [begin, end]; -1 when none.
int bindUdp(const std::string& address, uint16_t begin, uint16_t end, uint16_t* boundPort) {
  in_addr ip{};
  if (inet_pton(AF_INET, address.c_str(), &ip) != 1) throw std::runtime_error("bad bind address " + address);
  if (end < begin) end = begin;
  for (uint32_t port = begin; port <= end; ++port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int size = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = ip;
    sa.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      socklen_t length = sizeof sa;
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
      *boundPort = ntohs(sa.sin_port);
      return fd;
    }
    close(fd);
  }
  return -1;
}

}  // namespace

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string addressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    std::string out = "[";
    out += text;
    out += "]:";
    out += std::to_string(ntohs(in6->sin6_port));
    return out;
  }
  return {};
}

std::string addressKey(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    std::string key(7, '\0');
    key[0] = '4';
    std::memcpy(key.data() + 1, &in->sin_addr, 4);
    std::memcpy(key.data() + 5, &in->sin_port, 2);
    return key;
  }
  if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    std::string key(19, '\0');
    key[0] = '6';
    std::memcpy(key.data() + 1, &in6->sin6_addr, 16);
    std::memcpy(key.data() + 17, &in6->sin6_port, 2);
    return key;
  }
  return {};
}

// ---- Life of the engine -------------------------------------------------------

std::shared_ptr<Engine> Engine::get() {
  std::unique_lock lock(globalMutex);
  if (running) return running;
  // usrsctp is global: a new engine starts only after the last one released it.
  if (lastCleanup.valid()) lastCleanup.wait();
  running = std::make_shared<Engine>();
  return running;
}

std::shared_future<void> Engine::cleanup() {
  std::shared_ptr<Engine> engine;
  std::promise<void> done;
  std::shared_future<void> future = done.get_future().share();
  {
    std::lock_guard lock(globalMutex);
    engine = std::move(running);
    running.reset();
    if (!engine) {
      done.set_value();
      return future;
    }
    lastCleanup = future;
  }
  // Joined on a thread of its own, so waiting is the caller's choice.
  std::thread([engine = std::move(engine), done = std::move(done)]() mutable {
    engine->stop();
    engine.reset();
    done.set_value();
  }).detach();
  return future;
}

Engine::Engine() : dtls_(std::make_unique<DtlsContext>()), receiveBuffer_(kReceiveBufferSize) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error("rtc: no eventfd");
  thread_ = std::thread([this] { run(); });
}

Engine::~Engine() {
  if (thread_.joinable()) stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void Engine::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Endpoint> Engine::endpointFor(const Configuration& config) {
  std::string address = config.bindAddress.value_or("0.0.0.0");
  std::string key;
  if (config.enableIceUdpMux) {
    key = address + "|" + std::to_string(config.portRangeBegin) + "|" + std::to_string(config.portRangeEnd);
  }
  std::shared_ptr<Endpoint> endpoint;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("rtc: the layer was cleaned up");
    if (!key.empty()) {
      for (auto& e : endpoints_)
        if (e->key == key) return e;
    }
    uint16_t port = 0;
    int fd = bindUdp(address, config.portRangeBegin, config.portRangeEnd, &port);
    if (fd < 0)
      throw std::runtime_error(
          "rtc: cannot bind UDP " + address + " port " + std::to_string(config.portRangeBegin) +
          (config.portRangeEnd != config.portRangeBegin ? "-" + std::to_string(config.portRangeEnd) : std::string()) +
          " (" + std::strerror(errno) + ")");
    endpoint = std::make_shared<Endpoint>();
    endpoint->fd = fd;
    endpoint->port = port;
    endpoint->key = key;
    endpoint->candidates = address == "0.0.0.0" ? interfaceAddresses() : std::vector<std::string>{address};
    endpoints_.push_back(endpoint);
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);  // poll the new socket
  return endpoint;
}

void Engine::run() {
  current = this;
  usrsctp_init_nothreads(0, sctpOutputHook, nullptr);
  // WebRTC peers speak neither ECN, ASCONF nor AUTH; stream reset and
  // partial reliability are what data channels need.
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_asconf_enable(0);
  usrsctp_sysctl_set_sctp_auth_enable(0);
  usrsctp_sysctl_set_sctp_pr_enable(1);
  usrsctp_sysctl_set_sctp_reconfig_enable(1);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  lastTimerMs_ = nowMs();
  lastHousekeepingMs_ = lastTimerMs_;

  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Endpoint>> polled;
  std::vector<std::function<void()>> tasks;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      polled = endpoints_;
    }
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    for (auto& e : polled) fds.push_back(pollfd{e->fd, POLLIN, 0});
    int64_t now = nowMs();
    poll(fds.data(), fds.size(), int(nextTimeoutMs(now)));
    now = nowMs();
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
      if (stopping_) break;
    }
    for (auto& task : tasks) task();
    tasks.clear();
    serviceDirty();
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLERR)) receiveFrom(*polled[i - 1], now);
    checkTimers(nowMs());
    serviceDirty();
  }

  // Tasks posted before the stop still run (closing peers), then every peer
  // ends and usrsctp is given time to free its associations.
  for (auto& task : tasks) task();
  std::vector<std::shared_ptr<Peer>> left;
  for (auto& [id, peer] : peers_) left.push_back(peer);
  for (auto& peer : left) finish(*peer, PeerConnection::State::Closed);
  peers_.clear();
  for (int i = 0; i < 300; ++i) {
    usrsctp_handle_timers(uint32_t(kSctpTickMs));
    if (usrsctp_finish() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSctpTickMs));
  }
  current = nullptr;
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_) close(e->fd);
  endpoints_.clear();
  tasks_.clear();
}

int64_t Engine::nextTimeoutMs(int64_t now) {
  int64_t timeout = kHousekeepingMs;
  bool anySctp = false;
  for (auto& [id, peer] : peers_) {
    if (peer->sctp) anySctp = true;
    if (peer->dtls) {
      if (auto t = peer->dtls->timeoutMs()) timeout = std::min(timeout, *t);
    }
  }
  if (anySctp) timeout = std::min(timeout, kSctpTickMs - std::min(kSctpTickMs, now - lastTimerMs_));
  return std::max<int64_t>(timeout, 0);
}

// ---- Datagrams --------------------------------------------------------------

void Engine::receiveFrom(Endpoint& endpoint, int64_t now) {
  for (int i = 0; i < kDatagramsPerPass; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(endpoint.fd, receiveBuffer_.data(), receiveBuffer_.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or an ICMP error of an earlier send
    }
    if (n == 0) continue;
    std::span<const uint8_t> data(receiveBuffer_.data(), size_t(n));
    uint8_t first = data[0];
    if (first <= 3) {
      onStun(endpoint, from, data, now);
    } else if (first >= 20 && first <= 63) {
      onDtls(endpoint, from, data, now);
      serviceDirty();
    }
  }
}

void Engine::sendTo(const Peer& peer, const uint8_t* data, size_t size) {
  if (!peer.endpoint || !peer.selected) return;
  const sockaddr_storage& to = *peer.selected;
  socklen_t length = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  sendto(peer.endpoint->fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), length);
}

void Engine::onStun(Endpoint& endpoint, const sockaddr_storage& from, std::span<const uint8_t> data, int64_t now) {
  auto message = stun::parse(data);
  if (!message || message->type != stun::kBindingRequest) return;
  std::string_view username = message->username;
  size_t colon = username.find(':');
  if (colon == std::string_view::npos) return;
  auto found = endpoint.byUfrag.find(std::string(username.substr(0, colon)));
  if (found == endpoint.byUfrag.end()) return;
  auto peer = found->second.lock();
  if (!peer || peer->finished) return;
  if (!stun::checkIntegrity(data, *message, peer->icePwd)) return;

  // The peer's view is brought up to date before the reply leaves, so a
  // browser that reacts at once finds the address already selected.
  peer->lastHeardMs = now;
  std::string key = addressKey(from);
  bool known = std::any_of(peer->checkedAddresses.begin(), peer->checkedAddresses.end(),
                           [&](const sockaddr_storage& a) { return addressKey(a) == key; });
  if (!known && peer->checkedAddresses.size() < kMaxCheckedAddresses) {
    log(LogLevel::Debug, "peer " + addressText(from) + ": binding check passed");
    peer->checkedAddresses.push_back(from);
    endpoint.byAddress[key] = peer;
    known = true;
  }
  if (known && (message->useCandidate || !peer->selected)) {
    if (message->useCandidate) peer->nominated = true;
    peer->selected = from;
    std::lock_guard lock(peer->mutex);
    peer->remoteAddress = addressText(from);
  }
  auto reply = stun::bindingSuccess(message->transactionId, from, peer->icePwd);
  socklen_t length = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  sendto(endpoint.fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
}

void Engine::onDtls(Endpoint& endpoint, const sockaddr_storage& from, std::span<const uint8_t> data, int64_t now) {
  auto found = endpoint.byAddress.find(addressKey(from));
  if (found == endpoint.byAddress.end()) return;
  auto peer = found->second.lock();
  if (!peer || peer->finished) return;
  peer->lastHeardMs = now;
  if (!peer->nominated && addressKey(*peer->selected) != found->first) {
    peer->selected = from;
    std::lock_guard lock(peer->mutex);
    peer->remoteAddress = addressText(from);
  }
  if (!peer->dtls) {
    Peer* raw = peer.get();
    peer->dtls = std::make_unique<DtlsSession>(*dtls_, peer->mtu,
                                               [this, raw](const uint8_t* d, size_t n) { sendTo(*raw, d, n); });
  }
  auto state = peer->dtls->receive(data, [&](std::span<const uint8_t> record) {
    if (!peer->dtlsVerified && !startSctp(*peer)) return;
    if (peer->sctp) usrsctp_conninput(sctpAddress(peer->id), record.data(), record.size(), 0);
  });
  if (state == DtlsSession::State::Open && !peer->dtlsVerified && !peer->finished) startSctp(*peer);
  if (peer->finished) return;
  if (state == DtlsSession::State::Failed) {
    log(LogLevel::Warning, "peer " + addressText(from) + ": DTLS failed (" + peer->dtls->error() + ")");
    finish(*peer, PeerConnection::State::Failed);
  } else if (state == DtlsSession::State::Closed) {
    finish(*peer, PeerConnection::State::Closed);
  }
}

// ---- Peers ------------------------------------------------------------------

void Engine::attach(const std::shared_ptr<Peer>& peer) {
  if (peer->attached) return;
  if (peer->finished) {  // closed before its offer reached this thread
    releaseEndpoint(*peer);
    return;
  }
  peer->attached = true;
  peer->startedMs = nowMs();
  peer->lastHeardMs = peer->startedMs;
  peers_[peer->id] = peer;
  peer->endpoint->users++;
  peer->endpoint->byUfrag[peer->iceUfrag] = peer;
  peer->setState(PeerConnection::State::Connecting);
  peer->setGathering(PeerConnection::GatheringState::InProgress);
  peer->setGathering(PeerConnection::GatheringState::Complete);
}

void Engine::releaseEndpoint(Peer& peer) {
  auto endpoint = std::move(peer.endpoint);
  if (!endpoint) return;
  if (peer.attached) {
    endpoint->byUfrag.erase(peer.iceUfrag);
    for (const auto& a : peer.checkedAddresses) {
      auto found = endpoint->byAddress.find(addressKey(a));
      if (found != endpoint->byAddress.end() && found->second.lock().get() == &peer) endpoint->byAddress.erase(found);
    }
    --endpoint->users;
  }
  if (endpoint->users == 0 && endpoint->key.empty()) {
    std::lock_guard lock(mutex_);
    endpoints_.erase(std::remove(endpoints_.begin(), endpoints_.end(), endpoint), endpoints_.end());
    close(endpoint->fd);
  }
}

void Engine::finish(Peer& peer, PeerConnection::State final) {
  if (peer.finished) {
    return;
  }
  peer.finished = true;
  auto keep = peer.shared_from_this();
  // Channels first, so their owners hear of it before the connection's end.
  auto channels = std::move(peer.channels);
  peer.channels.clear();
  for (auto& entry : channels) deliverClosed(ChannelAccess::of(*entry.second));
  if (peer.sctp) {
    usrsctp_set_upcall(peer.sctp, nullptr, nullptr);
    usrsctp_close(peer.sctp);  // SO_LINGER 0: an ABORT goes out now
    peer.sctp = nullptr;
    usrsctp_deregister_address(sctpAddress(peer.id));
  }
  if (peer.dtls) peer.dtls->shutdown();
  releaseEndpoint(peer);
  peers_.erase(peer.id);
  peer.setState(final);
  // The callables often hold the connection itself; letting go of them here
  // breaks that cycle.
  peer.resetAllCallbacks();
}

void Engine::checkTimers(int64_t now) {
  int64_t elapsed = now - lastTimerMs_;
  if (elapsed >= kSctpTickMs) {
    usrsctp_handle_timers(uint32_t(elapsed));
    lastTimerMs_ = now;
  }
  std::vector<std::shared_ptr<Peer>> failed;
  for (auto& [id, peer] : peers_) {
    if (peer->dtls && peer->dtls->state() == DtlsSession::State::Handshaking) {
      if (auto t = peer->dtls->timeoutMs(); t && *t <= 0) {
        if (peer->dtls->handleTimeout() == DtlsSession::State::Failed) failed.push_back(peer);
      }
    }
  }
  if (now - lastHousekeepingMs_ >= kHousekeepingMs) {
    lastHousekeepingMs_ = now;
    for (auto& [id, peer] : peers_) {
      bool connected = peer->state == PeerConnection::State::Connected;
      if ((!connected && now - peer->startedMs > kConnectTimeoutMs) ||
          (connected && now - peer->lastHeardMs > kSilenceTimeoutMs))
        failed.push_back(peer);
    }
  }
  for (auto& peer : failed) finish(*peer, PeerConnection::State::Failed);
}

// ---- SCTP -------------------------------------------------------------------

bool Engine::startSctp(Peer& peer) {
  if (peer.dtlsVerified) return true;
  // The certificate must be the one the offer named (RFC 8122 5).
  bool match = false;
  for (const auto& fp : peer.offer.fingerprints) {
    auto digest = peer.dtls->peerCertificateDigest(fp.algorithm);
    if (!digest.empty() && digest == fp.hash) match = true;
  }
  if (!match) {
    log(LogLevel::Warning, "peer " + (peer.selected ? addressText(*peer.selected) : std::string("?")) +
                               ": DTLS certificate does not match the offer's fingerprint");
    finish(peer, PeerConnection::State::Failed);
    return false;
  }
  peer.dtlsVerified = true;
  log(LogLevel::Debug, "peer " + addressText(*peer.selected) + ": DTLS up, starting SCTP");

  usrsctp_register_address(sctpAddress(peer.id));
  struct socket* s = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!s) {
    usrsctp_deregister_address(sctpAddress(peer.id));
    log(LogLevel::Error, "SCTP socket failed");
    finish(peer, PeerConnection::State::Failed);
    return false;
  }
  peer.sctp = s;
  usrsctp_set_non_blocking(s, 1);
  usrsctp_set_upcall(s, sctpUpcall, sctpAddress(peer.id));

  linger lingerOff{1, 0};
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &lingerOff, sizeof lingerOff);
  int bytes = kSctpBufferBytes;
  usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int on = 1;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  for (uint16_t type : {uint16_t(SCTP_ASSOC_CHANGE), uint16_t(SCTP_STREAM_RESET_EVENT)}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = kSctpStreams;
  init.sinit_max_instreams = kSctpStreams;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  sctp_paddrparams params{};
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = uint32_t(peer.mtu - kDtlsOverhead);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(kLocalSctpPort);
  local.sconn_addr = sctpAddress(peer.id);
  sockaddr_conn remote = local;
  remote.sconn_port = htons(peer.offer.sctpPort);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
      (usrsctp_connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0 && errno != EINPROGRESS)) {
    log(LogLevel::Error, std::string("SCTP connect failed: ") + std::strerror(errno));
    finish(peer, PeerConnection::State::Failed);
    return false;
  }
  return true;
}

int Engine::sctpOutput(uint64_t peerId, const void* data, size_t size) {
  auto found = peers_.find(peerId);
  if (found == peers_.end() || !found->second->dtls) return -1;
  return found->second->dtls->send(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size)) ? 0 : -1;
}

void Engine::sctpReadable(uint64_t peerId) { dirty_.push_back(peerId); }

void Engine::serviceDirty() {
  while (!dirty_.empty()) {
    std::vector<uint64_t> ids;
    ids.swap(dirty_);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint64_t id : ids) {
      auto found = peers_.find(id);
      if (found == peers_.end()) continue;
      auto peer = found->second;  // keeps it alive through its own finish
      serviceSctp(*peer);
      if (!peer->finished) flush(*peer);
    }
  }
}

void Engine::serviceSctp(Peer& peer) {
  // One read buffer for the engine; a message longer than it arrives in
  // pieces without MSG_EOR and is put together per stream.
  static thread_local std::vector<uint8_t> buffer(kReceiveBufferSize);
  while (peer.sctp && !peer.finished) {
    sctp_rcvinfo info{};
    socklen_t infoLength = sizeof info;
    unsigned int infoType = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = usrsctp_recvv(peer.sctp, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                              &info, &infoLength, &infoType, &flags);
    if (n < 0) {
      if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) break;
      finish(peer, peer.sctpUp ? PeerConnection::State::Closed : PeerConnection::State::Failed);
      break;
    }
    if (n == 0) {  // the association is gone
      finish(peer, peer.sctpUp ? PeerConnection::State::Closed : PeerConnection::State::Failed);
      break;
    }
    std::span<const uint8_t> piece(buffer.data(), size_t(n));
    if (flags & MSG_NOTIFICATION) {
      if (peer.notification.size() + piece.size() <= 4096)
        peer.notification.insert(peer.notification.end(), piece.begin(), piece.end());
      if (flags & MSG_EOR) {
        onSctpNotification(peer);
        peer.notification.clear();
      }
      continue;
    }
    if (infoType != SCTP_RECVV_RCVINFO) continue;
    uint16_t stream = info.rcv_sid;
    uint32_t ppid = ntohl(info.rcv_ppid);
    auto found = peer.channels.find(stream);
    if (ppid == dcep::kPpidControl || found == peer.channels.end()) {
      // Control messages are tiny; a stream without a channel carries
      // nothing else that we keep.
      if ((flags & MSG_EOR) && ppid == dcep::kPpidControl) {
        std::vector<uint8_t> message(piece.begin(), piece.end());
        onSctpMessage(peer, stream, ppid, message);
      }
      continue;
    }
    Channel& channel = ChannelAccess::of(*found->second);
    if (!channel.partialTooLong) {
      if (channel.partial.size() + piece.size() > peer.maxMessageSize) {
        channel.partialTooLong = true;
        channel.partial.clear();
        channel.partial.shrink_to_fit();
      } else {
        channel.partial.insert(channel.partial.end(), piece.begin(), piece.end());
      }
    }
    if (flags & MSG_EOR) {
      if (channel.partialTooLong) {
        log(LogLevel::Warning,
            "a data channel message above " + std::to_string(peer.maxMessageSize) + " bytes was dropped");
      } else {
        onSctpMessage(peer, stream, ppid, channel.partial);
      }
      channel.partial.clear();
      channel.partialTooLong = false;
    }
  }
}

}  // namespace rtc::detail
