// Fuzz target of the commands of a match in play. Input: a sequence of
// steps, each a byte that picks the command and the sender (one of the
// seats or a watcher), a length byte and that many payload bytes: input
// packets (5320), power-up uses (5002), the power-ups a player brings
// (5003), emotes (5004), chat (5005), leaving (5622), ready (5503), the
// users list (5505), joining (203), a host update after some time, or a new
// match of two or four seats. Never a crash, and the match keeps its
// accounts straight: no seat has more pending uses than uses left, no
// wallet or stock goes below 0, a seat's power-ups are distinct known names
// within the slots, and every chat line sent is at most 80 bytes without
// control bytes.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "accounts/user.h"
#include "foundation/json.h"
#include "fuzz/hosting/match_world.h"
#include "hosting/matches.h"
#include "match/codec.h"
#include "match/power_ups.h"
#include "server/frame.h"
#include "server/server.h"

namespace {

constexpr int kPeople = MatchWorld::kPeople;
constexpr int64_t kStepUs = 1000;
constexpr size_t kMaxChatBytes = 80;

void check(bool ok) {
  if (!ok) std::abort();
}

struct World : MatchWorld {
  // Every person live without a transport.
  World() : MatchWorld([](Session& session, int i) { session.rtcId = kFirstRtcId + static_cast<uint64_t>(i); }) {}

  // Every frame written to the people: chat lines are checked, then dropped.
  void checkOutput() {
    for (Session* session : people) {
      const std::vector<uint8_t>& bytes = session->output;
      size_t at = 0;
      while (bytes.size() - at >= kFrameHeaderBytes) {
        const FrameHeader head = readFrameHeader(bytes.data() + at);
        if (bytes.size() - at - kFrameHeaderBytes < head.length) break;
        if (head.command == hosting::kCmdChat) {
          Json line;
          const char* text = reinterpret_cast<const char*>(bytes.data() + at + kFrameHeaderBytes);
          check(Json::parse(std::string_view(text, head.length), line));
          const std::string said = line.get("text").asString("");
          check(said.size() <= kMaxChatBytes);
          for (const char c : said) check(static_cast<unsigned char>(c) >= 0x20);
        }
        at += kFrameHeaderBytes + head.length;
      }
      session->output.clear();
    }
  }

  void checkMatch() {
    for (int k = 0; k < match->seatCount; ++k) {
      const MatchSeat& seat = match->seats[static_cast<size_t>(k)];
      check(static_cast<int64_t>(seat.loadout.size()) <= std::max(seat.powerUpsLeft, 0));
      check(seat.items.type == Json::Array);
      for (size_t i = 0; i < seat.items.items.size(); ++i) {
        check(match::powerUpKind(seat.items.items[i].asString("")) != 0);
        for (size_t j = 0; j < i; ++j) check(!(seat.items.items[i] == seat.items.items[j]));
      }
    }
    for (Session* session : people) {
      const User* user = database.findUser(session->userId);
      check(user->diamond >= 0);
      for (const Json::Member& stock : user->powerups.members) check(stock.second.asInt(0) >= 0);
    }
  }
};

Message messageOf(int32_t command, const uint8_t* data, size_t size, uint8_t type) {
  Message message;
  message.command = command;
  message.type = type;
  message.payload.assign(data, data + size);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  world.newMatch(2);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t op = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* payload = data + at + 2;
    at += 2 + length;
    world.now += kStepUs;
    Session& from = *world.people[(op >> 4) % kPeople];
    hosting::Matches& matches = *world.matches;
    switch (op & 0x0F) {
      case 0:
        matches.handleInputPacket(from, std::span<const uint8_t>(payload, length), world.now);
        break;
      case 1:
        matches.handlePowerUpUse(from, messageOf(hosting::kCmdPowerUp, payload, length, kTypeJson), world.now);
        break;
      case 2:
        matches.handleItems(from, messageOf(hosting::kCmdItems, payload, length, kTypeJson));
        break;
      case 3:
        matches.handleEmote(from, messageOf(hosting::kCmdEmote, payload, length, kTypeBinary), world.now / 1000,
                            world.now);
        break;
      case 4:
        matches.handleChat(from, messageOf(hosting::kCmdChat, payload, length, kTypeJson), world.now / 1000, world.now);
        break;
      case 5:
        matches.handleLeaveMatch(from, world.now);
        break;
      case 6:
        matches.handleMatchReady(from, world.now);
        break;
      case 7:
        matches.handleMatchUsers(from, messageOf(hosting::kCmdMatchUsers, payload, length, kTypeJson));
        break;
      case 8:
        matches.joinByTicket(from, messageOf(hosting::kCmdJoinMatch, payload, length, kTypeJson), world.now);
        break;
      case 9: {
        // Some time passes and the host updates.
        world.now += static_cast<int64_t>(length) * 20000;
        if (world.match->host) world.match->host->poll(world.now);
        break;
      }
      case 10:
        world.newMatch(length % 2 == 0 ? 2 : 4);
        break;
      default:
        // A power-up the simulation took or refused, as its events say.
        if (world.match->host && length >= 2)
          world.match->host->onEvent(
              match::Event{0, payload[0] & 1 ? match::EventKind::Powerup : match::EventKind::PowerupRejected,
                           static_cast<uint8_t>(payload[1] % 5), static_cast<uint8_t>(payload[1] >> 4)});
        break;
    }
    world.checkOutput();
    world.checkMatch();
  }
  world.dropMatch();
  return 0;
}
