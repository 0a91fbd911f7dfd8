// The commands of a match in play: input packets, power-up uses, the
// power-ups a player brings, emotes, chat and leaving.
//
//   5320 datagram  binary input packet (match/codec.h), to the host
//   5002 command   {"item": name, "diamondPrice": integer, "t": match time us}
//   5003 command   {"items": [names]}, before the start
//   5004 command   exactly one byte: the emote; passed on unchanged as 5004 to
//                  the opponent of a two-seat match, and as 5005
//                  {"side", ["seat",] "smiley"} to the other seats of a
//                  four-seat match and to the watchers
//   5005 command   {"text": line} or {"typing": bool}; passed on as 5005
//                  {"side", ["seat",] "text"|"typing"} to the other seats and
//                  the watchers
//   5622 command   anything; answered with an empty 5622
// Commands from a session without a seat (or result screen, or lobby), out
// of their stage or malformed are dropped without an answer.
//
// Input packets pay into two token buckets per seat, refilled by time: one
// unit per new sequence number (at most 255 a packet; 2000 a second up to
// 4000) and one per accepted input event without a power-up (500 a second,
// capped at 400; the replay-input callback charges it). While either is
// below zero the seat's packets are dropped, with one warning per start.
// Every 5 s a seat's packet statistics go to the input log ("n" line). The
// packet is decoded once, by the codec, into a buffer the handler reuses: it
// runs for every packet and allocates nothing of its own once warm.
#include <algorithm>
#include <cstring>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "hosting/input_log.h"
#include "hosting/league_rules.h"
#include "hosting/match_rules.h"
#include "hosting/matches.h"
#include "match/codec.h"
#include "match/power_ups.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/mission_kinds.h"
#include "social/missions.h"

