// The check against macro presses: which action bits of a game's input
// entry the server accepts.
//
// The game watches its own player's presses under the "matchQuick*" settings
// of the "server" section (server.properties match.quick-*), which the server
// passes on at match start, and marks a suspicious press with verdict 2 in
// the press record that travels with the input. MarkedPresses refuses every
// marked press and passes every other one. One check serves a pair of seats
// (seats 0 and 1, or 2 and 3), asked with seatInPair = seat & 1; its state
// is the verdict on each seat's last entry, nothing more.
//
// The settings are read from the section handed in when a check is made, so
// a changed setting takes effect at the next match and nothing needs doing
// when the settings are reloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/json.h"
#include "match/codec.h"

class PressCheck {
 public:
  // The verdict on a seat's last entry; the hosting code copies it into its
  // input log.
  struct SeatState {
    std::uint8_t refused = 0;  // the last entry was refused
    std::int32_t detail1 = 0;
    std::int32_t detail2 = 0;
    std::int32_t detail3 = 0;

    bool operator==(const SeatState&) const = default;
  };

  virtual ~PressCheck() = default;
  // The action bits of the entry that the server accepts.
  virtual int check(int seatInPair, const match::InputEntry& entry) = 0;
  // The verdict on the seat's last entry; does not change it.
  virtual SeatState seatState(int seatInPair) const = 0;
  // The parameter line for the match logs.
  virtual std::string params() const = 0;
};

// Refuses the presses the game marked; passes everything else.
class MarkedPresses : public PressCheck {
 public:
  // The game's detector settings; the server only passes them on and logs them.
  struct Settings {
    std::int32_t places = 20;       // "matchQuickPlaces", 0..64
    std::int32_t placeRepeats = 6;  // "matchQuickPlaceRepeats", 0..64
    std::int32_t spread = 20;       // "matchQuickSpread", 0..2000
    std::int32_t placeHoldMs = 45;  // "matchQuickPlaceHoldMs", 0..1000
    std::int32_t placeGapMs = 90;   // "matchQuickPlaceGapMs", 0..1000
    std::uint8_t flags = 1;         // "matchQuickFlags"
    std::int32_t keyHoldMs = 5;     // "matchQuickKeyHoldMs", 0..1000
    std::int32_t window = 20;       // "matchQuickWindow", 0..1000
    std::int32_t count = 18;        // "matchQuickCount", 0..1000
    std::int32_t release = 5;       // "matchQuickRelease", 0..1000

    // Reads the members from the "server" section, each with its default
    // and clamped to its range.
    static Settings read(const Json& serverSection);
  };

  explicit MarkedPresses(const Settings& settings) : settings_(settings) {}

  int check(int seatInPair, const match::InputEntry& entry) override;
  SeatState seatState(int seatInPair) const override;
  std::string params() const override;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  SeatState seats_[2];
};

// A new check for one pair of seats, with its settings read from the
// "server" section.
std::unique_ptr<PressCheck> makePressCheck(const Json& serverSection);

// Sets the game's detector settings ("quickplaces" ... "quickrelease") in
// the match-start message `out`.
void pressCheckGameJson(const Json& serverSection, Json& out);

// One line for the start-up log naming the check in use.
std::string pressCheckDescription();

// Called after every look for changed settings; every check reads its
// settings when it is made, so there is nothing to do.
void pressCheckSettingsChanged();
