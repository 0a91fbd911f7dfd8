// The match table and the matches played on it: every hosted match from its
// maker to its purge, keyed by match id; the lookups other features use to
// find a user's match; joining by ticket, readiness and the start; the
// simulation host with its callbacks; and the commands of a running match.
//
// A match is made only by `create`, from a plain order (hosting/match_order.h):
// the record gets the next id (a refused one's id stays used), the order's
// seats and options, the entries are charged (all or none), the tickets are
// given out, robot and bot seats are joined and ready with their power-ups,
// and the match is Created from now and stored. An ended two-seat match
// plays again only through `rearm`. Nothing outside hosting writes a record.
//
// The road of a match here (joining.cpp): each player joins with command 203
// and its seat ticket (Created; the last join makes it Waiting and every
// seat gets 5515), reports ready with 5503, and the last ready of a two-seat
// match starts it (`startMatch`: `startHost`, then the start message 5508
// and 5504 to every seat and ready watcher; Running). A four-seat match
// starts 2 s after its fourth ready, by the match driver. The host's
// callbacks (host_callbacks.cpp) send the snapshots and relayed inputs,
// settle power-ups and feed the logs; the commands of a running match
// (in_match.cpp) feed it.
//
// Ids grow from 1 and are never reused, not even those of refused records,
// and are not kept across restarts. Walking the table in ascending key order
// visits the oldest match first; the lookups of a user's match walk it from
// the newest down; the ticket, ready and users-list lookups and the rejoin
// from the oldest up.
//
// The life of a match (match_life.cpp) is on the same object and on one
// clock: once a second the match driver tends every match (the start
// time-outs, seats gone too long, the robot's chat) and purges the ended
// ones; nothing else removes a match from the table in a running server.
// Every time of a match's life is steady us, handed down by the driver, a
// command or a hook (the host's callbacks read the host's call time); only
// the calendar of the rewards, the entries and the parties reads the unix
// clock.
//
// What matchmaking keeps (the league search queue, the robot profiles, the
// lobbies, the parties, the player rooms) is asked for through the match
// listeners those objects register (hosting/match_listener.h); the daily
// missions below are called directly. Callbacks of a host hold the match id, never
// the record: a callback whose match is gone does nothing.
//
// The end is its own object (hosting/match_end.h, `end_`): the result,
// every player's rewards and counters in one documented order, the result
// message 5506, the replay and the history; it owns the credit rules
// (match_rewards.h) and the friend series (friend_series.h), which the
// purge, the stop and a re-match only call. Leaving and the driver
// (leaving.cpp): the match driver runs as
// a timer, starts four-seat matches at their time, advances the hosts and
// ends a match whose clock ran out; a seat that leaves cancels, ends or
// (four seats) lets the match go on; a closed connection sets its seat away
// until a resume brings it back; at shutdown every player hears 6006 and
// every match that has not ended is cancelled with its entries refunded.
//
// Joins: commands 203 (a team-chat connection may send it: it goes to the
// team chat), 5505, 5003, 5503, 5002, 5004, 5005, 5622 and 5506 (refused),
// the input datagram 5320, the disconnect hook (a seat goes away), the
// resume hook (a player back in its match), the shutdown hook (6006), a
// timer for the match driver (which also tends the matches), the question
// whether a user is busy (userInMatch), the rejoin of command 201, and a
// tick hook that prunes old input logs (at most one pass an hour). The watch list and the watcher
// tickets (watching.cpp) are asked for by the player rooms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/seat_result.h"
#include "foundation/json.h"
#include "hosting/match_end.h"
#include "hosting/match_listener.h"
#include "hosting/match_order.h"
#include "hosting/pvp_match.h"
#include "server/server.h"

class Accounts;
class Database;
struct Message;
struct Session;
struct User;
struct AccountAccess;
struct LeagueEntry;

namespace progression {
class Seasons;
class TakeFive;
}  // namespace progression
namespace social {
class Missions;
class Rewards;
}  // namespace social
namespace teams {
class Teams;
}

