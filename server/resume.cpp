// Login binding, resume and acknowledgement of counted messages.
//
// The rules that keep them correct: an account has at most one player
// session (a login closes the others and forgets their resume entries; a
// resume is refused while one is live); only the first command 0 or 10 of a
// connection counts; and a held frame leaves the resend queue only when the
// client's count covers its number, so a resumed client gets exactly what it
// has not seen, in the order it was sent.
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/server.h"

namespace {

constexpr int32_t kLoggedInElsewhere = 102;
constexpr uint32_t kAcksFlag = 2;
constexpr uint8_t kResumeAccepted = 2;
constexpr uint8_t kResumeRefused = 0;

bool isPlayerSession(const Session& s) { return s.live() && !s.closing && !s.gameApp && !s.teamChat; }

}  // namespace

void Server::bindUser(Session& session, int64_t userId, uint64_t settingsGeneration) {
  for (Session* other : sessions) {
    if (other == &session || !isPlayerSession(*other) || other->userId != userId) continue;
    logLine("INFO", "%s: logged in elsewhere, closing", sessionLabel(*other).c_str());
    sendJson(*other, kLoggedInElsewhere, Json(Json::Object));
    other->closing = true;
    other->userId = 0;
  }
  for (auto it = resumeTable.begin(); it != resumeTable.end();) {
    if (it->second.userId == userId)
      it = resumeTable.erase(it);
    else
      ++it;
  }
  session.userId = userId;
  session.settingsGeneration = settingsGeneration;
}

void Server::resume(Session& session, const Message& message) { resume(session, message, nowSeconds()); }

void Server::resume(Session& session, const Message& message, int64_t nowSec) {
  const bool triedBefore = session.resumeTried;
  session.resumeTried = true;
  const std::vector<uint8_t>& payload = message.payload;
  const size_t flagsAt = message.command == kStartCommand ? 0 : 4;
  session.acksOn = payload.size() >= flagsAt + 4 && (getU32(payload.data() + flagsAt) & kAcksFlag) != 0;

  if (message.command == kStartCommand) {
    sendBinary(session, kStartCommand, {});
    return;
  }

  const std::string address = sessionAddress(session);
  bool accepted = false;
  const char* suffix = "";
  if (triedBefore || !resumeLimiter.allowed(address, nowSec) || isAddressBanned(address)) {
    suffix = " (not allowed now)";
  } else if (payload.size() >= 4) {
    const int32_t number = static_cast<int32_t>(getU32(payload.data()));
    // A half-open old connection under the number hands over here; it
    // leaves or refreshes the resume entry as it closes.
    for (Session* other : sessions) {
      if (other != &session && other->live() && other->number == number && other->userId != 0 && !other->closing)
        disconnect(*other, "resumed on a new connection");
    }
    const auto found = resumeTable.find(number);
    if (found != resumeTable.end() && nowSec - found->second.closedAt <= kResumeLifetimeSeconds &&
        findUserSession(found->second.userId, &session) == nullptr) {
      ResumeEntry& entry = found->second;
      session.userId = entry.userId;
      renumber(session, number);
      session.iid = std::move(entry.iid);
      session.language = std::move(entry.language);
      session.device = std::move(entry.device);
      session.os = std::move(entry.os);
      session.version = std::move(entry.version);
      session.installId = std::move(entry.installId);
      session.settingsGeneration = entry.settingsGeneration;
      session.receivedCount = entry.receivedCount;
      session.sentCount = entry.sentCount;
      session.resendQueue = std::move(entry.resendQueue);
      session.resendBytes = entry.resendBytes;
      session.datagramSeqOut = entry.datagramSeqOut;
      session.numberings = std::move(entry.numberings);
      resumeTable.erase(found);
      accepted = true;
    }
  }
  if (!accepted) resumeLimiter.note(address, nowSec);
  logLine("INFO", "%s: resume %s%s", sessionLabel(session).c_str(), accepted ? "accepted" : "refused", suffix);

  std::vector<uint8_t> reply;
  reply.push_back(accepted ? kResumeAccepted : kResumeRefused);
  putU32(reply, session.receivedCount);
  sendBinary(session, kResumeCommand, reply);
  if (!accepted) return;

  if (session.acksOn && payload.size() >= 12) {
    dropAcknowledged(session, static_cast<int32_t>(getU32(payload.data() + 8)));
    for (const KeptFrame& kept : session.resendQueue) write(session, kept.frame);
  } else {
    session.resendQueue.clear();
    session.resendBytes = 0;
  }
  const int64_t nowMs = nowMillis();
  for (size_t i = 0; i < resumeHooks.size(); ++i) resumeHooks[i](*this, session, nowMs);
}

void Server::acknowledge(Session& session, const Message& message) {
  std::vector<uint8_t> reply;
  if (session.acksOn) {
    if (message.payload.size() >= 4) dropAcknowledged(session, static_cast<int32_t>(getU32(message.payload.data())));
    putU32(reply, session.receivedCount);
  }
  sendBinary(session, kAckCommand, reply);
}

void Server::dropAcknowledged(Session& session, int32_t count) {
  while (!session.resendQueue.empty() && session.resendQueue.front().number <= count) {
    session.resendBytes -= session.resendQueue.front().frame.size();
    session.resendQueue.pop_front();
  }
}
