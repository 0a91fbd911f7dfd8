// Public peer connection handles, session descriptions and Cleanup.
//
// setRemoteDescription does the checks that can fail on the caller's thread
// (the offer, the UDP socket) so that it can throw, writes the answer at
// once, and hands the rest to the engine thread, which then reports the
// gathering states; everything after that happens on the engine thread.
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "rtc/internal.h"

namespace rtc {

namespace {

// ICE credentials (RFC 8839 5.4): ice-chars are ALPHA / DIGIT / "+" / "/";
// 64 of them, so every random byte maps without bias.
std::string randomIceText(size_t length) {
  // Exactly 64 characters, so masking a byte with 63 picks each one equally often; for example
  // byte 197 masks to 5 and gives 'F'.
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes(length);
  // RAND_bytes returns 1 only on success; anything else throws rather than returning credentials
  // that are not random.
  if (RAND_bytes(bytes.data(), int(length)) != 1) throw std::runtime_error("no randomness");
  std::string out(length, 'A');
  for (size_t i = 0; i < length; ++i) out[i] = alphabet[bytes[i] & 63];
  return out;
}

uint64_t randomSessionId() {
  uint64_t value = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  // Clearing the top bit keeps the value within a signed 64-bit range; an all-ones draw becomes
  // 0x7FFFFFFFFFFFFFFF.
  return value & 0x7FFFFFFFFFFFFFFFull;  // a positive 63-bit number, as SDP wants
}

constexpr size_t kIceUfragLength = 8;
constexpr size_t kIcePwdLength = 24;
constexpr size_t kDefaultMtu = 1200;
// The configured MTU is clamped into this range in the constructor.
constexpr size_t kMinMtu = 576;
constexpr size_t kMaxMtu = 9000;
constexpr size_t kDefaultMaxMessageSize = 256 * 1024;

}  // namespace

// ---- Description ------------------------------------------------------------

Description::Description(const std::string& sdp, Type type) : lines_(sdp::splitLines(sdp)), type_(type) {
  while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
  // Trailing empty lines are dropped first, so the text must be non-empty and its first line must
  // begin with "v=0".
  if (lines_.empty() || lines_[0].rfind("v=0", 0) != 0) throw std::invalid_argument("not an SDP text");
}

std::string Description::typeString() const {
  switch (type_) {
    case Type::Offer:
      return "offer";
    case Type::Answer:
      return "answer";
    case Type::Pranswer:
      return "pranswer";
    case Type::Rollback:
      return "rollback";
    case Type::Unspec:
      break;
  }
  // Unspec, and any value outside the listed cases, yields "unspec".
  return "unspec";
}

// Each line gets eol appended, the last one included; the caller picks "\n" for the parser or
// "\r\n" for stored text.
std::string Description::generateSdp(std::string_view eol) const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += eol;
  }
  return out;
}

// ---- PeerConnection -----------------------------------------------------------

PeerConnection::PeerConnection(Configuration config) : impl_(std::make_shared<detail::Peer>()) {
  // A process-wide counter starting at 1, so each peer's id is distinct without taking a lock.
  static std::atomic<uint64_t> nextId{1};
  impl_->id = nextId++;
  // With no MTU set the result is 1200; 100 becomes 576 and 20000 becomes 9000.
  impl_->mtu = std::clamp(config.mtu.value_or(kDefaultMtu), kMinMtu, kMaxMtu);
  // Unlike the MTU, the message size is taken unclamped and later advertised in the answer.
  impl_->maxMessageSize = config.maxMessageSize.value_or(kDefaultMaxMessageSize);
  impl_->config = std::move(config);
  impl_->engine = detail::Engine::get();
}

// close only posts a task that holds its own reference to the Peer, so the record outlives this
// handle until the engine finishes it.
PeerConnection::~PeerConnection() { close(); }

void PeerConnection::setRemoteDescription(Description description) {
  auto& peer = *impl_;
  // An Unspec description is treated as an offer and is stored with the Offer type below.
  if (description.type() != Description::Type::Offer && description.type() != Description::Type::Unspec)
    throw std::invalid_argument("only an offer can be answered");
  if (!peer.config.iceServers.empty()) throw std::invalid_argument("STUN and TURN servers are not supported");
  if (peer.config.proxyServer) throw std::invalid_argument("proxies are not supported");
  std::string error;
  auto offer = sdp::parseOffer(description.generateSdp("\n"), &error);
  if (!offer) throw std::invalid_argument("bad offer: " + error);
  {
    std::lock_guard lock(peer.mutex);
    // Claiming the offer under the mutex makes a second call fail here, even when two calls race.
    if (peer.offered) throw std::runtime_error("the connection already has its offer");
    if (peer.state == State::Closed) throw std::runtime_error("the connection is closed");
    peer.offered = true;
  }
  std::shared_ptr<detail::Endpoint> endpoint;
  try {
    endpoint = peer.engine->endpointFor(peer.config);
  } catch (...) {
    std::lock_guard lock(peer.mutex);
    peer.offered = false;
    throw;
  }

  sdp::AnswerParams params;
  params.sessionId = randomSessionId();
  params.iceUfrag = randomIceText(kIceUfragLength);
  params.icePwd = randomIceText(kIcePwdLength);
  params.fingerprintSha256 = peer.engine->dtls().fingerprintSha256();
  // One candidate for each local address, all on the endpoint's single port.
  for (const auto& address : endpoint->candidates) params.candidates.push_back({address, endpoint->port});
  params.maxMessageSize = peer.maxMessageSize;
  std::string answer = sdp::buildAnswer(*offer, params);
  {
    std::lock_guard lock(peer.mutex);
    // The remote text is stored with CRLF endings, whatever endings the caller used.
    peer.remote = Description(description.generateSdp("\r\n"), Description::Type::Offer);
    peer.local = Description(answer, Description::Type::Answer);
  }
  // The engine-only fields are written inside the task, on the engine thread; capturing impl_
  // keeps the Peer alive until attach runs.
  peer.engine->post(
      [self = impl_, endpoint, offer = std::move(*offer), ufrag = params.iceUfrag, pwd = params.icePwd]() mutable {
        self->endpoint = std::move(endpoint);
        self->offer = std::move(offer);
        self->iceUfrag = std::move(ufrag);
        self->icePwd = std::move(pwd);
        self->engine->attach(self);
      });
}

std::optional<Description> PeerConnection::localDescription() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->local;
}

std::optional<Description> PeerConnection::remoteDescription() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->remote;
}

std::optional<std::string> PeerConnection::remoteAddress() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->remoteAddress;
}

// Both states are atomics, so they are read without taking the mutex.
PeerConnection::State PeerConnection::state() const { return impl_->state; }
PeerConnection::GatheringState PeerConnection::gatheringState() const { return impl_->gathering; }

void PeerConnection::onStateChange(std::function<void(State)> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onState = std::move(callback);
}

void PeerConnection::onGatheringStateChange(std::function<void(GatheringState)> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onGathering = std::move(callback);
}

void PeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onDataChannel = std::move(callback);
}

void PeerConnection::resetCallbacks() { impl_->resetAllCallbacks(); }

void PeerConnection::close() {
  // Returns at once; the state changes to Closed later, on the engine thread, and a task posted
  // after the engine stopped is dropped.
  impl_->engine->post([self = impl_] { self->engine->finish(*self, State::Closed); });
}

std::shared_future<void> Cleanup() { return detail::Engine::cleanup(); }

}  // namespace rtc