namespace hosting {

class ReplayStore;

// Commands and messages of a match.
constexpr int32_t kCmdJoinMatch = 203;
constexpr int32_t kCmdPowerUp = 5002;
constexpr int32_t kCmdItems = 5003;
constexpr int32_t kCmdEmote = 5004;
constexpr int32_t kCmdChat = 5005;
constexpr int32_t kCmdReady = 5503;
constexpr int32_t kCmdStarted = 5504;
constexpr int32_t kCmdMatchUsers = 5505;
constexpr int32_t kCmdStartMessage = 5508;
constexpr int32_t kCmdAllJoined = 5515;
constexpr int32_t kCmdWatchers = 5516;
constexpr int32_t kCmdLeaveMatch = 5622;
constexpr int32_t kCmdCancelled = 5502;
constexpr int32_t kCmdResult = 5506;
constexpr int32_t kCmdServerUpdate = 6006;

// The life of a match (match_life.cpp), in steady us, run by the match
// driver every kTendingGapUs: a seat whose connection is gone longer than
// kGoneSeatUs leaves; a match not joined by every seat within
// kJoinTimeoutUs, or not ready within kReadyTimeoutUs, is called off (or
// lost by the one seat not ready); an ended match is purged after
// kEndedMatchKeptUs.
constexpr int64_t kTendingGapUs = 1000000;
// The driver wakes for the first match due and drives with it every match
// falling due this much later: one pass serves them all instead of each
// match, started at its own moment, waking the loop on its own. An update
// comes at most this much after its time.
constexpr int64_t kDriveBatchUs = 1000;
constexpr int64_t kGoneSeatUs = 15000000;
constexpr int64_t kJoinTimeoutUs = 20000000;
constexpr int64_t kReadyTimeoutUs = 45000000;
constexpr int64_t kEndedMatchKeptUs = 300000000;

// A seat of a match, found for a session or a user.
struct SeatRef {
  PvpMatch* match = nullptr;  // null: none
  int seat = -1;
  explicit operator bool() const { return match != nullptr; }
};

class Matches {
 public:
  // Registers the commands, the datagram handler, the resume hook, the
  // driver's timer and the tick hook; joins the accounts.
  Matches(Server& server, Accounts& accounts, MatchFeatures features, ReplayStore& replays);
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  // The features above this one (matchmaking) that keep what a match
  // needs register here once, each with the operations that are its own
  // (hosting/match_listener.h); a listener is dropped by remove (tests).
  void addListener(MatchListener& listener) { listeners_.add(listener); }
  void removeListener(MatchListener& listener) { listeners_.remove(listener); }

  // The table (matches.cpp).
  // The one way in: a match made from the order with every creation step
  // (see the top of this file), stored and returned; null when an entry
  // cannot be paid (nothing charged; the id stays used). A maker of many
  // matches (the pairing pass) passes its own access to the seats' accounts
  // and the league's entry, read once. nowUs: the steady time.
  const PvpMatch* create(MatchOrder&& order, int64_t nowUs, const AccountAccess* accounts = nullptr,
                         const LeagueEntry* entry = nullptr);
  // A re-match of an ended match (a missing one: false): an open friend series is settled first
  // (its stakes paid back), then the entries are charged again (refused:
  // false, nothing else changed); a friend series starts anew, the seats get
  // new tickets and the match is Created from nowUs (steady). The match
  // holds searchDiamonds per seat (what the re-match's team matches took)
  // as a made match holds what the searches took.
  bool rearm(uint64_t matchId, int64_t nowUs, const std::array<int64_t, kMaxSeats>& searchDiamonds = {});
  // A seat's player asks for a re-match of its ended match, or takes the
  // ask back.
  void setRematchAsked(uint64_t matchId, int seat, bool asked);
  // The seat's player left the result screen of its ended match: no chat
  // and no re-match any more.
  void leaveResultScreen(uint64_t matchId, int seat);
  // Exchanges seats a and b (0 to 3) of a four-seat match that has not
  // started, logged.
  void swapSeats(uint64_t matchId, int a, int b);

