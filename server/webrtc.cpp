// The WebRTC transport: peer connections of the data-channel layer keyed by
// connection id, the event queue that brings the layer's callbacks to the
// main thread, the sends, expiry, and the rewriting of answers for a server
// behind NAT.
//
// Teardown order keeps the layer's thread from posting into a destroyed
// object: every callable is reset and every peer connection closed, then
// rtc::Cleanup stops the layer's thread, and only then the wake socket goes.
#include "server/webrtc.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/socket.h"
#include "rtc/rtc.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

bool isChannelLabel(const std::string& label) { return label == "udp" || label == "tcp"; }

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\v' || line[at] == '\f')) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\v' && line[end] != '\f') ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

}  // namespace

WebRtc::WebRtc(Callbacks callbacksIn) : callbacks(std::move(callbacksIn)) {}

WebRtc::~WebRtc() {
  for (auto& [id, connection] : connections) {
    if (connection.unreliable) connection.unreliable->resetCallbacks();
    if (connection.reliable) connection.reliable->resetCallbacks();
    if (connection.peer) {
      connection.peer->resetCallbacks();
      connection.peer->close();
    }
  }
  connections.clear();
  // The wake socket is -1 when start never succeeded, and then the layer's thread is not waited
  // for either. rtc::Cleanup().wait() blocks until that thread has stopped, so no post can send to
  // the socket after it is closed.
  if (wakeSocket != -1) {
    rtc::Cleanup().wait();
    closeSocket(wakeSocket);
    wakeSocket = -1;
  }
}

// Binds a UDP socket to loopback port 0 so the kernel picks a free port. getsockname then reads
// that port back into wakeAddress, the address post sends to, so the socket wakes itself. A
// failing step skips the steps after it.
bool WebRtc::start(uint16_t portIn, const std::string& announcedAddressIn) {
  const Socket s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = s != kNoSocket;
  sockaddr_in address{};
  if (ok) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ok = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  if (ok) {
    socklen_t length = sizeof(address);
    ok = ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 && length == sizeof(address);
  }
  // Non-blocking lets handlePoll drain every wake byte until recv returns nothing, without
  // stalling the main thread.
  if (ok) ok = setNonBlocking(s);
  if (!ok) {
    logLine("ERROR", "webrtc: no loopback socket (error %d)", lastSocketError());
    closeSocket(s);
    wakeSocket = -1;
    return false;
  }
  wakeSocket = s;
  wakeAddress = address;
  port = portIn;
  announcedAddress = announcedAddressIn;
  rtc::InitLogger(rtc::LogLevel::Warning,
                  [](rtc::LogLevel, std::string text) { logLine("WARN", "webrtc: %s", text.c_str()); });
  logLine("INFO", "webrtc: the web version on UDP %u%s%s", static_cast<unsigned>(port),
          announcedAddress.empty() ? "" : ", announced as ", announcedAddress.c_str());
  return true;
}

void WebRtc::offer(uint64_t id, const std::string& sdp) {
  // Any earlier connection under this id goes first, without onClosed, so it never counts against
  // the cap. For example, a second offer under one id gets serial 2, and handlePoll then drops
  // events still queued by serial 1.
  close(id);
  if (connections.size() >= kMaxConnections) {
    logLine("WARN", "webrtc: %zu connections, the offer of peer %llu not answered", connections.size(),
            static_cast<unsigned long long>(id));
    return;
  }
  const uint64_t serial = nextSerial++;
  const int64_t now = nowMillis();

  std::shared_ptr<rtc::PeerConnection> peer;
  try {
    rtc::Configuration config;
    // With the port range narrowed to one port and the UDP mux on, every peer connection shares
    // the configured UDP port.
    config.enableIceUdpMux = true;
    config.portRangeBegin = port;
    config.portRangeEnd = port;
    peer = std::make_shared<rtc::PeerConnection>(config);
    // The callables hold the peer connection weakly: the entry owns it,
    // and a strong capture would keep it alive through its own callables.
    const std::weak_ptr<rtc::PeerConnection> weak = peer;
    // The answer is posted only once gathering is complete, so the SDP carries every local
    // candidate for answerSdp to rewrite.
    peer->onGatheringStateChange([this, id, serial, weak](rtc::PeerConnection::GatheringState state) {
      if (state != rtc::PeerConnection::GatheringState::Complete) return;
      const auto self = weak.lock();
      if (!self) return;
      const auto local = self->localDescription();
      if (!local) return;
      Event event;
      event.id = id;
      event.serial = serial;
      event.kind = EventKind::Answer;
      event.text = local->generateSdp("\r\n");
      post(std::move(event));
    });
    // Failed and Closed both post Closed. After the first one, close has erased the entry, so the
    // serial check in handlePoll skips any repeat.
    peer->onStateChange([this, id, serial](rtc::PeerConnection::State state) {
      if (state != rtc::PeerConnection::State::Failed && state != rtc::PeerConnection::State::Closed) return;
      Event event;
      event.id = id;
      event.serial = serial;
      event.kind = EventKind::Closed;
      post(std::move(event));
    });
    peer->onDataChannel([this, id, serial, weak](std::shared_ptr<rtc::DataChannel> channel) {
      const std::string label = channel->label();
      if (!isChannelLabel(label)) return;
      channel->onMessage(
          [this, id, serial, label](rtc::binary data) {
            Event event;
            event.id = id;
            event.serial = serial;
            event.kind = EventKind::Message;
            event.text = label;
            event.data = std::move(data);
            post(std::move(event));
          },
          [](std::string) {});
      channel->onClosed([this, id, serial] {
        Event event;
        event.id = id;
        event.serial = serial;
        event.kind = EventKind::Closed;
        post(std::move(event));
      });
      Event event;
      event.id = id;
      event.serial = serial;
      event.kind = EventKind::Open;
      event.text = label;
      // The remote address is read here, on the layer's thread. It stays empty when the peer
      // connection is already gone or has no address.
      if (const auto self = weak.lock()) event.address = self->remoteAddress().value_or(std::string());
      event.channel = std::move(channel);
      post(std::move(event));
    });
    // A bad offer throws here. The catch then detaches the callables and closes the peer before
    // any entry exists.
    peer->setRemoteDescription(rtc::Description(sdp, rtc::Description::Type::Offer));
  } catch (const std::exception& e) {
    logLine("WARN", "webrtc: peer %llu: a bad offer (%s)", static_cast<unsigned long long>(id), e.what());
    if (peer) {
      peer->resetCallbacks();
      peer->close();
    }
    return;
  }

  // The entry is written only after the description was accepted, so a refused offer leaves none.
  Connection& connection = connections[id];
  connection = Connection{};
  connection.serial = serial;
  connection.peer = std::move(peer);
  // Age for expire counts from the offer until the first event is handled.
  connection.lastActivity = now;
}

