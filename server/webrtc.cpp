// The WebRTC transport without a data-channel stack behind it: it never
// starts, holds no connection and refuses every send, so the server runs
// with WebRTC off. The peer implementation replaces this file.
#include "server/webrtc.h"

#include <utility>

WebRtc::WebRtc(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
WebRtc::~WebRtc() = default;

bool WebRtc::start(uint16_t, const std::string&) { return false; }
void WebRtc::offer(uint64_t, const std::string&) {}
void WebRtc::close(uint64_t) {}
void WebRtc::expire(int64_t, std::function<bool(uint64_t)>) {}
bool WebRtc::sendReliable(uint64_t, const uint8_t*, size_t) { return false; }
bool WebRtc::sendUnreliable(uint64_t, const uint8_t*, size_t) { return false; }
size_t WebRtc::bufferedAmount(uint64_t) const { return 0; }
void WebRtc::collectPoll(std::vector<pollfd>&) {}
void WebRtc::handlePoll(const pollfd*, size_t) {}