  // Records made by hand (tests, benchmarks): a new record with the common
  // defaults under the next id, and the table taking a record (dropping one
  // stored under the same id), returning the stored one. `create` is made
  // of these.
  std::unique_ptr<PvpMatch> newMatch();
  PvpMatch& insertMatch(std::unique_ptr<PvpMatch> match);
  // Creation steps 3 to 5 on a record made by hand: charges the entries;
  // refused, false and nothing changed. Else the tickets (resetMatch) and
  // stage Created from nowUs (steady); true.
  bool admitMatch(PvpMatch& match, int64_t nowUs, const AccountAccess* accounts = nullptr,
                  const LeagueEntry* entry = nullptr);
  // Removes the match from the table and destroys it (tests and
  // benchmarks; a running server removes a match only by the purge of
  // tendMatches); an unknown id is a no-op. The logs of a match that has
  // not ended close with it.
  void deleteMatch(uint64_t id);

  // The match of that id, or null.
  PvpMatch* findMatch(uint64_t id);
  // Every match, oldest first.
  const std::map<uint64_t, std::unique_ptr<PvpMatch>>& table() const { return table_; }

  // The newest match in which the user holds a seat not left, with that
  // seat's index in seat; null when none. Ended matches count.
  PvpMatch* findMatchOfUser(int64_t userId, int& seat) const;
  // As findMatchOfUser, but an Ended match never counts.
  PvpMatch* findLiveMatchOfUser(int64_t userId, int& seat) const;
  // The user holds a seat, not left, in a match that has not ended.
  bool userInMatch(int64_t userId) const;
  // The players of a league for the room list: queued, its live searches;
  // seated, over the matches of the league that are neither friendly nor
  // room matches nor Ended, the seats in use that have not left and are
  // played by people.
  void countLeaguePlayers(int64_t leagueId, int& queued, int& seated) const;
  // The robot profile of a robot or bot seat, or null (a seat played by a
  // person, or no profile kept under its id).
  const Json* seatRobotProfile(const PvpMatch& match, int seat) const;
  // The oldest match that has not ended with a seat bound to the session.
  SeatRef liveSeatOfSession(uint64_t sessionId) const;
  // The session of a seat: in a match that has not ended the bound one; in
  // an ended match only while the player stays on its result screen and this
  // is the newest match of the player. Null when none is live.
  Session* seatSession(const PvpMatch& match, int seat) const;

  // Deletes the input logs in "matchLogDir" older than "matchInputLogDays"
  // days (default 30), at most one pass an hour.
  void pruneOldInputLogs(int64_t nowSec);
  // Writes out what the running matches' text logs buffered (once a second).
  void flushMatchLogs();

  // Joining, readiness and the start (joining.cpp).
  // Command 203: a team-chat connection's goes to the team chat; else the
  // ticket ("iid") of a watcher entry or of a seat of a Created match (or of
  // an ended friend series that goes on), held by the session's user, binds
  // the session: replyOk({}), then 5515 to a watcher, or to every seat once
  // the last seat joined. Anything else: "match not found".
  void joinByTicket(Session& session, const Message& message, int64_t nowUs);
  // Command 5503: the session's seat of a Waiting match is ready (the last
  // ready of two seats starts the match; the fourth of four sets the start 2 s
  // ahead); else its watcher entry is ready (and gets the start message of a
  // running match).
  void handleMatchReady(Session& session, int64_t nowUs);
  // Command 5505: the users list of the session's match, or of the match it
  // watches; nothing for anyone else.
  void handleMatchUsers(Session& session, const Message& message);
  // The start: the host (startHost), the start message to every seat and
  // ready watcher with 5504 after it, Running, the host's clocks from nowUs.
  void startMatch(PvpMatch& match, int64_t nowUs);
  // Puts the session's user back on its seat of this ticket in a Waiting or
  // Running match: a seat that is away, or already bound to this session.
  // Answers replyOk({}) under command (not when 0), resends the start
  // message to a seat that never got it and returns true; false and nothing
  // sent when there is no such seat.
  bool rejoinMatch(Session& session, const std::string& ticket, int32_t command);
  // 5516 {"watching": connected watchers} to every seat and watcher.
  void sendWatcherCount(PvpMatch& match);
  // {"users": [{"id", "no", "me", ["seat",] ["bonusmatchfactor"]}]}, one entry
  // per seat; askingSeat -1 for none.
  static Json matchUsersJson(const PvpMatch& match, int askingSeat);
  // The start message 5508 (start_message.cpp), right after startHost.
  Json buildStartJson(const PvpMatch& match);

