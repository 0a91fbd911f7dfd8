// Lobbies: the four-slot rooms where searches of two-a-side leagues
// (features "keeper" or "arena") wait for each other. A search of such a
// league is seated at once; the fourth seated player turns the lobby into a
// four-seat match, whose seats keep the lobby's look (message 5520, seat-swap
// asks) until the match starts.
//
// Slots and sides: slot = side + 2 x row, so slots 0 and 2 are side 0 and
// slots 1 and 3 side 1; lobby slot k becomes match seat k. A team party's
// two members sit on one side.
//
// This object owns the table of lobbies (ids from 1, never reused) and the
// rules of seating, sweeping and starting. A lobby lives from the first
// seated search until it empties (removed silently by the sweep) or its
// match is charged (the asks go with it: kept here under the match id until
// the match starts or ends). A user whose search ended leaves its slot at
// the next sweep. The seats of the match itself are hosting's: a swap there
// is asked of the match table.
//
// Message 5520, members in order: "slots" (per slot the user object, or {}
// for an empty slot, a robot or a user missing from the store), "asks"
// ({"from", "to", "in"} each), "arena", "match" (a match group), "lockIn"
// (ms to a four-seat match's start, 1 in its last 2 ms, 0 without one),
// "locked" and "me" (the receiver's slot). The user object: "id" (decimal
// text), "username", "country", "preferences", "scale", "fans", "rank",
// "ready", "device", "lastmatches".
//
// The users of a lobby talk to each other through the commands of a match's
// chat (5004 emotes, 5005 lines), which match hosting hands to the lobby
// when the sender has no match to talk in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/json.h"
#include "hosting/pvp_match.h"
#include "hosting/match_listener.h"

class Database;
class Server;
struct Message;
struct Session;

namespace hosting {
class Matches;
}

namespace matchmaking {

class PairRules;
class Parties;
class SearchQueue;
struct Party;

// Message 5520: the state of a lobby or of a waiting four-seat match.
constexpr int32_t kCmdLobbyState = 5520;
// Commands: ask to move to a slot; answer a swap ask.
constexpr int32_t kCmdSeatMove = 5521;
constexpr int32_t kCmdSeatSwapAnswer = 5523;

struct Lobby {
  uint64_t id = 0;
  int64_t league = 0;
  std::array<int64_t, 4> slots{};        // user id per slot, 0 = empty
  std::vector<SeatAsk> asks;             // open seat-swap asks
  std::map<int64_t, int64_t> chatTimes;  // user id -> unix ms of the last accepted lobby chat line
};

// The four-slot group a user sits in: exactly one of the three is set.
struct SeatGroup {
  Lobby* lobby = nullptr;
  const PvpMatch* match = nullptr;  // a four-seat match not yet started
  Party* party = nullptr;
};

// "lockIn" of a match whose start is due at deadlineUs (steady us, 0 for
// none): the whole ms left, but 1 when less than 2 ms are left or the time
// has passed.
int64_t lockInMs(int64_t deadlineUs, int64_t nowUs);

class Lobbies : public hosting::MatchListener {
 public:
  Lobbies(Server& server, Database& database, hosting::Matches& matches, SearchQueue& queue, PairRules& pairs,
          Parties& parties);
  Lobbies(const Lobbies&) = delete;
  Lobbies& operator=(const Lobbies&) = delete;

  const std::map<uint64_t, Lobby>& table() const { return lobbies_; }
  // The first lobby (by id) with the user in a slot, and the slot; null
  // when none.
  Lobby* findLobbyOfUser(int64_t userId, int* slot = nullptr);
  bool sitsInLobby(int64_t userId) { return findLobbyOfUser(userId) != nullptr; }
  // The group the user sits in: a lobby, else a four-seat match not yet
  // started (a seat not left in the newest match it plays), else a party.
  bool findSeatGroup(int64_t userId, SeatGroup& out, int& slot);

  // The newcomers may sit with the lobby's other users: wherever a
  // newcomer's search and another's differ in touch, "game"."mixedControls"
  // is on or the touch player accepts the other controls ("expand").
  bool controlsCompatible(const Lobby& lobby, const std::vector<int64_t>& newcomers) const;

