// Public data channel handles. Sending only queues the message under the
// channel's send mutex and asks the engine thread to hand it to SCTP, so it
// is safe from any thread; bufferedAmount counts what is queued.
#include <cstring>
#include <stdexcept>

#include "rtc/dcep.h"
#include "rtc/internal.h"

namespace rtc {

Channel::Channel(std::shared_ptr<detail::Channel> impl) : impl_(std::move(impl)) {}
Channel::~Channel() = default;

// Both callables are replaced under one hold of callbackMutex, so any other code that takes that
// mutex sees either the old pair or the new pair, never one of each.
void Channel::onMessage(std::function<void(binary)> binaryCallback, std::function<void(std::string)> stringCallback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onBinary = std::move(binaryCallback);
  impl_->onString = std::move(stringCallback);
}

void Channel::onClosed(std::function<void()> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onClosed = std::move(callback);
}

// All three callables are set to null under the same mutex; this handle's stored copies, and
// whatever they captured, are destroyed here unless something else still holds them.
void Channel::resetCallbacks() {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onBinary = nullptr;
  impl_->onString = nullptr;
  impl_->onClosed = nullptr;
}

bool Channel::isOpen() const { return impl_->open; }
bool Channel::isClosed() const { return impl_->closed; }
// Counts payload bytes accepted by send and still queued; an empty message adds zero here even
// though one byte travels for it.
size_t Channel::bufferedAmount() const { return impl_->buffered; }

namespace {

// Checks run in this order: the channel is open, size is within remoteMaxMessageSize, the peer
// still exists. Only then is the payload copied and queued. Returns true when the queue was empty
// before this message.
bool enqueue(detail::Channel& channel, const void* data, size_t size, uint32_t ppid, uint32_t emptyPpid) {
  if (!channel.open) throw std::runtime_error("data channel is not open");
  if (size > channel.remoteMaxMessageSize) throw std::runtime_error("message larger than the peer accepts");
  auto peer = channel.peer.lock();
  if (!peer) throw std::runtime_error("data channel is not open");
  detail::Outgoing message;
  // An empty payload becomes a single zero byte with the empty-message PPID; for example, send("")
  // queues {0} under kPpidStringEmpty with counted 0.
  if (size == 0) {
    message.bytes.assign(1, 0);  // an empty message travels as one byte
    message.ppid = emptyPpid;
  } else {
    message.bytes.resize(size);
    std::memcpy(message.bytes.data(), data, size);
    message.ppid = ppid;
  }
  // counted keeps the caller's size, not the wire size, so bufferedAmount moves by exactly what
  // send added.
  message.counted = size;
  bool first;
  {
    std::lock_guard lock(channel.sendMutex);
    // The limit is tested under the same lock as the addition, so two threads cannot both pass
    // against one stale total; on overflow nothing is queued and the exception reaches the caller.
    if (channel.buffered + size > Channel::kMaxBufferedAmount)
      throw std::runtime_error("data channel send buffer full");
    first = channel.outgoing.empty();
    channel.outgoing.push_back(std::move(message));
    channel.buffered += size;
  }
  // Only the caller that flips flushPosted from false posts a flush task; while it stays true,
  // later sends post nothing. The push above happens first, so the message is queued before any
  // flush it triggers can run.
  if (!peer->flushPosted.exchange(true)) {
    peer->engine->post([peer] { peer->engine->flush(*peer); });
  }
  return first;
}

}  // namespace

// Binary messages use PPID 53, or 57 when empty.
bool Channel::send(const std::byte* data, size_t size) {
  return enqueue(*impl_, data, size, dcep::kPpidBinary, dcep::kPpidBinaryEmpty);
}

// Text messages use PPID 51, or 56 when empty; the string's bytes are sent without a terminator.
bool Channel::send(const std::string& text) {
  return enqueue(*impl_, text.data(), text.size(), dcep::kPpidString, dcep::kPpidStringEmpty);
}

// open is cleared on the calling thread, so a send after this throws. The actual closing runs
// later on the engine thread with a copy of the stream number. If the peer is already gone,
// nothing is posted.
void Channel::close() {
  impl_->open = false;
  auto peer = impl_->peer.lock();
  if (!peer) return;
  uint16_t stream = impl_->stream;
  peer->engine->post([peer, stream] { peer->engine->closeChannel(*peer, stream); });
}

DataChannel::DataChannel(std::shared_ptr<detail::Channel> impl) : Channel(std::move(impl)) {}
DataChannel::~DataChannel() = default;
std::string DataChannel::label() const { return impl_->label; }
std::string DataChannel::protocol() const { return impl_->protocol; }
uint16_t DataChannel::stream() const { return impl_->stream; }
Reliability DataChannel::reliability() const { return impl_->reliability; }

}  // namespace rtc