  // The simulation host (host_setup.cpp, host_callbacks.cpp).
  // Fills the config and the seats' skills and power-up slots, prepares the
  // replay, opens the match log and the input log with its header, makes the
  // press checks and creates the host with its callbacks.
  void startHost(PvpMatch& match);
  // The callbacks a host of this match gets (slot order); they hold the
  // match id only.
  match::HostCallbacks hostCallbacks(const PvpMatch& match);
  // The seat that plays the side's field player now (0 or 1, 2 or 3).
  static int sidePlayerSeat(const PvpMatch& match, int side);
  // The seat whose snapshots the watchers get: the first seat of all but the
  // last that is still in and played by a person, else the last.
  static int watchedSeat(const PvpMatch& match);
  // The simulation settled the seat's first pending use of kind: charged
  // when done (stock or diamonds, not below 0), one use fewer; when refused
  // the seat hears 5002 {"item", "price"} and nothing is charged.
  void settlePowerUp(PvpMatch& match, int seat, int kind, bool done);
  // The daily missions an event advances (power-up used, goals, knock-outs).
  void eventMissions(PvpMatch& match, const match::Event& event);
  // A robot's chat reaction, due later (situations 1 to 3) or at once.
  void queueBotMessage(PvpMatch& match, int kind, int situation, const match::State* state, int64_t nowUs);
  // The input of a bot seat of a friend room.
  static match::InputEvent seatBotInput(PvpMatch& match, int seat, const match::State& state,
                                        const match::Event* events, uint64_t count);
  // A replay frame of the match's state (forced: also before the kick-off
  // countdown and whatever the thinning).
  static void recordReplayFrame(PvpMatch& match, int64_t nowUs, bool force);

  // The commands of a match (in_match.cpp).
  // Datagram 5320: an input packet of the session's seat, under the seat's
  // two token buckets, to the host.
  void handleInputPacket(Session& session, std::span<const uint8_t> payload, int64_t nowUs);
  // 5002 {"item", "diamondPrice", "t"}: a power-up use, paid from stock or
  // with diamonds when the simulation takes it.
  void handlePowerUpUse(Session& session, const Message& message, int64_t nowUs);
  // 5003 {"items": [...]}: the power-ups the seat brings, before the start.
  void handleItems(Session& session, const Message& message);
  // 5004, one byte: an emote to the other players and the watchers.
  void handleEmote(Session& session, const Message& message, int64_t nowMs, int64_t nowUs);
  // 5005 {"text"} or {"typing"}: chat to the other players and the watchers.
  void handleChat(Session& session, const Message& message, int64_t nowMs, int64_t nowUs);
  // 5622: the session leaves its match (or stops watching, or closes its
  // result screen); a player that has not joined its Created match yet
  // calls it off (every entry back); answered with an empty 5622.
  void handleLeaveMatch(Session& session, int64_t nowUs);