  // Seats the connection's user in the first lobby of the league that fits
  // (controls, pair rules, a free slot), else a new one; the fourth user
  // starts the match. Nothing for a user already in a group.
  void seatInLobby(Session& session, int64_t league, int64_t nowMs);
  // Seats the searching team party's members (slots 0 and 2) on one side
  // of a lobby that holds at most two users; the users there move to the
  // other side. Nothing while either member sits in a lobby or lacks a
  // search of the party's league.
  void seatTeamInLobby(Party& party, int64_t nowMs);
  // The lobby's match: charged, it replaces the lobby (which is destroyed);
  // refused, those who cannot pay leave the lobby and their searches.
  void startLobbyMatch(uint64_t lobbyId, int64_t nowMs);
  // Drops stale asks and users without a search of the lobby's league;
  // removes empty lobbies.
  void sweepLobbies(int64_t nowMs);
  // Each user of the ids (the user and maybe its partner) leaves the first
  // lobby holding the first of them, unless that lobby holds others whose
  // controls suit them. Used when a searcher changes its controls.
  void leaveForControls(const std::vector<int64_t>& ids, int64_t nowMs);

  // Lobby chat, for the users of a lobby: an emote (one byte 0..9) goes to
  // the others as 5005 {"side", "seat", "smiley"}; a line {"text"} (at most
  // one every 500 ms per user, cleaned as a match's) or {"typing"} as 5005
  // {"side", "seat", "text"|"typing"}. False when the user sits in no
  // lobby; anything malformed or too soon is dropped.
  // The matches pass on those of a user in no match (the lobbies register
  // as a match listener).
  bool lobbyEmote(Session& session, const Message& message);
  bool lobbyEmote(Session& session, const Message& message, int64_t nowMs) override;
  bool lobbyChat(Session& session, const Message& message, int64_t nowMs) override;
  // A four-seat match changed before its start (asked by the matches): its
  // lobby state to its seats.
  void lobbyStateChanged(const PvpMatch& match, bool locked) override;

  // 5520 to each user of a lobby or match group with a live connection; a
  // party group gets its party state instead.
  void sendLobbyState(const SeatGroup& group, bool locked, int64_t nowMs, int64_t nowUs);
  // The state without "me".
  Json lobbyStateJson(const SeatGroup& group, bool locked, int64_t nowMs, int64_t nowUs);

  // Seat swaps (seat_swaps.cpp).
  // A move between slots a and b is refused: in a team party any move
  // touching slot 1 or 3; in a lobby or match a move across sides of a
  // player whose team partner sits on its side.
  bool swapSplitsPair(const SeatGroup& group, int a, int b);
  // Exchanges the slots (a party also their bot looks) and drops the asks
  // that name either; a match logs the swap.
  void swapSeats(const SeatGroup& group, int a, int b);
  // Command 5521 {"seat"}.
  void handleLobbySeat(Session& session, const Message& message, int64_t nowMs);
  // Command 5523 {"seat": the asker's slot, "accept"}.
  void handleSwapAccept(Session& session, const Message& message, int64_t nowMs);
  // The seat-swap asks of a four-seat match that has not started: stale ones
  // go (a waiting match shows its new state), those of a match that started,
  // ended or went are dropped.
  void tendMatchAsks(int64_t nowMs);

 private:
  // The open seat-swap asks of the group.
  std::vector<SeatAsk>& asksOf(const SeatGroup& group);
  Lobby& newLobby(int64_t league);
  Json userJson(int64_t userId, const PvpMatch* match, int slot);
  // The pair rules let the user (with its connection) meet every user
  // seated in the lobby.
  bool mayMeetAll(const Lobby& lobby, int64_t userId, const Session* session) const;
  // The message as 5005 to the live connection of every other user of the
  // lobby, in slot order.
  void sendToOthers(const Lobby& lobby, int from, const Json& message);
  // Empties the slot and drops the asks that name it.
  static void emptySlot(Lobby& lobby, int slot);

  Server& server_;
  Database& database_;
  hosting::Matches& matches_;
  SearchQueue& queue_;
  PairRules& pairs_;
  Parties& parties_;
  std::map<uint64_t, Lobby> lobbies_;  // by id
  // The open seat-swap asks of four-seat matches not yet started, by match id.
  std::map<uint64_t, std::vector<SeatAsk>> matchAsks_;
  uint64_t nextLobbyId_ = 1;
};

}  // namespace matchmaking
