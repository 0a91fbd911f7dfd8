// The few operations of the match record itself: seat-swap ask lists, stage
// moves (the end closes the logs), seat tickets and side texts.
#include "hosting/pvp_match.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sanitizer.h"
#include "hosting/input_log.h"
#include "hosting/match_log.h"

namespace {

// Random characters after "m<id>-" in a seat ticket: 36^12 (about 2^62)
// tickets, drawn from the random device, so that none can be guessed.
constexpr size_t kTicketTokenChars = 12;

// The blocks of deleted match records, kept for the next ones: a record is
// larger than the allocator's quick bins, so a fresh block is slow to find
// among the many freed ones, and thousands are made in one pairing pass. A
// sanitized build allocates every record anew, so that a use after delete
// is caught.
constexpr size_t kMaxSpareMatchBlocks = kAddressSanitizer ? 0 : 16384;

struct SpareMatchBlocks {
  std::mutex mutex;
  std::vector<void*> blocks;
};

// Never destroyed: a record deleted while the process ends still finds it.
SpareMatchBlocks& spareMatchBlocks() {
  static SpareMatchBlocks* spare = new SpareMatchBlocks;
  return *spare;
}

}  // namespace

void* PvpMatch::operator new(std::size_t size) {
  if (size == sizeof(PvpMatch) && kMaxSpareMatchBlocks != 0) {
    SpareMatchBlocks& spare = spareMatchBlocks();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (!spare.blocks.empty()) {
      void* block = spare.blocks.back();
      spare.blocks.pop_back();
      return block;
    }
  }
  return ::operator new(size);
}

void PvpMatch::operator delete(void* block, std::size_t size) noexcept {
  if (size == sizeof(PvpMatch) && kMaxSpareMatchBlocks != 0) {
    SpareMatchBlocks& spare = spareMatchBlocks();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.blocks.size() < kMaxSpareMatchBlocks) {
      try {
        spare.blocks.push_back(block);
        return;
      } catch (const std::bad_alloc&) {
        // No room to keep it: freed below.
      }
    }
  }
  ::operator delete(block);
}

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

void setStage(PvpMatch& match, MatchStage stage, int64_t nowUs) {
  match.stage = stage;
  match.stageSinceUs = nowUs;
  if (stage == MatchStage::Ended) closeMatchLogs(match);
}

void closeMatchLogs(PvpMatch& match) {
  const auto closed = [&match](auto& log) {
    if (!log || !log->isOpen() || log->close()) return;
    logLine("WARN", "match %llu: %s is not complete: a write failed", static_cast<unsigned long long>(match.id),
            log->path().c_str());
  };
  closed(match.matchLog);
  closed(match.inputLog);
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
