// The test client's player (see player.h).
#include "tests/client/player.h"

#include "foundation/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace testclient {

namespace {

constexpr int32_t kCmdHello = 5;
constexpr int32_t kCmdLogin = 100;
constexpr int32_t kCmdSignUp = 101;
constexpr int32_t kCmdJoin = 203;
constexpr int32_t kCmdSearch = 300;
constexpr int32_t kCmdMatchFound = 305;
constexpr int32_t kCmdReady = 5503;
constexpr int32_t kCmdResult = 5506;
// How often a player of playToResults sends an input packet.
constexpr int kInputEveryMs = 100;

}  // namespace

bool Player::open(uint16_t port, const std::string& installId, const std::string& device, const std::string& version,
                  int timeoutMs) {
  // acks and sourceIp are read here, so both must be set before open; acks selects kFlagAcks for
  // the session.
  if (!stream.open(port, acks ? kFlagAcks : 0, timeoutMs, sourceIp)) return false;
  stream.setAutoAck(acks);
  // The session number is kept for the datagram path, the header of inputs sent in the stream, and
  // a later resume.
  number_ = stream.sessionNumber();
  Json hello(Json::Object);
  hello["device"] = device;
  hello["installId"] = installId;
  // Only the device "ANDROID" gives os "android"; every other device gives "windows".
  hello["os"] = device == "ANDROID" ? "android" : "windows";
  if (!version.empty()) hello["version"] = version;
  // open waits for no answer to the hello: true means only that it was sent.
  return stream.sendJson(kCmdHello, hello);
}

bool Player::signUp(const std::string& wanted, int timeoutMs) {
  Json request(Json::Object);
  request["username"] = wanted;
  if (!stream.sendJson(kCmdSignUp, request)) return false;
  const auto reply = stream.waitFor(kCmdSignUp, timeoutMs);
  // Success needs a JSON reply whose status is "ok"; the name and password kept come from the
  // reply, not from the wanted name.
  if (!reply || !reply->isJson || reply->json.get("status").asString("") != "ok") return false;
  name = reply->json.get("username").asString("");
  password = reply->json.get("password").asString("");
  return !name.empty() && !password.empty();
}

bool Player::logIn(int timeoutMs) {
  Json request(Json::Object);
  request["username"] = name;
  request["password"] = password;
  if (!stream.sendJson(kCmdLogin, request)) return false;
  const auto reply = stream.waitFor(kCmdLogin, timeoutMs);
  return reply && reply->isJson && reply->json.get("status").asString("") == "ok";
}

bool Player::openDatagrams(uint16_t port, const std::string& from) {
  // A non-empty from overrides sourceIp for this path only; the target host is always loopback.
  if (!udp.open(port, "127.0.0.1", from.empty() ? sourceIp : from)) return false;
  udp.setSession(number_);
  udp.setAcks(acks);
  // udpOpen_ follows the keep-alive's send result; while false, sendInput and datagram use the
  // stream instead.
  udpOpen_ = udp.send(kDgKeepAlive);
  return udpOpen_;
}

bool Player::resumeOnNewConnection(uint16_t port, int timeoutMs) {
  // One deadline covers connect, greeting and resume; the time left for the resume is clamped at
  // zero.
  const int64_t deadline = steadyMs() + timeoutMs;
  // The old stream is closed first but still read afterwards for its received count and its
  // counts; on any failure below, the player is left with a closed stream.
  stream.close();
  StreamClient fresh;
  if (!fresh.connect(port, "127.0.0.1", timeoutMs, sourceIp) || !fresh.waitGreeting(timeoutMs)) return false;
  const auto reply = fresh.resume(number_, acks ? kFlagAcks : 0, stream.received(),
                                  static_cast<int>(std::max<int64_t>(0, deadline - steadyMs())));
  if (!reply || !reply->accepted()) return false;
  fresh.setAutoAck(acks);
  fresh.continueCounts(stream);
  // The new connection replaces the old one only once the server accepted the resume.
  stream = std::move(fresh);
  return true;
}

bool Player::search(int64_t league, const Json& extra) {
  Json request(Json::Object);
  request["active"] = true;
  request["leagueID"] = league;
  // Extra members are written last, so a key named active or leagueID in extra overrides the value
  // set above.
  for (const Json::Member& member : extra.members) request[member.first] = member.second;
  return stream.sendJson(kCmdSearch, request);
}

bool Player::stopSearch() {
  Json request(Json::Object);
  request["active"] = false;
  return stream.sendJson(kCmdSearch, request);
}

std::optional<Json> Player::matchFound(int timeoutMs) {
  const auto found = stream.waitFor(kCmdMatchFound, timeoutMs);
  if (!found || !found->isJson) return std::nullopt;
  return found->json;
}