namespace hosting {

namespace {

// Packet bucket: a unit per new sequence number, at most this many a packet.
constexpr double kPacketRefillPerSecond = 2000;
constexpr double kPacketBucketCap = 4000;
constexpr uint32_t kMostSequencesPerPacket = 255;
// Event bucket: a unit per accepted input event. Its cap lies below one
// second's refill.
constexpr double kEventRefillPerSecond = 500;
constexpr double kEventBucketCap = 400;
// Time between two "n" input-log lines of a seat.
constexpr int64_t kStatsLineEveryUs = 5000000;

// Emotes are 0..9; another byte reaches only the opponent of two seats.
constexpr uint8_t kLastEmote = 9;
// Chat: at most one line every 500 ms, of at most 80 bytes.
constexpr int64_t kChatSpacingMs = 499;
constexpr size_t kMaxChatBytes = 80;


bool hasItem(const MatchSeat& seat, const std::string& name) {
  return std::any_of(seat.items.items.begin(), seat.items.items.end(),
                     [&name](const Json& item) { return item.asString("") == name; });
}

}  // namespace

int64_t Matches::pendingFromStock(const MatchSeat& seat, int kind) {
  return std::count_if(seat.loadout.begin(), seat.loadout.end(),
                       [kind](const LoadoutEntry& e) { return e.kind == kind && e.fromStock; });
}

int64_t Matches::pendingDiamonds(const MatchSeat& seat) {
  int64_t sum = 0;
  for (const LoadoutEntry& e : seat.loadout) sum += std::max<int64_t>(e.diamonds, 0);
  return sum;
}

void Matches::handleInputPacket(Session& session, std::span<const uint8_t> payload, int64_t nowUs) {
  const SeatRef found = liveSeatOfSession(session.id);
  if (!found) return;
  PvpMatch& match = *found.match;
  const int k = found.seat;
  if (!match.host || match.stage != MatchStage::Running || match.seats[static_cast<size_t>(k)].left) return;

  SeatPacketStats& s = match.packetStats[static_cast<size_t>(k)];
  if (s.lastRefillUs != 0) {
    const double dt = static_cast<double>(nowUs - s.lastRefillUs) * 0.000001;
    s.packetTokens = std::min(s.packetTokens + kPacketRefillPerSecond * dt, kPacketBucketCap);
    s.inputTokens = std::min(s.inputTokens + kEventRefillPerSecond * dt, kEventBucketCap);
  }
  s.lastRefillUs = nowUs;
  if (s.packetTokens < 0 || s.inputTokens < 0) {
    if (!s.warned) {
      const bool packets = s.packetTokens < 0;
      logLine("WARN", "match %llu: p%d sends more than %.0f %s a second, its packets wait",
              static_cast<unsigned long long>(match.id), k + 1,
              packets ? kPacketRefillPerSecond : kEventRefillPerSecond, packets ? "inputs" : "input events");
      s.warned = 1;
    }
    return;
  }
  // Read once, here: the statistics take the packet's echo and delay report,
  // the host the rest. A packet that does not decode is dropped whole.
  if (!match::decodeInputPacket(payload.data(), payload.size(), inputPacket_)) return;
  s.headerStamp = static_cast<int32_t>(inputPacket_.echo);
  s.headerShort = inputPacket_.delayMs;
  const int64_t gap = s.lastPacketUs == 0 ? 0 : nowUs - s.lastPacketUs;
  s.lastPacketUs = nowUs;
  s.largestGapUs = std::max(s.largestGapUs, gap);
  ++s.packetsSinceLine;

  match::Host& host = *match.host;
  const uint32_t before = host.seats[k].lastSequence;
  host.receiveInputs(k, inputPacket_, nowUs);
  s.packetTokens -= std::min(host.seats[k].lastSequence - before, kMostSequencesPerPacket);

  if (nowUs - s.lastLineUs < kStatsLineEveryUs) return;
  if (s.lastLineUs != 0 && match.inputLog) {
    match.inputLog->line("n\t%d\t%lld\t%d\t%d\t%d\t%lld", k, static_cast<long long>(nowUs - match.startedAtUs),
                         session.probeRtt, s.headerShort, s.packetsSinceLine,
                         static_cast<long long>(s.largestGapUs / 1000));
  }
  s.lastLineUs = nowUs;
  s.packetsSinceLine = 0;
  s.largestGapUs = 0;
}

void Matches::handlePowerUpUse(Session& session, const Message& message, int64_t nowUs) {
  User* user = session.userId != 0 ? database_.findUser(session.userId) : nullptr;
  if (!user) return;
  const Json j = message.object();
  const std::string name = j.get("item").asString("");
  const int64_t clientPrice = j.get("diamondPrice").asInt(0);
  int64_t diamonds = 0;
  if (featureOn(*server_.settings, "diamondPowers") && clientPrice > 0)
    diamonds = std::max(server_.settings->game().get("itemInitialDiamondValue").asInt(2), clientPrice);
  const int kind = match::powerUpKind(name);
  if (kind == 0) return;

  const SeatRef found = liveSeatOfSession(session.id);
  if (!found) {
    // A use in a match this server does not host is charged at once.
    const int64_t stock = user->powerups.get(name).asInt(0);
    if (stock > 0) {
      user->powerups[name] = stock - 1;
    } else if (diamonds > 0 && user->diamond >= diamonds) {
      user->diamond -= diamonds;
    }
    database_.markDirty(*user);
    return;
  }

  PvpMatch& match = *found.match;
  const int k = found.seat;
  MatchSeat& seat = match.seats[static_cast<size_t>(k)];
  if (match.stage != MatchStage::Running || !match.host) return;
  if (k != sidePlayerSeat(match, k % 2)) return;  // only the side's field player uses power-ups
  if (match.noPowers && !match.randomPower) return;
  if (!match.randomPower && !hasItem(seat, name)) return;
  if (static_cast<int64_t>(seat.loadout.size()) >= seat.powerUpsLeft) return;

  // Each pending use is charged when it takes effect, so a new one must be
  // covered together with those still pending.
  LoadoutEntry entry{static_cast<uint8_t>(kind), 0, 0, clientPrice};
  if (!match.randomPower) {
    if (user->powerups.get(name).asInt(0) > pendingFromStock(seat, kind)) {
      entry.fromStock = 1;
    } else if (diamonds > 0 && user->diamond - pendingDiamonds(seat) >= diamonds) {
      entry.diamonds = diamonds;
    } else {
      return;
    }
  }
  seat.loadout.push_back(entry);
  match::Host& host = *match.host;
  host.usePowerUp(k, static_cast<uint8_t>(kind), j.get("t").asInt(host.matchTime(nowUs)), nowUs);
}

void Matches::handleItems(Session& session, const Message& message) {
  const SeatRef found = liveSeatOfSession(session.id);
  if (!found || found.match->stage == MatchStage::Running) return;
  User* user = session.userId != 0 ? database_.findUser(session.userId) : nullptr;
  if (!user) return;
  PvpMatch& match = *found.match;
  const bool custom = hasCustomRules(match);
  const int64_t cap =
      powerSlotCount(*server_.settings, match) + (!custom && hasSpecial(server_, *user, "extra_power") ? 1 : 0);

  match::Config config;
  if (custom) applyRoomRules(match.rules, config);
  config.arena = match.arena;
  config.keepers = match.seatCount == 4 && !match.arena;

  Json list(Json::Array);
  const Json payload = message.object();
  for (const Json& item : payload.get("items").items) {
    if (static_cast<int64_t>(list.size()) >= cap) break;
    const std::string name = item.asString("");
    if (std::any_of(list.items.begin(), list.items.end(), [&name](const Json& kept) { return kept.str == name; }))
      continue;
    if (config.allowsPowerUp(match::powerUpKind(name))) list.push(Json(name));
  }
  match.seats[static_cast<size_t>(found.seat)].items = std::move(list);
}

SeatRef Matches::talkingSeat(const Session& session) const {
  if (const SeatRef live = liveSeatOfSession(session.id)) return live;
  if (session.userId == 0) return {};
  int seat = -1;
  PvpMatch* last = findMatchOfUser(session.userId, seat);
  if (last && last->stage == MatchStage::Ended && last->seats[static_cast<size_t>(seat)].onResultScreen)
    return {last, seat};
  return {};
}

void Matches::sendChat(const PvpMatch& match, int from, const Json& out, bool toSeats) {
  for (int other = 0; toSeats && other < match.seatCount && other < kMaxSeats; ++other) {
    if (other == from || match.seats[static_cast<size_t>(other)].left) continue;
    if (Session* s = seatSession(match, other)) server_.sendJson(*s, kCmdChat, out);
  }
  for (const Spectator& watcher : match.spectators) {
    if (Session* s = watcher.sessionId != 0 ? server_.findSession(watcher.sessionId) : nullptr)
      server_.sendJson(*s, kCmdChat, out);
  }
}

void Matches::handleEmote(Session& session, const Message& message, int64_t nowMs, int64_t nowUs) {
  const SeatRef found = talkingSeat(session);
  if (!found) {
    if (session.userId != 0) listeners_.lobbyEmote(session, message, nowMs);
    return;
  }
  PvpMatch& match = *found.match;
  const int k = found.seat;
  MatchSeat& seat = match.seats[static_cast<size_t>(k)];
  const std::vector<uint8_t>& payload = message.payload;
  if (payload.size() != 1) return;
  const uint8_t emote = payload[0];
  if (match.host && emote <= kLastEmote && !seat.firstEmote) {
    seat.firstEmote = 1;
    User* user = database_.findUser(seat.userId);
    if (user) missions_.progressMission(*user, social::kMissionFirstEmote, 1, "", nowMs / 1000);
  }

  const bool fourSeats = match.seatCount == 4;
  if (!fourSeats) {
    const int other = 1 - k;
    if (Session* opponent = seatSession(match, other)) server_.sendBinary(*opponent, kCmdEmote, payload);
    if (!isHumanSeat(match, other) && match.bot && emote <= kLastEmote) {
      match.bot->answerEmote(emote);
      const match::State* state = match.stage == MatchStage::Running && match.host ? &match.host->state : nullptr;
      for (const BotEmote& answer : match.bot->emoteQueue)
        queueBotMessage(match, answer.emote, answer.reason, state, nowUs);
      match.bot->emoteQueue.clear();
    }
  }
  if (emote > kLastEmote) return;
  if (match.replay) match.replay->recorder.emote(match.replay->recordTime(nowUs), k, emote);

  Json out(Json::Object);
  out["side"] = fourSeats ? k % 2 : k;
  if (fourSeats) out["seat"] = k;
  out["smiley"] = emote;
  sendChat(match, k, out, fourSeats);
}

void Matches::handleChat(Session& session, const Message& message, int64_t nowMs, int64_t nowUs) {
  const SeatRef found = talkingSeat(session);
  if (!found) {
    if (session.userId != 0) listeners_.lobbyChat(session, message, nowMs);
    return;
  }
  PvpMatch& match = *found.match;
  const int k = found.seat;
  MatchSeat& seat = match.seats[static_cast<size_t>(k)];
  const Json j = message.object();
  Json out(Json::Object);
  out["side"] = k % 2;
  if (match.seatCount == 4) out["seat"] = k;
  if (j.has("text")) {
    if (nowMs - seat.lastChatAt <= kChatSpacingMs) return;
    const std::string text = chatText(j.get("text").asString(""), kMaxChatBytes);
    if (text.empty()) return;
    seat.lastChatAt = nowMs;
    if (match.replay) match.replay->recorder.chat(match.replay->recordTime(nowUs), k, text);
    out["text"] = text;
  } else {
    const bool typing = j.get("typing").asBool(false);
    if (match.replay) match.replay->recorder.typing(match.replay->recordTime(nowUs), k, typing ? 1 : 0);
    out["typing"] = typing;
  }
  sendChat(match, k, out, true);
}

void Matches::handleLeaveMatch(Session& session, int64_t nowUs) {
  removeWatcher(session.id);
  if (const SeatRef found = liveSeatOfSession(session.id)) {
    seatLeft(*found.match, found.seat, nowUs);
  } else if (session.userId != 0 && !session.teamChat) {
    // A seat not joined yet: the player turns its new match down, which
    // calls it off before the start with every entry given back.
    int seat = -1;
    PvpMatch* made = findLiveMatchOfUser(session.userId, seat);
    if (made != nullptr && made->stage == MatchStage::Created && !made->seats[static_cast<size_t>(seat)].joined)
      seatLeft(*made, seat, nowUs);
  }
  if (session.userId != 0 && database_.findUser(session.userId)) {
    int seat = -1;
    PvpMatch* last = findMatchOfUser(session.userId, seat);
    if (last && last->stage == MatchStage::Ended) last->seats[static_cast<size_t>(seat)].onResultScreen = 0;
  }
  server_.sendBinary(session, kCmdLeaveMatch, {});
}

}  // namespace hosting
