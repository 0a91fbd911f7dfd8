// The few operations of the match record itself: seat-swap ask lists, stage
// moves, seat tickets and side texts.
#include "hosting/pvp_match.h"

#include <algorithm>

#include "foundation/random.h"

namespace {

// Random characters after "m<id>-" in a seat ticket: 36^12 (about 2^62)
// tickets, drawn from the random device, so that none can be guessed.
constexpr size_t kTicketTokenChars = 12;

}  // namespace

void erasePairsWith(std::vector<SeatAsk>& asks, int32_t slot) {
  std::erase_if(asks, [slot](const SeatAsk& ask) { return ask.from == slot || ask.to == slot; });
}

bool dropStaleEntries(std::vector<SeatAsk>& asks, int64_t nowMs) {
  return std::erase_if(asks, [nowMs](const SeatAsk& ask) { return nowMs - ask.askedAtMs > kSeatAskLifetimeMs; }) > 0;
}

match::Config newMatchConfig() {
  match::Config config;
  config.botSkill = match::Skill{};
  return config;
}

void setStage(PvpMatch& match, MatchStage stage, int64_t nowMs) {
  match.stage = stage;
  match.stageSince = nowMs;
}

void resetMatch(PvpMatch& match) {
  // Appended piece by piece: g++ 12 at -O3 misreads "m" + to_string(...) as
  // an overlapping copy (-Wrestrict).
  std::string prefix = "m";
  prefix += std::to_string(match.id);
  prefix += '-';
  const int count = std::clamp(match.seatCount, 0, kMaxSeats);
  for (int i = 0; i < count; ++i) {
    MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    seat.ticket = prefix + randomToken(kTicketTokenChars);
    seat.joined = 0;
    seat.ready = 0;
    seat.rematchAsked = 0;
    seat.items = Json(Json::Array);
    seat.loadout.clear();
  }
  match.host.reset();
  match.replay.reset();
}

std::string sideDevices(const PvpMatch& match, int side) {
  const size_t first = side == 0 ? 0 : 1;
  if (match.seatCount == 4) return match.seats[first].device + " & " + match.seats[first + 2].device;
  return match.seats[first].device;
}
