// The message stream of a session: framing and numbering what the server
// sends (with the copies held for resume), the greeting, cutting received
// bytes into messages, and dispatching each message to its handler.
//
// Numbering: with acknowledgements on, every counted frame the server sends
// gets the next Session::sentCount; while resume is on, a copy is held in
// Session::resendQueue until the client acknowledges it. Holding more than
// kMaxResendBytes switches resume off for the session for good; the numbers
// keep counting so they stay in step with the client.
//
// Received messages are dispatched in shares of at most kMaxMessagesPerPass
// per session and pass. A session with whole messages beyond its share is
// "waiting" (Session::inputWaiting, in Server::waiting_): its transport reads
// nothing more, and dispatchWaiting gives it its next share in the next
// pass. A session whose cost budget is spent waits the same way, until the
// time its budget will have refilled (Session::waitUntilMs). While it waits
// its socket is not watched for reading (Session::readPaused): the bytes it
// sends meanwhile stay in the kernel without waking the loop, which sleeps
// until the earliest refill (waitingDue). Each dispatch is timed, and the
// time goes to the address's share of the loop (chargeLoopTime). A payload larger
// than its command's cap ends the session as soon as its header is in. The
// end of the client's stream (Session::inputEnded) takes effect once nothing
// waits. Once a session is closing, nothing more of its input
// is dispatched: the rest is dropped.
#include "server/server.h"

#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/websocket_codec.h"

#include <cstdio>

void Server::send(Session& session, int32_t command, uint8_t type, std::span<const uint8_t> payload) {
  if (!session.live()) return;
  if (session.web && session.rtcId == 0 && !session.webSocket.handshakeDone) return;
  // One buffer for every frame: a pass may send thousands.
  std::vector<uint8_t>& frame = frameScratch_;
  frame.clear();
  appendFrame(frame, command, type, payload.data(), payload.size());
  if (session.acksOn && isCounted(command)) {
    const int32_t number = ++session.sentCount;
    if (session.resumable) {
      session.resendBytes += frame.size();
      session.resendQueue.push_back(KeptFrame{number, frame});
      if (session.resendBytes > kMaxResendBytes) {
        logLine("WARN", "%s: %zu bytes the game has not said it has, no resume", sessionLabel(session).c_str(),
                static_cast<size_t>(session.resendBytes));
        session.resumable = false;
        session.resendQueue.clear();
        session.resendBytes = 0;
      }
    }
  }
  write(session, frame);
}

