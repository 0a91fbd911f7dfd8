// A web-port session's WebSocket: the upgrade (then the connection limit and
// the greeting), and every decoded client message routed by kind:
//   binary, channel 0  stream bytes, gathered in Session::input and cut into
//                      messages once per burst by readFrames
//   binary, channel 1  one datagram, handled like one from the session's
//                      own datagram channel and stream
//   binary, channel 2  a WebRTC offer under the session's id (only with the
//                      WebRTC transport running; it costs 30 message tokens)
//   ping               answered with a pong of the same payload
//   close              the stream bytes before it are dispatched (over
//                      several passes when they are many), then the status
//                      is echoed and the session ends; nothing after it is
//                      read
//   text, pong         ignored
// A bad frame ends the session at once. Anything a handler does may end the
// session too, so the loop stops as soon as the socket is gone, and once a
// handler flagged it closing nothing more of it is decoded.
#include "server/server.h"

#include "foundation/log.h"
#include "server/webrtc.h"
#include "server/websocket_codec.h"

#include <algorithm>
#include <string>

namespace {

// Message tokens a WebRTC offer costs: setting up a peer is far dearer than
// handling one message.
constexpr double kOfferCost = 30;

}  // namespace

void Server::readWebSocket(Session& session) {
  WebSocketState& ws = session.webSocket;
  if (!ws.handshakeDone) {
    if (session.closing) {
      // Refused already: the 400 answer is on its way out; nothing
      // after it is read.
      ws.received.clear();
      return;
    }
    std::string reply;
    const int result = wsHandshake(ws, reply);
    if (result == kWsHandshakeIncomplete) return;
    session.output.insert(session.output.end(), reply.begin(), reply.end());
    markWork(session);
    if (result != kWsHandshakeAccepted) {
      logLine("WARN", "%s: not a WebSocket request", sessionLabel(session).c_str());
      session.closing = true;
      ws.received.clear();
      return;
    }
    // A proxy in front of the web port (it connects from loopback) names
    // the client; from anyone else the header is not believed.
    const std::string forwarded = wsForwardedAddress(ws, session.address.isLoopback());
    if (!forwarded.empty()) setForwardedAddress(session, forwarded);
    limitConnections(session);
    greet(session);
  }

  WebSocketMessage message;
  for (;;) {
    if (session.closing) {
      // The server decided to close it: the rest of what it sent is
      // dropped unread.
      ws.received.clear();
      session.input.clear();
      return;
    }
    const int result = wsReadFrame(ws, message);
    if (result == kWsFrameIncomplete) {
      readFrames(session);
      return;
    }
    if (result != kWsFrameMessage) {
      disconnect(session, "bad WebSocket frame");
      return;
    }
    const std::vector<uint8_t>& payload = message.payload;
    switch (message.opcode) {
      case kWsOpBinary: {
        if (payload.empty()) break;
        const uint8_t* rest = payload.data() + 1;
        const size_t restSize = payload.size() - 1;
        if (payload[0] == kWsChannelStream) {
          session.input.insert(session.input.end(), rest, rest + restSize);
        } else if (payload[0] == kWsChannelDatagram) {
          Peer peer;
          peer.endpoint = session.address;
          peer.session = &session;
          peer.streamSession = &session;
          onDatagram(rest, restSize, peer);
        } else if (payload[0] == kWsChannelSignal) {
          if (webRtc && allowMessage(session, kOfferCost))
            webRtc->offer(session.id, std::string(reinterpret_cast<const char*>(rest), restSize));
        }
        break;
      }
      case kWsOpPing:
        wsControlFrame(session.output, kWsOpPong, payload.data(), payload.size());
        markWork(session);
        break;
      case kWsOpClose: {
        // Answered, and the session ended, once the messages before it are
        // dispatched (at once, or after the ones waiting for later passes).
        ws.closeReceived = true;
        ws.closeStatus.assign(payload.begin(),
                              payload.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(payload.size(), 2)));
        ws.received.clear();
        session.inputEnded = true;
        readFrames(session);
        return;
      }
      default:  // text and pong
        break;
    }
    if (session.socket == kNoSocket) return;
  }
}
