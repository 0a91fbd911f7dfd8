// The SCTP association of a peer and its data channels (RFC 8831, 8832).
//
// Channels are opened by the browser only: a DATA_CHANNEL_OPEN on a stream
// makes the channel, which is open at once; we answer DATA_CHANNEL_ACK on
// the same stream and report it through onDataChannel. Messages carry their
// kind in the PPID (51 text, 53 binary, 56/57 the empty ones, sent as one
// byte). Sending follows the channel's reliability: unordered and partial
// reliability (by retransmissions or lifetime) go into each message's
// send info; control messages are always ordered and reliable.
//
// Closing a channel is a reset of its outgoing stream (RFC 8831 6.7). When
// the browser resets its outgoing stream, we reset ours and the channel is
// closed; when we close, the channel is closed once the browser's reset
// arrives or the association ends.
//
// Every function here runs on the engine thread.
#include <arpa/inet.h>
#include <usrsctp.h>

#include <cstring>

#include "rtc/dcep.h"
#include "rtc/internal.h"

namespace rtc::detail {

void deliverClosed(Channel& channel) {
  channel.open = false;
  if (channel.closed.exchange(true)) return;
  std::lock_guard lock(channel.callbackMutex);
  auto callback = std::move(channel.onClosed);
  channel.onClosed = nullptr;
  channel.onBinary = nullptr;
  channel.onString = nullptr;
  if (callback) callback();
}

void Peer::setState(PeerConnection::State next) {
  if (state.exchange(next) == next) return;
  std::lock_guard lock(callbackMutex);
  if (onState) onState(next);
}

void Peer::setGathering(PeerConnection::GatheringState next) {
  if (gathering.exchange(next) == next) return;
  std::lock_guard lock(callbackMutex);
  if (onGathering) onGathering(next);
}

void Peer::resetAllCallbacks() {
  std::lock_guard lock(callbackMutex);
  onState = nullptr;
  onGathering = nullptr;
  onDataChannel = nullptr;
}

void Engine::onSctpMessage(Peer& peer, uint16_t stream, uint32_t ppid, std::vector<uint8_t>& data) {
  if (ppid == dcep::kPpidControl) {
    if (!data.empty() && data[0] == dcep::kMessageOpen) openChannel(peer, stream, data);
    return;  // an ACK would only answer a channel we opened: we open none
  }
  auto found = peer.channels.find(stream);
  if (found == peer.channels.end()) return;
  Channel& channel = ChannelAccess::of(*found->second);
  if (!channel.open) return;
  std::lock_guard lock(channel.callbackMutex);
  switch (ppid) {
    case dcep::kPpidBinary:
      if (channel.onBinary) {
        binary bytes(data.size());
        if (!data.empty()) std::memcpy(bytes.data(), data.data(), data.size());
        channel.onBinary(std::move(bytes));
      }
      break;
    case dcep::kPpidBinaryEmpty:
      if (channel.onBinary) channel.onBinary(binary());
      break;
    case dcep::kPpidString:
      if (channel.onString) channel.onString(std::string(data.begin(), data.end()));
      break;
    case dcep::kPpidStringEmpty:
      if (channel.onString) channel.onString(std::string());
      break;
    default:
      break;  // the deprecated partial PPIDs and unknown ones
  }
}

void Engine::openChannel(Peer& peer, uint16_t stream, std::span<const uint8_t> message) {
  if (peer.channels.count(stream)) return;  // a second OPEN on a live stream
  auto open = dcep::parseOpen(message);
  if (!open) {
    log(LogLevel::Warning, "a malformed DATA_CHANNEL_OPEN on stream " + std::to_string(stream));
    return;
  }
  auto record = std::make_shared<Channel>();
  record->stream = stream;
  record->label = open->label;
  record->protocol = open->protocol;
  record->reliability.unordered = open->unordered();
  if (open->kind() == dcep::kPartialRetransmit) record->reliability.maxRetransmits = open->reliabilityParameter;
  if (open->kind() == dcep::kPartialTimed) record->reliability.maxPacketLifeTime = open->reliabilityParameter;
  // max-message-size 0 means the browser takes any size (RFC 8841 6).
  record->remoteMaxMessageSize = peer.offer.maxMessageSize == 0 ? SIZE_MAX : peer.offer.maxMessageSize;
  record->peer = peer.weak_from_this();
  {
    std::lock_guard lock(record->sendMutex);
    record->outgoing.push_back(Outgoing{{dcep::kMessageAck}, dcep::kPpidControl, 0});
  }
  log(LogLevel::Debug, "data channel \"" + open->label + "\" opened on stream " + std::to_string(stream));
  auto handle = std::make_shared<DataChannel>(record);
  peer.channels[stream] = handle;
  flush(peer);
  std::lock_guard lock(peer.callbackMutex);
  if (peer.onDataChannel) peer.onDataChannel(handle);
}

void Engine::flush(Peer& peer) {
  peer.flushPosted = false;
  if (!peer.sctp || peer.finished) return;
  // Stream resets that could not be asked before go first.
  if (!peer.pendingResets.empty()) {
    auto pending = std::move(peer.pendingResets);
    peer.pendingResets.clear();
    for (uint16_t stream : pending) requestReset(peer, stream);
  }
  for (auto& [stream, handle] : peer.channels) {
    Channel& channel = ChannelAccess::of(*handle);
    for (;;) {
      Outgoing* message;
      {
        std::lock_guard lock(channel.sendMutex);
        if (channel.outgoing.empty()) break;
        message = &channel.outgoing.front();  // stays put: only this thread pops
      }
      bool control = message->ppid == dcep::kPpidControl;
      sctp_sendv_spa spa{};
      spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
      spa.sendv_sndinfo.snd_sid = stream;
      spa.sendv_sndinfo.snd_ppid = htonl(message->ppid);
      if (!control) {
        const Reliability& r = channel.reliability;
        if (r.unordered) spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
        if (r.maxRetransmits || r.maxPacketLifeTime) {
          spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
          spa.sendv_prinfo.pr_policy = r.maxRetransmits ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
          spa.sendv_prinfo.pr_value = r.maxRetransmits ? *r.maxRetransmits : *r.maxPacketLifeTime;
        }
      }
      ssize_t n = usrsctp_sendv(peer.sctp, message->bytes.data(), message->bytes.size(), nullptr, 0, &spa, sizeof spa,
                                SCTP_SENDV_SPA, 0);
      if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return;  // full: the upcall brings us back
      if (n < 0) log(LogLevel::Warning, std::string("SCTP send failed: ") + std::strerror(errno));
      if (peer.finished) return;
      size_t counted;
      {
        std::lock_guard lock(channel.sendMutex);
        counted = channel.outgoing.front().counted;
        channel.outgoing.pop_front();
      }
      channel.buffered -= counted;
    }
  }
}

void Engine::requestReset(Peer& peer, uint16_t stream) {
  if (!peer.sctp) return;
  // sctp_reset_streams ends in a flexible array of stream ids.
  alignas(sctp_reset_streams) uint8_t buffer[sizeof(sctp_reset_streams) + sizeof(uint16_t)] = {};
  auto* request = reinterpret_cast<sctp_reset_streams*>(buffer);
  request->srs_assoc_id = 0;  // one-to-one socket: its only association
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = 1;
  std::memcpy(buffer + sizeof(sctp_reset_streams), &stream, sizeof stream);
  if (usrsctp_setsockopt(peer.sctp, IPPROTO_SCTP, SCTP_RESET_STREAMS, request, sizeof buffer) < 0) {
    // Another reset is still in flight; ask again on the next service.
    if (peer.pendingResets.size() < 64) peer.pendingResets.push_back(stream);
  }
}

void Engine::closeChannel(Peer& peer, uint16_t stream) {
  auto found = peer.channels.find(stream);
  if (found == peer.channels.end()) return;
  Channel& channel = ChannelAccess::of(*found->second);
  channel.open = false;
  if (channel.resetRequested) return;
  channel.resetRequested = true;
  requestReset(peer, stream);
}

void Engine::channelClosedByBrowser(Peer& peer, uint16_t stream) {
  auto found = peer.channels.find(stream);
  if (found == peer.channels.end()) return;
  auto handle = found->second;
  Channel& channel = ChannelAccess::of(*handle);
  if (!channel.resetRequested) {
    channel.resetRequested = true;
    requestReset(peer, stream);
  }
  peer.channels.erase(found);
  deliverClosed(channel);
}

void Engine::onSctpNotification(Peer& peer) {
  const auto& n = peer.notification;
  if (n.size() < sizeof(sctp_notification::sctp_tlv)) return;
  sctp_notification::sctp_tlv header;
  std::memcpy(&header, n.data(), sizeof header);
  if (header.sn_type == SCTP_ASSOC_CHANGE && n.size() >= sizeof(sctp_assoc_change)) {
    sctp_assoc_change change;
    std::memcpy(&change, n.data(), sizeof change);
    switch (change.sac_state) {
      case SCTP_COMM_UP:
        peer.sctpUp = true;
        log(LogLevel::Debug, "SCTP association up");
        peer.setState(PeerConnection::State::Connected);
        break;
      case SCTP_COMM_LOST:
      case SCTP_SHUTDOWN_COMP:
      case SCTP_CANT_STR_ASSOC:
        finish(peer, peer.sctpUp ? PeerConnection::State::Closed : PeerConnection::State::Failed);
        break;
      default:
        break;
    }
  } else if (header.sn_type == SCTP_STREAM_RESET_EVENT && n.size() >= sizeof(sctp_stream_reset_event)) {
    sctp_stream_reset_event event;
    std::memcpy(&event, n.data(), sizeof event);
    if (event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) return;
    if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
    size_t length = std::min<size_t>(event.strreset_length, n.size());
    size_t count = (length - sizeof event) / sizeof(uint16_t);
    for (size_t i = 0; i < count && !peer.finished; ++i) {
      uint16_t stream;
      std::memcpy(&stream, n.data() + sizeof event + i * sizeof(uint16_t), sizeof stream);
      channelClosedByBrowser(peer, stream);
    }
  }
}

}  // namespace rtc::detail