std::string Player::join(const std::string& ticket, int timeoutMs) {
  Json request(Json::Object);
  request["iid"] = ticket;
  return stream.ask(kCmdJoin, request, timeoutMs);
}

bool Player::ready() { return stream.sendFrame(kCmdReady, kTypeBinary, {}); }

bool Player::sendInput(uint32_t sequence, uint8_t keys, int64_t matchTimeUs, uint32_t echo, bool byStream) {
  match::InputPacket packet;
  packet.clientTime = matchTimeUs;
  packet.echo = echo;
  match::InputEntry entry;
  entry.sequence = sequence;
  entry.hasEvent = 1;
  // The sequence goes into both the entry and its event, and the match time doubles as the
  // packet's clientTime.
  entry.event = match::InputEvent{matchTimeUs, keys, 0, 0, sequence};
  packet.entries.push_back(entry);
  match::Bytes payload;
  match::encodeInputPacket(packet, 0, payload);
  // Otherwise the packet travels inside the stream, wrapped in a Datagram whose sequence field
  // carries the input sequence.
  if (!byStream && udpOpen_) return udp.send(match::kCommandInputs, payload);
  Datagram d{number_, static_cast<int32_t>(sequence), match::kCommandInputs, 0, std::nullopt, payload};
  return stream.sendDatagram(d);
}

std::optional<Datagram> Player::datagram(uint32_t command, int timeoutMs) {
  if (udpOpen_) return udp.waitFor(command, timeoutMs);
  const int64_t end = steadyMs() + timeoutMs;
  for (;;) {
    // Frames of other datagram commands that arrive in the stream are taken and discarded; a zero
    // timeout still checks once, because only negative time left stops the loop.
    const int64_t left = end - steadyMs();
    if (left < 0) return std::nullopt;
    const auto frame = stream.waitFor(kCmdDatagram, static_cast<int>(left));
    if (!frame) return std::nullopt;
    Datagram d;
    if (decodeDatagram(frame->payload, d) && d.command == command) return d;
  }
}

std::optional<match::Snapshot> Player::snapshot(int timeoutMs) {
  const auto d = datagram(match::kCommandSnapshot, timeoutMs);
  match::Snapshot out;
  if (!d || !match::decodeSnapshot(d->payload.data(), d->payload.size(), out)) return std::nullopt;
  return out;
}

std::optional<std::vector<match::RelayedInput>> Player::relayedInputs(int timeoutMs) {
  const auto d = datagram(match::kCommandRelayedInputs, timeoutMs);
  std::vector<match::RelayedInput> out;
  if (!d || !match::decodeRelayedInputs(d->payload.data(), d->payload.size(), out)) return std::nullopt;
  return out;
}

std::vector<std::optional<Json>> playToResults(const std::vector<Player*>& players, int timeoutMs,
                                               uint32_t streamEvery) {
  std::vector<int64_t> hostTime(players.size(), 0);
  std::vector<int64_t> seenAt(players.size(), 0);
  std::vector<std::optional<Json>> results(players.size());
  // The counter is incremented before use, so the first packet sent here has sequence 3.
  uint32_t sequence = 2;  // the test may have sent the first ones itself
  const int64_t end = steadyMs() + timeoutMs;
  while (steadyMs() < end) {
    ++sequence;
    bool all = true;
    for (size_t i = 0; i < players.size(); ++i) {
      Player& p = *players[i];
      if (results[i]) continue;
      all = false;
      // All queued snapshots are drained without waiting, keeping only the last host time and the
      // local time it was seen.
      while (auto snapshot = p.snapshot(0)) {
        hostTime[i] = snapshot->hostTime;
        seenAt[i] = steadyMicros();
      }
      // Estimated host clock: for example, a hostTime of 2,000,000 us seen 30,000 us ago gives
      // 2,030,000; before any snapshot it is 0.
      const int64_t now = hostTime[i] + (seenAt[i] != 0 ? steadyMicros() - seenAt[i] : 0);
      const uint8_t keys = sequence % 3 == 0 ? match::kKeyLeft : match::kKeyRight;
      // streamEvery 0 never uses the stream; streamEvery 4 sends sequences 4, 8, 12 and so on in
      // the stream.
      p.sendInput(sequence, keys, now, sequence, streamEvery != 0 && sequence % streamEvery == 0);
      // The result is polled without waiting; a player with a result is skipped from then on.
      if (auto result = p.stream.waitFor(kCmdResult, 0)) results[i] = result->json;
    }
    // all is true only on a pass that began with every result already in, so the loop ends one
    // pass and one sleep after the last result.
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kInputEveryMs));
  }
  return results;
}

}  // namespace testclient