void WebRtc::post(Event&& event) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (event.kind == EventKind::Message) {
      // For example, a 1000-byte message costs 1256 bytes against the 64 MiB cap.
      const size_t cost = event.data.size() + kQueuedEventBytes;
      if (queuedMessageBytes + cost > kMaxQueuedMessageBytes) {
        // The queued events have sent their wake bytes already.
        if (event.text != "tcp" || !overflowedSerials.insert(event.serial).second) return;
        logLine("WARN", "webrtc: peer %llu: messages come faster than they are handled, closed",
                static_cast<unsigned long long>(event.id));
        // The Closed event adds nothing to queuedMessageBytes, so it is always queued.
        event.kind = EventKind::Closed;
        event.text.clear();
        event.data.clear();
      } else {
        queuedMessageBytes += cost;
      }
    }
    queue.push_back(std::move(event));
  }
  // Only the byte's arrival matters, not its value. A failed send is ignored: if the buffer is
  // full, unread bytes already keep the socket readable.
  const uint8_t wake = 0;
  (void)::sendto(wakeSocket, &wake, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&wakeAddress),
                 sizeof(wakeAddress));
}

// handlePoll reads only fds[0], so it must be handed this entry first.
void WebRtc::collectPoll(std::vector<pollfd>& fds) {
  pollfd entry{};
  entry.fd = wakeSocket;
  entry.events = POLLRDNORM | POLLRDBAND;
  fds.push_back(entry);
}

void WebRtc::handlePoll(const pollfd* fds, size_t count) {
  if (count == 0 || (fds[0].revents & (POLLIN | POLLRDNORM | POLLRDBAND)) == 0) return;
  uint8_t buffer[64];
  // All pending wake bytes are drained, and one batch answers for all of them.
  while (::recv(wakeSocket, buffer, sizeof(buffer), 0) > 0) {
  }

  std::vector<Event> batch;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    // The swap takes every event queued so far, so posts after it wake the next poll. The counts
    // reset because those bytes have left the queue.
    batch.swap(queue);
    queuedMessageBytes = 0;
    overflowedSerials.clear();
  }

  for (const Event& event : batch) {
    // A callback may close connections; once none remain, no event can match.
    if (connections.empty()) break;
    const auto found = connections.find(event.id);
    // Events from a closed or replaced peer connection stop here. Because close runs before
    // onClosed, a second Closed from the same serial is skipped, so onClosed runs once.
    if (found == connections.end() || found->second.serial != event.serial) continue;
    Connection& connection = found->second;
    // Every handled event, messages included, resets the age that expire checks.
    connection.lastActivity = nowMillis();
    switch (event.kind) {
      case EventKind::Answer:
        if (callbacks.onAnswer) {
          const std::string sdp = answerSdp(event);
          callbacks.onAnswer(event.id, sdp);
        }
        break;
      case EventKind::Open:
        (event.text == "tcp" ? connection.reliable : connection.unreliable) = event.channel;
        if (callbacks.onOpen) callbacks.onOpen(event.id, event.text, event.address);
        break;
      case EventKind::Closed:
        // Closing first means onClosed sees the entry gone, and sends on this id fail.
        close(event.id);
        if (callbacks.onClosed) callbacks.onClosed(event.id);
        break;
      case EventKind::Message: {
        // The pointer points into the batch, which lives only until handlePoll returns.
        const auto* data = reinterpret_cast<const uint8_t*>(event.data.data());
        if (event.text == "tcp") {
          if (callbacks.onReliable) callbacks.onReliable(event.id, data, event.data.size());
        } else if (event.text == "udp") {
          if (callbacks.onUnreliable) callbacks.onUnreliable(event.id, data, event.data.size());
        }
        break;
      }
    }
  }
}

