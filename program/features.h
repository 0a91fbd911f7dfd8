// Every feature object of the running program over one `Server` and one
// account store: the accounts first, then the features in the order of the
// library graph (social, progression, teams, hosting, matchmaking), each
// attaching itself to the server and the accounts in its constructor. This
// is the only place that knows them all: where two features share a command
// number (5614) or a lower feature needs an operation of a higher one, the
// wiring here joins them. The admin panel and the master-server listing are
// built later by main, once the ports are open.
//
// Destroyed in the reverse order; the server keeps handlers and hooks that
// refer to these objects, so a Features must outlive the server's use of
// them (main builds it right after the Server and drops it after shutdown).
#pragma once

#include "accounts/accounts.h"
#include "foundation/heap_trim.h"
#include "hosting/matches.h"
#include "hosting/replay_store.h"
#include "matchmaking/friend_matches.h"
#include "matchmaking/lobbies.h"
#include "matchmaking/pair_rules.h"
#include "matchmaking/parties.h"
#include "matchmaking/player_rooms.h"
#include "matchmaking/rematches.h"
#include "matchmaking/robots.h"
#include "matchmaking/room_lists.h"
#include "matchmaking/search.h"
#include "matchmaking/search_queue.h"
#include "progression/seasons.h"
#include "progression/skills.h"
#include "progression/store.h"
#include "progression/take_five.h"
#include "server/server.h"
#include "social/friends.h"
#include "social/missions.h"
#include "social/news.h"
#include "social/rewards.h"
#include "teams/teams.h"

class Database;

// The handler of 5614, which two features share: a request whose payload is
// an object with a "code" member goes to promo (promo codes), every other
// one (also a payload that does not parse) to matchmaking. A side that is
// missing leaves its requests unanswered, logged as unhandled.
CommandHandler commandDispatcher5614(CommandHandler promo, CommandHandler matchmaking);

struct Features {
  // Builds every feature object over the server and the store, then joins
  // what they share.
  Features(Server& server, Database& database);
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;

  Accounts accounts;
  social::Friends friends;
  social::Missions missions;
  social::Rewards rewards;
  social::News news;
  progression::Store store;
  progression::Skills skills;
  progression::Seasons seasons;
  progression::TakeFive takeFive;
  teams::Teams teams;
  hosting::ReplayStore replays;
  hosting::Matches matches;
  matchmaking::RoomLists roomLists;
  matchmaking::SearchQueue searchQueue;
  matchmaking::PairRules pairRules;
  matchmaking::Robots robots;
  matchmaking::Parties parties;
  matchmaking::Lobbies lobbies;
  matchmaking::Search search;
  matchmaking::FriendMatches friendMatches;
  matchmaking::PlayerRooms playerRooms;
  matchmaking::Rematches rematches;
  // Gives the allocator's free pages back now and then (a timer of its own).
  HeapTrimmer heapTrimmer;
};
