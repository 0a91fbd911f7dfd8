// One hosted player-against-player match: its seats with their tickets and
// connections, its stage, the settings of the simulation, the simulation host,
// the watchers and the per-match objects (press checks, input log, replay
// holder, bots).
//
// The match table (hosting/matches.h) owns every record, from
// `Matches::create`, which makes it from a maker's order (league pairing,
// lobbies, parties, friend and room matches, robot matches), to its purge;
// nothing outside hosting writes one. The record has no behaviour of its
// own: the hosting code moves its stage, fills its members and binds its
// seats' sessions (`Matches::bindSeat` and `unbindSeat`, which keep the
// table's seat hints).
//
// Stages (`MatchStage`), moved only through `setStage`, which also stamps
// `stageSinceUs`, the clock of every stage time-out. Every time of a
// match's life (the stage, a seat gone away, the robot's chat) is on the
// steady clock in us, the clock of the match driver and the host:
//
//   Created --every seat joined--> Waiting --start--> Running --end--> Ended
//      ^                              |                                  |
//      +---- cancel before the start -+--> Ended                         |
//      +------ the next match of a friend series, or a re-match ---------+
//
// The rules that keep it correct: only the first `seatCount` seats are in use
// (tickets, sessions, entries); `MatchSeat::entryPaid` is exactly what was
// taken from the seat's player for this match (0 after a refund or a payout),
// in the counter that `MatchSeat::entryDiamond` names (the one `entryWallet`
// named for the match's league at the charge; gold for a friendly match), so
// that a refund goes back there whatever the settings say since;
// `MatchSeat::searchDiamonds` is held only while the match has not ended, in
// diamonds; a bound seat is present (`awaySinceUs` 0); the press checks and
// the two logs are shared with the host's callbacks, and the logs are
// closed when the match becomes Ended (`setStage`, whichever way it ends:
// result, cancel, stop), so an ended match kept for its result screen and
// re-match holds no descriptor. `Matches::invariantFault` checks the
// record's rules that a test can see.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "hosting/replay_info.h"
#include "match/bot_player.h"
#include "match/host.h"
#include "match/press_check.h"
#include "match/types.h"

class InputLog;
class MatchLog;

// Seats a match can have: two, or four for two-a-side matches.
constexpr int kMaxSeats = 4;

// The stage of a match; the numbers are its wire and log values.
enum class MatchStage : int32_t {
  Created = 0,  // tickets given out; the players join by ticket
  Waiting = 1,  // every seat has joined; the players report ready
  Running = 2,  // the simulation host runs
  Ended = 3,    // the match ended or was cancelled
};

// One power-up use the server accepted and the simulation has not settled.
struct LoadoutEntry {
  uint8_t kind = 0;         // power-up kind 1 to 11
  uint8_t fromStock = 0;    // paid from the user's stock, not with diamonds
  int64_t diamonds = 0;     // diamonds to take when it takes effect (0 from stock, random powers, bots)
  int64_t clientPrice = 0;  // the "diamondPrice" the client sent with the use (0 for a bot)
};

// One seat-swap ask of a four-slot group (a lobby, a party, a waiting
// four-seat match): the player in slot `from` wants to move to slot `to`.
struct SeatAsk {
  int32_t from = 0;
  int32_t to = 0;
  int64_t askedAtMs = 0;  // unix ms
};

// An ask is stale once it is older than this (ms).
constexpr int64_t kSeatAskLifetimeMs = 9999;

// Removes every ask whose from or to is the slot; the others keep their order.
void erasePairsWith(std::vector<SeatAsk>& asks, int32_t slot);
// Removes every ask older than kSeatAskLifetimeMs at nowMs; the others keep
// their order. True when any was removed.
bool dropStaleEntries(std::vector<SeatAsk>& asks, int64_t nowMs);