  // Leaving, disconnects, shutdown and the driver (leaving.cpp).
  // The seat leaves its match: while the server stops, a match that has not
  // ended is cancelled. Two seats: Created, or Waiting friendly or room,
  // cancels; Waiting otherwise or Running ends "PlayerDisconnected" with the
  // other side winning. Four seats: before the start cancels; Running marks
  // the seat left (its leave kind from the match time) and ends the match
  // when its partner has left or is a robot or bot, else the partner plays
  // the side on.
  void seatLeft(PvpMatch& match, int seat, int64_t nowUs);
  // Refunds every paid entry to the counter that paid it and the seats'
  // search diamonds to their diamonds, sends 5502 to the
  // other joined seats (every one for seat -1: none left, the server stops) and 5506 "Canceled" to the watchers, drops
  // the replay and ends the match; the room hears "Canceled", the party its state.
  void cancelMatchBeforeStart(PvpMatch& match, int seat, int64_t nowUs);
  // What the table holds of the players' counters (held_entries.cpp): run
  // before every save, writes each player's entries, search diamonds and
  // stakes not paid out yet, and what the listeners hold for matches not
  // made yet, into its record (heldGold, heldDiamond) and clears them where
  // nothing is held any more.
  void storeHeldEntries();
  // The last step before the final save of a stop: every match that has not
  // ended is cancelled with its entries refunded, every open friend series
  // pays each stake back, and the listeners give back what they hold.
  void settleAtStop(int64_t nowUs);
  // The disconnect hook: the session stops watching; its seat of a Waiting
  // or Running match goes away (the player may come back), any other seat
  // (and every seat while the server stops) leaves.
  void onSessionClosed(Session& session, int64_t nowUs);
  // The shutdown hook: 6006 {"message"} to a logged-in player connection, in
  // its language, saying whether its match was cancelled.
  void notifyShutdown(Session& session);
  // The session stops watching every match it watches.
  void removeWatcher(uint64_t sessionId);
  // The match driver: starts four-seat matches at their time, lets seats
  // whose session vanished leave, advances the hosts, writes pause changes
  // and ends matches whose clock ran out; then, once every kTendingGapUs
  // from its first pass, tends the matches; returns when it is due again.
  // Only the matches whose time has come are looked at (see driveQueue_).
  int64_t driveMatches(int64_t nowUs);
  // Asks the driver to look at the match at dueUs at the latest.
  void wakeDriver(PvpMatch& match, int64_t dueUs);

  // The invariants of every match and of the seat hints: a seat count of 2
  // or 4, the robot and bot seats among the seats in use, a host while
  // Running, no log open once Ended, every seat joined while Waiting, no
  // session bound to a seat not in use or left or to two seats of one
  // match, no negative entry, every match not ended listed live and every
  // other one indexed by its seats' users (and its watchers), every hint
  // that still holds naming the oldest live seat bound to its session, and
  // every look of the driver naming a match of the table. The
  // first one broken, or "" when all hold. Tests run it after
  // their steps; checkInvariants asserts it in a debug build (the tending
  // calls it after every pass).
  std::string invariantFault() const;
  void checkInvariants() const;

  // The life of a match (match_life.cpp), once a second from the driver:
  // the robot's chat of each robot match, seats gone longer than
  // kGoneSeatUs, the join and ready time-outs, and the purge of matches
  // Ended longer than kEndedMatchKeptUs (an unfinished friend series pays
  // its stakes back first).
  void tendMatches(int64_t nowUs);
  // The uses each side has left on the host: its playing seat's, less its
  // pending ones.
  static void showSidePowerUps(PvpMatch& match);

  // The end of a match (hosting/match_end.h): finishMatch ends it (nothing
  // when Ended; winner -1: the score decides) through the end object, which
  // also holds the credit rules and the friend series.
  void finishMatch(PvpMatch& match, const std::string& reason, int32_t winner, int64_t nowUs) {
    end_.finish(match, reason, winner, nowUs);
  }
  MatchEnd& matchEnd() { return end_; }
  MatchRewards& rewards() { return end_.rewards(); }
  FriendSeries& friendSeries() { return end_.friendSeries(); }

  // Match history entries (match_history.cpp).
  // The seat user's name, else the robot profile's "user"."username", else "".
  std::string seatName(const PvpMatch& match, int seat) const;
  // The player object of a seat, never with "device".
  Json seatPlayerJson(const PvpMatch& match, int seat) const;
  // The side objects of a four-seat match as the player in seat sees them:
  // side 1 first, side 2 second.
  std::pair<Json, Json> sideResults(const PvpMatch& match, int seat) const;

