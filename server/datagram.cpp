// Datagrams on the game UDP port. Reading is bounded per pass, and a
// datagram larger than the buffer is detected and dropped whole rather than
// handled cut short.
//
// What a datagram means (sessions, sequences, acknowledgements, text
// queries) is not handled here yet: datagrams are read and dropped, no
// session gets a datagram path, and so nothing is ever sent or owed.
#include "server/server.h"

#include <sys/socket.h>

void Server::readUdp() {
    uint8_t buffer[kDatagramBufferBytes];
    for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
        Peer peer;
        socklen_t length = sizeof(peer.endpoint.addr);
        const ssize_t n = ::recvfrom(udpSocket, buffer, sizeof(buffer), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&peer.endpoint.addr), &length);
        if (n < 0) return;
        if (static_cast<size_t>(n) > sizeof(buffer)) continue;  // truncated: dropped
        peer.endpoint.len = static_cast<int>(length);
        onDatagram(buffer, static_cast<size_t>(n), peer);
    }
}

void Server::onDatagram(const uint8_t*, size_t, const Peer&) {}

void Server::sendDatagram(Session& session, int32_t, const std::vector<uint8_t>&) {
    if (!session.datagramPath || !session.live()) return;
}

void Server::sendKeepAlives() {}