// One watcher of a match.
struct Spectator {
  int64_t userId = 0;      // the watching user
  std::string ticket;      // "w", the match id, "-", 12 characters
  uint64_t sessionId = 0;  // bound by joining with the ticket, 0 before
  uint8_t ready = 0;       // reported ready
};

// Input packet bookkeeping of one seat; reset at every start.
struct SeatPacketStats {
  int32_t headerStamp = 0;       // the echo value of the seat's last input packet
  int32_t headerShort = 0;       // that packet's delay report (ms, 0 = none)
  int32_t packetsSinceLine = 0;  // packets since the last "n" input-log line
  int64_t lastPacketUs = 0;      // steady time of the last packet
  int64_t largestGapUs = 0;      // largest gap between packets since the last "n" line
  int64_t lastLineUs = 0;        // steady time of the last "n" line
  double packetTokens = 4000.0;  // packet bucket
  double inputTokens = 400.0;    // input-event bucket
  int64_t lastRefillUs = 0;      // steady time of the last token refill
  uint8_t warned = 0;            // the flood warning was logged
};

// A bot chat reaction waiting for its time.
struct BotMessage {
  int64_t dueUs = 0;  // steady us
  int32_t kind = 0;
};

struct MatchSeat {
  int64_t userId = 0;                 // account id of the player, or the robot id of a robot or bot seat
  std::string ticket;                 // "m", the match id, "-", 12 characters (resetMatch)
  uint64_t sessionId = 0;             // session bound to the seat, 0 = none
  int64_t awaySinceUs = 0;            // steady us when the seat's connection was lost, 0 = present
  int64_t lostAtMatchUs = 0;          // match time (us) at which the connection was lost (0 without a host)
  uint8_t startSent = 0;              // the start messages reached the seat's session
  uint8_t joined = 0;                 // joined by ticket (bot seats by their maker)
  uint8_t ready = 0;                  // reported ready (bot seats by their maker)
  uint8_t rematchAsked = 0;           // asked for a re-match of this ended match
  Json items{Json::Array};            // names of the power-ups the player brings
  int64_t entryPaid = 0;              // entry taken from the player for this match, 0 when none
  uint8_t entryDiamond = 0;           // entryPaid was taken from the diamonds (else the gold)
  // Diamonds the player's search took for this match (a team-league search),
  // held by the match until its result: a cancel gives them back, the result
  // spends them (0 once the match ended).
  int64_t searchDiamonds = 0;
  int32_t powerUpsLeft = 0;           // power-up uses allowed in this match, pending uses included
  std::vector<LoadoutEntry> loadout;  // pending power-up uses, in the order asked
  int64_t lastChatAt = 0;             // unix ms when the last in-match chat line was accepted
  uint8_t onResultScreen = 0;         // still in the match at its end: chat and re-match stay open
  uint8_t left = 0;                   // the player left the match
  int32_t leaveKind = 0;              // 0 did not leave, 2 left early, 3 left late
  uint8_t usedPowerUp = 0;            // used at least one power-up (missions)
  uint8_t firstEmote = 0;             // sent the first emote of this match
  std::string device;                 // "ANDROID", "WINDOWS", "PC" or empty; a robot's profile "device"
};

// The simulation settings of a new match: the library's defaults, with the
// computer's skill multipliers at 1.0 like every player's.
match::Config newMatchConfig();

