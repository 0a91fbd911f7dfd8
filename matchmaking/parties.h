// Parties: users grouped before a match. Two kinds:
// - a friend room (team false): up to four users in slots 0 to 3 under
//   custom rules whose "players" is "2v2" or "arena"; when its owner starts
//   it, members and bots fill the four seats of one match (slot i is seat i);
// - a team party (team true): two users in slots 0 and 2 who search a
//   two-a-side league together and sit on one side of its lobby.
//
// This object owns the table of parties and what keeps them alive: the
// state message 5531 with each member's own view, leaving and closing, the
// end of a team party's search, and the lifetimes that the pairing pass
// applies once a second (seat-swap asks 10 s, invitations 60 s, members
// without a connection 15 s, team searches 30 s).
//
// States of a party:
//   open (created by its first member) --members join and leave-->
//   team party: closes as soon as any member leaves (its slots only fill);
//   friend room: closes when its last member leaves; an owner who leaves
//   hands the room to the member in the lowest slot.
//   A team party searches from its start until `Party::league` is 0 again
//   (endPartySearch, or the start of its lobby match).
// Party ids grow from 1 and are never reused. A user sits in at most one
// party: every path that seats a user takes it out of any other first.
//
// Messages: 5531 {"party": state} or the notice {"party": null, "reason",
// "username"}; 5542 {"cancel": true, "username"} ends a team search. In
// party messages user ids travel as decimal text, while party ids, slots,
// leagues and times are integers.
//
// Commands (party_commands.cpp): 5530 opens a friend room (and may invite
// a friend), 5532 invites a friend (making a team party when asked), 5534
// answers an invitation (5533 to the invited), 5535 chats to the other
// members, 5536 leaves, 5537 kicks (a friend room's owner), 5538 changes a
// friend room's rules, 5540 gives the party state and 5541 the friends that
// may be invited. 5539 (party_start.cpp) starts the friend room's match or
// the team party's search. 5530, 5532, 5534 and 5539 lead into a match
// (refused below the minimum client version, then behind "social"); 5541
// is behind "social". Error texts are English, but "The room is full." is
// "Oda dolu." for a "TR" connection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "hosting/pvp_match.h"
#include "hosting/match_listener.h"

class Accounts;
class Database;
class Server;
struct Message;
struct Session;
struct User;

namespace hosting {
class Matches;
}
namespace social {
class Friends;
}

namespace matchmaking {

class Robots;
class SearchQueue;

// Commands of parties.
constexpr int32_t kCmdFriendRoomOpen = 5530;
constexpr int32_t kCmdPartyInvite = 5532;
constexpr int32_t kCmdPartyJoin = 5534;
constexpr int32_t kCmdPartyChat = 5535;
constexpr int32_t kCmdPartyLeave = 5536;
constexpr int32_t kCmdPartyKick = 5537;
constexpr int32_t kCmdPartyRules = 5538;
constexpr int32_t kCmdPartyStart = 5539;
constexpr int32_t kCmdPartyStateAsk = 5540;
constexpr int32_t kCmdInviteList = 5541;
// Messages: an invitation; the friend room's match is made.
constexpr int32_t kCmdPartyInvitation = 5533;
constexpr int32_t kCmdFriendRoomMatch = 5543;
// A party chat line: at most one every 500 ms, of at most 80 bytes.
constexpr int64_t kPartyChatSpacingMs = 499;
constexpr size_t kPartyChatBytes = 80;

// Message 5531 (party state and notices) and 5542 (a team search ends).
constexpr int32_t kCmdPartyState = 5531;
constexpr int32_t kCmdTeamSearch = 5542;
// Lifetimes, in ms: an invitation, a member without a connection, a team
// search whose pair is not seated.
constexpr int64_t kInvitationLifetimeMs = 60000;
constexpr int64_t kLostMemberMs = 15000;
constexpr int64_t kTeamSearchMs = 30000;

// An ask shows the ms left of this window ("in"), 0 once it is over.
constexpr int64_t kSeatAskShownMs = kSeatAskLifetimeMs + 1;

// The "asks" of a party or lobby state: {"from", "to", "in"} per ask, in
// stored order.
Json seatAsksJson(const std::vector<SeatAsk>& asks, int64_t nowMs);

struct Party {
  uint64_t id = 0;
  bool team = false;                     // a team party; else a friend room
  int64_t owner = 0;                     // user id of the owner, always a member
  std::array<int64_t, 4> seats{};        // user id per slot, 0 = empty
  std::array<Json, 4> botPreferences;    // worn items of the bot of each empty friend-room slot
  Json rules{Json::Object};              // a friend room's custom rules (normalizeRules)
  std::vector<SeatAsk> asks;             // open seat-swap asks, in the order made
  std::map<int64_t, int64_t> chatTimes;  // user id -> unix ms of the last accepted chat line
  std::map<int64_t, int64_t> invited;    // user id -> unix ms of the open invitation
  std::map<int64_t, int64_t> lostSince;  // user id -> unix ms first seen without a connection
  int64_t league = 0;                    // a team party's running search, 0 = none
  int64_t searchStartMs = 0;             // unix ms the team search began
};

class Parties : public hosting::MatchListener {
 public:
  Parties(Server& server, Accounts& accounts, hosting::Matches& matches, SearchQueue& queue,
          const social::Friends& friends, Robots& robots);
  Parties(const Parties&) = delete;
  Parties& operator=(const Parties&) = delete;