void Server::sendJson(Session& session, int32_t command, const Json& value) {
  const std::string text = value.dump();
  send(session, command, kTypeJson, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Server::sendBinary(Session& session, int32_t command, const std::vector<uint8_t>& payload) {
  send(session, command, kTypeBinary, payload);
}

void Server::greet(Session& session) {
  std::vector<uint8_t> payload;
  putU32(payload, static_cast<uint32_t>(session.number));
  putU32(payload, kProtocolVersion);
  send(session, kGreetingCommand, kTypeBinary, payload);
}

void Server::readFrames(Session& session) {
  if (session.inputWaiting) {
    // This pass's share is taken; dispatchWaiting comes back for the rest.
    // Only a transport that cannot leave bytes in the kernel adds any now.
    if (session.input.size() > kMaxWaitingInputBytes) disconnect(session, "too much input");
    return;
  }
  dispatchShare(session);
}

void Server::dispatchShare(Session& session) {
  size_t offset = 0;
  int dispatched = 0;
  int64_t nowMs = 0;  // steady ms, read at the first whole message
  while (session.live() && !session.closing) {
    const size_t left = session.input.size() - offset;
    if (left < kFrameHeaderBytes) break;
    const FrameHeader header = readFrameHeader(session.input.data() + offset);
    if (header.length > kMaxPayloadBytes) {
      logLine("WARN", "%s sent a message of %d bytes", sessionLabel(session).c_str(),
              static_cast<int32_t>(header.length));
      disconnect(session, "bad frame");
      return;
    }
    // Refused on its header: the payload is neither waited for nor parsed.
    if (header.length > payloadCap(header.command)) {
      logLine("WARN", "%s sent %u bytes for command %d", sessionLabel(session).c_str(),
              static_cast<unsigned>(header.length), header.command);
      disconnect(session, "message too large for its command");
      return;
    }
    if (left - kFrameHeaderBytes < header.length) break;
    if (dispatched == kMaxMessagesPerPass) {
      startWaiting(session, 0);
      break;
    }
    if (nowMs == 0) nowMs = steadyMicros() / 1000;
    const int64_t waitMs = chargeCost(session, messageCost(header.command, header.length), nowMs);
    if (waitMs > 0) {
      // The budget is spent: this message and the rest wait until it has
      // refilled.
      startWaiting(session, nowMs + waitMs);
      break;
    }
    Message message;
    message.command = header.command;
    message.type = header.type;
    const uint8_t* payload = session.input.data() + offset + kFrameHeaderBytes;
    message.payload.assign(payload, payload + header.length);
    offset += kFrameHeaderBytes + header.length;
    ++dispatched;
    // What the message cost the loop comes out of its address's share.
    const int64_t startUs = steadyMicros();
    dispatch(session, message);
    chargeLoopTime(session, steadyMicros() - startUs + kMessageOverheadUs, nowMs);
  }
  if (!session.live()) return;
  if (session.closing) {
    // The server decided to close it (the login guard, a kick, a login
    // elsewhere): nothing it sent after that is run. Its closing was
    // logged once where it was decided.
    session.input.clear();
    return;
  }
  session.input.erase(session.input.begin(), session.input.begin() + static_cast<std::ptrdiff_t>(offset));
  if (session.inputEnded && !session.inputWaiting) endInput(session);
}

void Server::dispatchWaiting() {
  // The sessions that run out of their share again go back into waiting_
  // for the next call, not into this one.
  due_.clear();
  due_.swap(waiting_);
  const int64_t nowMs = steadyMicros() / 1000;
  for (Session* session : due_) {
    if (session->live() && session->waitUntilMs > nowMs) {
      waiting_.push_back(session);  // its budget has not refilled yet
      continue;
    }
    session->inputWaiting = false;
    session->waitUntilMs = 0;
    if (!session->live()) continue;
    dispatchShare(*session);
    // Done waiting: its socket is read again from the next wait on.
    if (session->live() && !session->inputWaiting) watchReading(*session, true);
  }
  due_.clear();
}

void Server::startWaiting(Session& session, int64_t untilMs) {
  session.inputWaiting = true;
  session.waitUntilMs = untilMs;
  waiting_.push_back(&session);
  watchReading(session, false);
}

int64_t Server::waitingDue() const {
  int64_t due = 0;
  for (const Session* session : waiting_) {
    if (!session->live()) continue;
    if (session->waitUntilMs == 0) return 1;  // its next share: at once
    const int64_t us = session->waitUntilMs * 1000;
    if (due == 0 || us < due) due = us;
  }
  return due;
}

void Server::endInput(Session& session) {
  WebSocketState& ws = session.webSocket;
  if (session.web && ws.closeReceived && session.socket != kNoSocket) {
    wsControlFrame(session.output, kWsOpClose, ws.closeStatus.data(), ws.closeStatus.size());
    flush(session);
  }
  disconnect(session, "client closed");
}

void Server::dispatch(Session& session, const Message& message) {
  if (message.command == kStreamDatagramCommand) {
    // A datagram carried in the stream: not counted, costs no token.
    Peer peer;
    peer.endpoint = session.address;
    peer.streamSession = &session;
    onDatagram(message.payload.data(), message.payload.size(), peer);
    return;
  }
  if (isCounted(message.command)) ++session.receivedCount;
  if (!allowMessage(session, 1.0)) return;
  if (message.command == kStartCommand || message.command == kResumeCommand) {
    resume(session, message);
    return;
  }
  if (message.command == kAckCommand) {
    acknowledge(session, message);
    return;
  }
  const std::string label = sessionLabel(session);
  const Command* command = findCommand(message.command);
  // A command's metadata applies from its declaration on, also while no
  // handler is registered for it yet.
  const bool secret = command != nullptr && command->info.secret;
  if (session.teamChat && (command == nullptr || !command->info.teamChat)) {
    logLine("WARN", "%s: command %d on the team chat socket, ignored", label.c_str(), message.command);
    return;
  }
  if (command == nullptr || !command->handler) {
    std::string description;
    if (message.type == kTypeBinary || secret) {
      // Formatted in a buffer: g++ 12 gives a false -Wrestrict for
      // short string concatenations once optimised.
      char size[64];
      std::snprintf(size, sizeof(size), "<%zu bytes%s>", message.payload.size(),
                    message.type == kTypeBinary ? "" : ", not shown");
      description = size;
    } else {
      std::string text;
      if (message.text(text)) description = clip(text, 300);
    }
    logLine("WARN", "%s: unhandled command %d (type %u): %s", label.c_str(), message.command,
            static_cast<unsigned>(message.type), description.c_str());
    return;
  }
  std::string text;
  if (message.type != kTypeBinary && !message.text(text)) {
    logLine("WARN", "%s: command %d does not decrypt", label.c_str(), message.command);
    return;
  }
  if (secret)
    logLine("INFO", "%s: command %d", label.c_str(), message.command);
  else
    logLine("INFO", "%s: command %d %s", label.c_str(), message.command, clip(text, 120).c_str());
  if (message.type != kTypeEnciphered || message.deciphered) {
    if (admits(session, message, command->info)) command->handler(*this, session, message);
    return;
  }
  // Deciphered once, here: the handler reads the clear text.
  Message clear;
  clear.command = message.command;
  clear.type = message.type;
  clear.payload.assign(text.begin(), text.end());
  clear.deciphered = true;
  if (admits(session, clear, command->info)) command->handler(*this, session, clear);
}
