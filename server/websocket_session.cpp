// The web port's sessions without a WebSocket decoder: a request is refused
// as the handshake would refuse a malformed one (400, then closed), so a web
// client sees a clear failure instead of a silent connection.
#include "server/server.h"

#include "foundation/log.h"

void Server::readWebSocket(Session& session) {
    if (session.closing) {
        session.webSocket.received.clear();
        return;
    }
    static const char kRefusal[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    session.webSocket.received.clear();
    session.output.insert(session.output.end(), kRefusal, kRefusal + sizeof(kRefusal) - 1);
    logLine("WARN", "%s: not a WebSocket request", sessionLabel(session).c_str());
    session.closing = true;
}