std::string WebRtc::answerSdp(const Event& event) const {
  // Every output line ends in CRLF, even a last input line that had none.
  if (announcedAddress.empty()) return event.text;
  const std::string& text = event.text;
  std::string out;
  out.reserve(text.size() + 64);
  std::set<std::string> keys;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool hostCandidate =
        line.size() >= 12 && line.compare(0, 12, "a=candidate:") == 0 && line.find(" typ host") != std::string::npos;
    if (hostCandidate) {
      std::vector<std::string> fields = splitFields(line);
      // A host candidate with fewer than eight fields is left out of the answer altogether.
      if (fields.size() < 8) continue;
      fields[4] = announcedAddress;
      const std::string key = fields[1] + " " + fields[2] + " " + fields[5];
      if (!keys.insert(key).second) continue;
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) line += ' ';
        line += fields[i];
      }
    }
    out += line;
    out += "\r\n";
  }
  return out;
}

void WebRtc::close(uint64_t id) {
  const auto found = connections.find(id);
  if (found == connections.end()) return;
  // The pointers are moved out and the entry erased before the callables are reset, so events
  // still queued for this serial fail the check in handlePoll.
  std::shared_ptr<rtc::PeerConnection> peer = std::move(found->second.peer);
  std::shared_ptr<rtc::DataChannel> unreliable = std::move(found->second.unreliable);
  std::shared_ptr<rtc::DataChannel> reliable = std::move(found->second.reliable);
  connections.erase(found);
  if (unreliable) unreliable->resetCallbacks();
  if (reliable) reliable->resetCallbacks();
  if (peer) {
    peer->resetCallbacks();
    peer->close();
  }
}

void WebRtc::expire(int64_t maxAgeMs, std::function<bool(uint64_t)> alive) {
  const int64_t now = nowMillis();
  // Ids are collected first because close erases from the map being walked. With no alive test,
  // every connection past the age goes. For example, with maxAgeMs 30000, a connection last active
  // 40000 ms ago is closed unless alive(id) is true.
  std::vector<uint64_t> quiet;
  for (const auto& [id, connection] : connections) {
    if (now - connection.lastActivity <= maxAgeMs) continue;
    if (alive && alive(id)) continue;
    quiet.push_back(id);
  }
  for (const uint64_t id : quiet) {
    close(id);
    if (callbacks.onClosed) callbacks.onClosed(id);
  }
}

namespace {

// The connection's "tcp" (reliable) or "udp" channel when it is open.
rtc::DataChannel* openChannel(const std::map<uint64_t, WebRtc::Connection>& connections, uint64_t id, bool reliable) {
  const auto found = connections.find(id);
  if (found == connections.end()) return nullptr;
  rtc::DataChannel* channel = (reliable ? found->second.reliable : found->second.unreliable).get();
  return channel != nullptr && channel->isOpen() ? channel : nullptr;
}

// One message; false when the layer refused it.
bool sendMessage(rtc::DataChannel& channel, const uint8_t* data, size_t length) {
  try {
    channel.send(reinterpret_cast<const std::byte*>(data), length);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool WebRtc::sendReliable(uint64_t id, const uint8_t* data, size_t length) {
  rtc::DataChannel* channel = openChannel(connections, id, true);
  if (channel == nullptr) return false;
  // For example, 40000 bytes go out as 16384, 16384 and 7232. A length of 0 sends nothing and
  // returns true.
  for (size_t sent = 0; sent < length;) {
    const size_t piece = std::min(length - sent, kMaxReliableMessageBytes);
    if (!sendMessage(*channel, data + sent, piece)) return false;
    sent += piece;
  }
  return true;
}

bool WebRtc::sendUnreliable(uint64_t id, const uint8_t* data, size_t length) {
  rtc::DataChannel* channel = openChannel(connections, id, false);
  // The datagram goes whole; a message the layer refuses returns false.
  return channel != nullptr && sendMessage(*channel, data, length);
}

size_t WebRtc::bufferedAmount(uint64_t id) const {
  const auto found = connections.find(id);
  // Only the "tcp" channel is counted, and it stays null until its Open event is handled.
  if (found == connections.end() || !found->second.reliable) return 0;
  return found->second.reliable->bufferedAmount();
}
