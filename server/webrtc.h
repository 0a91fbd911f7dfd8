// The WebRTC transport of web clients, as the server core uses it: one peer
// connection per client connection id, a reliable "tcp" channel carrying the
// message stream and an unreliable "udp" channel carrying datagrams. Library
// events are brought to the main thread through the poll loop (it is a
// PollSource) and reach the server through the callables it was built with.
//
// Connection ids share one 64-bit space with session ids: below 2^48 an id is
// a WebSocket session's own datagram channel, from 2^48 up a WebRTC-only
// connection.
#pragma once

#include "server/poll_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class WebRtc : public PollSource {
public:
    struct Callbacks {
        std::function<void(uint64_t id, const std::string& sdp)> onAnswer;
        std::function<void(uint64_t id, const std::string& label, const std::string& address)> onOpen;
        std::function<void(uint64_t id, const uint8_t* data, size_t length)> onUnreliable;
        std::function<void(uint64_t id, const uint8_t* data, size_t length)> onReliable;
        std::function<void(uint64_t id)> onClosed;
    };

    explicit WebRtc(Callbacks callbacks);
    ~WebRtc() override;

    // Opens the transport on the UDP port; false leaves it unusable.
    bool start(uint16_t port, const std::string& announcedAddress);
    // Takes a client's SDP offer; the answer comes through onAnswer.
    void offer(uint64_t id, const std::string& sdp);
    // Drops one connection without calling onClosed.
    void close(uint64_t id);
    // Drops connections quiet for maxAgeMs that alive(id) no longer wants.
    void expire(int64_t maxAgeMs, std::function<bool(uint64_t)> alive);
    // Sends on the "tcp" channel; false when the connection or channel is not
    // there or not open, or the bytes were not all taken.
    bool sendReliable(uint64_t id, const uint8_t* data, size_t length);
    // Sends one datagram on the "udp" channel.
    bool sendUnreliable(uint64_t id, const uint8_t* data, size_t length);
    // Bytes still waiting to be sent on the "tcp" channel.
    size_t bufferedAmount(uint64_t id) const;

    void collectPoll(std::vector<pollfd>& fds) override;
    void handlePoll(const pollfd* fds, size_t count) override;

private:
    Callbacks callbacks_;
};