  // Watching (watching.cpp). A watcher entry is made by watchMatch and bound
  // by joining with its ticket (203); the watcher then gets the start, the
  // watched seat's snapshots and the result like a player.
  // Whether a user may watch a room's match, and the room's name, are the
  // player rooms' answers (through the listeners).
  // The watch list as the asking session sees it: every Waiting or Running
  // match not against a robot opponent, newest first, each as {"id", "p1",
  // "p2" (side objects {"id", "username", "country", "device"}; four seats
  // join the two names and devices with " & "), "s1", "s2", "second",
  // "golden", "watching" (bound watchers), "room" (the room's name, "Target
  // 5" or "Team Match" in the session's language, else ""), "watch" (whether
  // the user may watch)}. With maxBytes, stops before the list's text would
  // pass it, leaving the oldest out (each entry is written to measure it).
  Json watchableMatchesJson(const Session& asking, size_t maxBytes = SIZE_MAX) const;
  Json watchEntryJson(const PvpMatch& match, const Session& asking) const;
  // The match second shown in the list: timed, the seconds played of the
  // length (0 in golden goal); untimed, the whole seconds since the kick-off
  // countdown ended; 0 without a host.
  static int64_t matchSecond(const PvpMatch& match);
  // The user holds no seat of the match it has not left, and the match's
  // room (if any) lets it watch.
  bool mayWatch(const PvpMatch& match, int64_t userId) const;
  // The user's watcher ticket of the match ("w", the match id, "-", 12
  // random characters), made with its entry on the first ask and the same on
  // every later one; arena and fourSeats tell the kind of match. "" (and the
  // flags untouched) when the match is missing, not Waiting or Running,
  // against a robot, played by the user or in a room it may not watch.
  std::string watchMatch(uint64_t matchId, int64_t userId, bool& arena, bool& fourSeats);

 private:
  PvpMatch* findSeat(int64_t userId, int& seat, bool endedCounts) const;
  // The one way a seat is bound to a session (join, rejoin) and unbound
  // (leave, a lost connection): a binding drops the session's seat hint,
  // which may name an older match; an unbinding drops a hint naming the
  // seat. The bound seat is present (awaySinceUs 0).
  void bindSeat(PvpMatch& match, int seat, const Session& session);
  void unbindSeat(PvpMatch& match, int seat);
  // Parts of tendMatches (match_life.cpp).
  void robotChat(PvpMatch& match, int64_t nowUs);
  void leaveGoneSeats(PvpMatch& match, int64_t nowUs);
  void enforceStartTimes(PvpMatch& match, int64_t nowUs);
  // Parts of startHost (host_setup.cpp).
  void fillSeats(PvpMatch& match, match::Config& config);
  std::shared_ptr<MatchLog> openMatchLog(const PvpMatch& match, int64_t nowSec);
  void writeInputLogHeader(const PvpMatch& match, const match::HostLimits& limits);
  // The callbacks' bodies (host_callbacks.cpp).
  void sendToSeat(uint64_t matchId, int seat, int command, const match::Bytes& payload);
  void onHostEvent(uint64_t matchId, const match::Event& event);
  void onInputRecord(uint64_t matchId, const std::shared_ptr<InputLog>& log, int seat,
                     const match::InputRecord& record);
  match::InputEvent botInput(uint64_t matchId, int seat, const match::State& state, const match::Event* events,
                             uint64_t count);
  // The seat a session talks from (emotes, chat): its live seat, else its
  // seat on the result screen of its newest match.
  SeatRef talkingSeat(const Session& session) const;
  // 5005 to the other seats still in (when toSeats), then to the watchers.
  void sendChat(const PvpMatch& match, int from, const Json& out, bool toSeats);
  // The start message and 5504 to a session.
  void sendStart(Session& session, const Json& startMessage);
  // The pending uses of a kind that the seat pays from stock, and the
  // diamonds of its pending uses.
  static int64_t pendingFromStock(const MatchSeat& seat, int kind);
  static int64_t pendingDiamonds(const MatchSeat& seat);

