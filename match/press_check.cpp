// MarkedPresses and the helpers around the press check.
//
// Every setting is read with its default and clamped to its range at the
// read, so a hostile or mistyped server.properties value never reaches the
// games or the logs unclamped.
#include "match/press_check.h"

#include <algorithm>

namespace {

// Reads the quick-press settings from a server JSON section, each integer taken with its default
// when absent and clamped to between 0 and its maximum, and the flags as a boolean. MarkedPresses
// keeps those settings and a state for each seat of a pair. check zeroes a seat's actions and
// marks its state when an input's record carries the marked verdict, and otherwise resets the
// state and passes the actions through. params and pressCheckGameJson publish the same settings,
// as a tab-separated line and as JSON fields.
std::int32_t readClamped(const Json& section, const char* key, std::int32_t def, std::int32_t max) {
  const std::int64_t v = section.get(key).asInt(def);
  // Clamping in 64 bits before narrowing keeps large values from wrapping: -5 reads as 0, and 5000
  // with a maximum of 1000 reads as 1000.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, max));
}

}  // namespace

MarkedPresses::Settings MarkedPresses::Settings::read(const Json& server) {
  Settings s;
  s.places = readClamped(server, "matchQuickPlaces", 20, 64);
  s.placeRepeats = readClamped(server, "matchQuickPlaceRepeats", 6, 64);
  s.spread = readClamped(server, "matchQuickSpread", 20, 2000);
  s.placeHoldMs = readClamped(server, "matchQuickPlaceHoldMs", 45, 1000);
  s.placeGapMs = readClamped(server, "matchQuickPlaceGapMs", 90, 1000);
  s.flags = server.get("matchQuickFlags").asBool(true) ? 1 : 0;
  s.keyHoldMs = readClamped(server, "matchQuickKeyHoldMs", 5, 1000);
  s.window = readClamped(server, "matchQuickWindow", 20, 1000);
  s.count = readClamped(server, "matchQuickCount", 18, 1000);
  s.release = readClamped(server, "matchQuickRelease", 5, 1000);
  return s;
}

int MarkedPresses::check(int seatInPair, const match::InputEntry& entry) {
  // & 1 folds any seat number onto one of the two slots.
  SeatState& seat = seats_[seatInPair & 1];
  if (entry.hasRecord && entry.record.verdict == match::kVerdictMarked) {
    seat = SeatState{1, 0, 0, 1};
    return 0;
  }
  // Each unmarked input resets the seat's state, so a mark lasts only until that seat's next
  // unmarked input.
  seat = SeatState{};
  return entry.hasEvent ? entry.event.actions : 0;
}

PressCheck::SeatState MarkedPresses::seatState(int seatInPair) const { return seats_[seatInPair & 1]; }

std::string MarkedPresses::params() const {
  const Settings& s = settings_;
  std::string line = "quick";
  // After the word quick the fields follow in a fixed order, window, count and release first,
  // unlike the order they are read in.
  for (const std::int32_t v : {s.window, s.count, s.release, s.places, s.placeRepeats, s.spread, s.placeHoldMs,
                               s.placeGapMs, std::int32_t{s.flags}, s.keyHoldMs}) {
    line += '\t';
    line += std::to_string(v);
  }
  return line;
}

std::unique_ptr<PressCheck> makePressCheck(const Json& serverSection) {
  return std::make_unique<MarkedPresses>(MarkedPresses::Settings::read(serverSection));
}

void pressCheckGameJson(const Json& serverSection, Json& out) {
  // Settings are read afresh from the section, with the same clamping makePressCheck uses.
  const MarkedPresses::Settings s = MarkedPresses::Settings::read(serverSection);
  out["quickplaces"] = s.places;
  out["quickplacerepeats"] = s.placeRepeats;
  out["quickspread"] = s.spread;
  out["quickplacehold"] = s.placeHoldMs;
  out["quickplacegap"] = s.placeGapMs;
  out["quickflags"] = static_cast<std::int32_t>(s.flags);
  out["quickkeyhold"] = s.keyHoldMs;
  out["quickwindow"] = s.window;
  out["quickcount"] = s.count;
  out["quickrelease"] = s.release;
}

std::string pressCheckDescription() { return "press check: the games' marks (match.quick-*)"; }

void pressCheckSettingsChanged() {}