  // A new party with the user in slot 0 as its owner (the caller took the
  // user out of any other party); bots with fresh looks in slots 1 to 3.
  Party& createParty(int64_t userId, bool team);
  // The party holding the user (parties by id, slots 0 to 3; the first hit)
  // and its slot when asked; null for none and for user 0.
  Party* findPartyOfUser(int64_t userId, int* slot = nullptr);
  Party* findParty(uint64_t id);
  const std::map<uint64_t, Party>& table() const { return parties_; }

  // A member holds a seat not left in a match that has not ended.
  bool partyInMatch(const Party& party) const;
  // The rules' "players" is "2v2" or "arena".
  static bool rulesPlayersMode(const Json& rules);
  // Empty when the other user may be invited into the party, else why not:
  // "Game is not available." (nobody, oneself, not a friend, already in
  // this party, the party plays), "User is busy." (offline, in a match or a
  // search), "The room is full." ("Oda dolu." for a "TR" asker).
  std::string checkAvailable(const Session& askerSession, const User& asker, const Party& party,
                             const User* other) const;

  // The state object as the member in slot sees it; drops the stale asks
  // first.
  Json partyStateJson(Party& party, int slot, int64_t nowMs);
  // 5531 with its own view to every member with a live connection.
  void sendPartyState(Party& party, int64_t nowMs);
  // A match made from the party ended or was called off (told by the
  // matches, with which the parties register as a listener): the party's
  // state, when it still exists.
  void partyMatchEnded(uint64_t partyId, int64_t nowMs) override;
  // 5531 {"party": null, "reason", "username"} to the user's live connection.
  void sendPartyNotice(int64_t userId, const std::string& reason, const std::string& name);

  // The user leaves its party ("left", "kicked", "lost"). A team party, or a
  // friend room left empty, closes; its other members hear "teamLeft".
  void leaveParty(int64_t userId, const std::string& reason, int64_t nowMs);
  // Ends the team party's search (nothing when it has none): the members'
  // searches go (not remembered), and each member but the spared one hears
  // 5542 {"cancel": true, "username": the spared user's name}.
  void endPartySearch(Party& party, int64_t sparedUserId);

  // The lifetimes, party by party in id order: stale asks and invitations,
  // members without a connection (lost after kLostMemberMs, then they leave
  // as "lost"), team searches older than kTeamSearchMs whose pair sits in no
  // lobby (sitsInLobby) and whose slot-0 member plays in no match; at most
  // one state per party.
  void applyLifetimes(int64_t nowMs, const std::function<bool(int64_t userId)>& sitsInLobby);

  // Takes the user out of its player room (player rooms, built above this
  // object); nothing without.
  std::function<void(int64_t userId)> leavePlayerRoom;

  // The commands (party_commands.cpp, party_start.cpp), at nowMs.
  void handleFriendRoomOpen(Session& session, const Message& message, int64_t nowMs);
  void handlePartyInvite(Session& session, const Message& message, int64_t nowMs);
  void handlePartyJoin(Session& session, const Message& message, int64_t nowMs);
  void handlePartyChat(Session& session, const Message& message, int64_t nowMs);
  void handlePartyLeave(Session& session, const Message& message, int64_t nowMs);
  void handlePartyKick(Session& session, const Message& message, int64_t nowMs);
  void handlePartyRules(Session& session, const Message& message, int64_t nowMs);
  void handlePartyState(Session& session, const Message& message, int64_t nowMs);
  void handleInviteList(Session& session, const Message& message);
  void handlePartyStart(Session& session, const Message& message, int64_t nowMs);

 private:
  // Records the invitation and sends 5533 to the invited user's live
  // connection; logged also when nothing was sent.
  void sendPartyInvite(const User& inviter, Party& party, const User& invited, int64_t nowMs);
  // The connection's user found in the store, or null.
  User* sessionUser(const Session& session) const;
  // The parts of 5539: an error text, empty on success.
  std::string startTeamSearch(Session& session, Party& party, int64_t league, int64_t nowMs);
  std::string startFriendRoomMatch(const User& user, Party& party, int64_t nowUs);

  // A slot entry of the state object.
  Json slotJson(const Party& party, int slot);

  Server& server_;
  Accounts& accounts_;
  Database& database_;
  hosting::Matches& matches_;
  SearchQueue& queue_;
  const social::Friends& friends_;
  Robots& robots_;
  std::map<uint64_t, Party> parties_;  // by id
  uint64_t nextPartyId_ = 1;
};

}  // namespace matchmaking