  Server& server_;
  Accounts& accounts_;
  Database& database_;  // the account store
  teams::Teams& teams_;
  social::Missions& missions_;
  ReplayStore& replays_;
  MatchListeners listeners_;                             // the features above, asked as one
  MatchEnd end_;                                         // the end of every match, its rewards and the friend series
  std::map<uint64_t, std::unique_ptr<PvpMatch>> table_;  // by match id
  // The same matches by id in a hash table: a snapshot or an input packet
  // finds its match without a walk down the tree. Kept by insertMatch,
  // deleteMatch and the tending's purge, the only ones that change table_.
  std::unordered_map<uint64_t, PvpMatch*> byId_;
  std::vector<int64_t> heldBy_;  // users holding entries at the last storeHeldEntries
  uint64_t nextMatchId_ = 1;
  // Session id -> (match id, seat) of its last liveSeatOfSession answer, so
  // that an input packet needs no walk over the table; checked at every use
  // and dropped when the session is bound anew (bindSeat), unbound
  // (unbindSeat), swapped or closes.
  mutable std::unordered_map<uint64_t, std::pair<uint64_t, int>> seatHints_;
  // The table keeps every ended match for minutes (kEndedMatchKeptUs), ten
  // or twenty times the live ones under steady play, and a walk over it
  // costs a cache miss a match. Lookups that serve a message therefore walk
  // only these, which the tending keeps (sortEndedMatches) and the purge
  // and deleteMatch clear:
  // - live_: by id, every match of the table whose stage is not Ended, and
  //   the ended ones the tending has not sorted out yet;
  // - endedByUser_: of the sorted-out ones, by user, those in which the user
  //   held a seat at the time (the highest id last);
  // - endedWatched_: of the sorted-out ones, those with watchers at the
  //   time (none is added to an ended match).
  // An ended match does not start again and its seats keep their users, so
  // an entry is only checked against the match at its use.
  std::map<uint64_t, PvpMatch*> live_;
  std::unordered_map<int64_t, std::vector<uint64_t>> endedByUser_;
  std::map<uint64_t, PvpMatch*> endedWatched_;
  // Moves the ended matches out of live_ into the two indexes above.
  void sortEndedMatches();
  // Lists a match of the table that starts anew (the next match of a friend
  // series, a rematch) as live again.
  void keepLive(PvpMatch& match);
  // Drops a match leaving the table from live_ and the indexes.
  void forgetMatch(const PvpMatch& match);
  // The match with the lowest id in which the session watches (a watcher
  // entry bound to it), or null.
  PvpMatch* watchedBySession(uint64_t sessionId) const;
  match::InputPacket inputPacket_;  // the input packet being handled, reused
  int64_t lastInputLogPrune_ = 0;   // unix seconds of the last pruning pass, 0 = none yet
  // One match's turn in the driver: returns when it wants the next look, 0
  // for none (a match that starts or becomes due again is queued anew).
  int64_t driveMatch(PvpMatch& match, int64_t nowUs);
  // Queues a look at the match at dueUs, unless one at that time or earlier
  // is queued already; true when queued.
  bool queueDrive(PvpMatch& match, int64_t dueUs);
  // Drops the driver's looks at matches no longer in the table (after a
  // match left it), so that no look holds a pointer to one.
  void dropGoneLooks();
  // The driver's looks to come, a heap with the earliest (then lowest id)
  // on top: a pass pops those whose time has come instead of walking the
  // whole table. A match's live look is the one at its driveAtUs; any other
  // look at it is stale and dropped when it comes up. A match leaving the
  // table takes its looks with it.
  struct DriveLook {
    int64_t atUs;
    uint64_t id;
    PvpMatch* match;
    bool operator>(const DriveLook& other) const { return atUs != other.atUs ? atUs > other.atUs : id > other.id; }
  };
  std::vector<DriveLook> driveQueue_;
  TimerId driver_ = 0;         // the match driver's timer
  int64_t nextTendingUs_ = 0;  // steady us of the next tending, 0 = before the driver's first pass
};

}  // namespace hosting