struct PvpMatch {
  uint64_t id = 0;                         // match id, key in the match table
  int64_t league = 0;                      // league the match counts for; player-room matches use -1
  std::array<MatchSeat, kMaxSeats> seats;  // only the first seatCount are in use
  int32_t seatCount = 2;                   // 2, or 4 for two-a-side matches
  uint8_t arena = 0;                       // a four-seat match in arena mode (else keepers mode)
  int64_t startDeadlineUs = 0;               // steady us: start of a four-seat match whose seats are all ready; 0 = none
  int64_t driveAtUs = 0;                     // steady us of the match driver's next look at it; 0 = none queued
  MatchStage stage = MatchStage::Created;
  int64_t stageSinceUs = 0;                 // steady us when the stage began (setStage)
  std::unique_ptr<match::Host> host;        // the running simulation; null before the start
  match::Config config = newMatchConfig();  // replaced as a whole when the host is set up
  uint8_t randomPower = 0;                  // power-ups are dealt at random
  uint8_t noPowers = 0;                     // played without power-ups
  uint8_t friendly = 0;        // friend match or friend-room match: entry is the options' "goldValue", in gold
  Json options{Json::Object};  // game options of a friendly match ("goldValue", "matches", "time", ...)
  std::array<int32_t, 2> seriesWins{0, 0};                 // matches won by side 1 and side 2 in a friend series
  uint8_t seriesOver = 0;                                  // no further match of the series
  int64_t roomId = 0;                                      // player room of the match, 0 = none
  Json rules{Json::Object};                                // custom rules of room and friend-room matches
  std::vector<Spectator> spectators;                       // watchers, in the order made
  Json startMessage;                                       // the start message as sent; null before the start
  std::array<std::shared_ptr<PressCheck>, 2> pressChecks;  // seats 0 and 1, seats 2 and 3
  std::array<int32_t, kMaxSeats> markedPresses{};          // input records the game marked as a macro press
  std::array<int32_t, kMaxSeats> keyboardRecords{};        // input records of the keyboard control type
  std::array<int32_t, kMaxSeats> touchRecords{};           // input records of the touch control type
  std::shared_ptr<InputLog> inputLog;                      // the gzip input log; null when off
  std::shared_ptr<MatchLog> matchLog;                      // the plain text log; null when off
  int64_t startedAtUs = 0;                                   // steady us at which the host started
  uint8_t loggedPause = 0;                                 // the pause state last written to the input log
  std::array<SeatPacketStats, kMaxSeats> packetStats;
  std::unique_ptr<ReplayInfo> replay;   // replay holder; null when no replay is recorded
  int32_t robotSeat = -1;               // seat played by a robot opponent, -1 = none
  std::unique_ptr<BotPlayer> bot;       // the robot opponent's bot
  std::vector<BotMessage> botMessages;  // bot chat reactions waiting for their time
  int64_t farewellAtUs = 0;             // steady us: end of the robot's reaction window after the match; 0 = none
  int32_t farewellKind = 0;             // 1 the human won, 2 the human lost, 3 a draw
  uint64_t partyId = 0;                 // the party the match was made from, 0 = none
  uint8_t botSeats = 0;                 // bit i set: seat i is played by a bot
  std::array<std::unique_ptr<BotPlayer>, kMaxSeats> seatBots;  // the bot of each bot seat

  // Records are recycled (see pvp_match.cpp): a pairing pass may make
  // thousands at once.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
};

// Whether seat (0 to kMaxSeats - 1) is played by a person: neither the robot
// seat nor a bot seat.
inline bool isHumanSeat(const PvpMatch& match, int seat) {
  return seat != match.robotSeat && ((match.botSeats >> seat) & 1u) == 0;
}

// Moves the match to a stage, stamping when it began. Ended closes the
// match's logs (closeMatchLogs).
void setStage(PvpMatch& match, MatchStage stage, int64_t nowUs);

// Closes the match log and the input log, writing out what they buffered;
// a log whose lines did not all reach the disk is named in a WARN line.
// The record keeps the closed objects (the host's callbacks share them).
void closeMatchLogs(PvpMatch& match);

// New tickets for the seats in use ("m<id>-" and 12 characters from the
// random device; seats beyond the seat count keep theirs), each such seat
// not joined, not ready, no re-match asked, no items and no loadout; the host
// and the replay holder go. Nothing else changes.
void resetMatch(PvpMatch& match);

// The platform text of a side (0 or 1): in a four-seat match seat side's,
// " & ", seat side + 2's; otherwise seat side's.
std::string sideDevices(const PvpMatch& match, int side);
