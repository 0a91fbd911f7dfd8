// The friend series of a friendly two-seat match, in one place: the stakes
// (the seats' `entryPaid`), the wins of each side (`seriesWins`) and whether
// the series is over (`seriesOver`) live on the match record, and only this
// object counts, pays, settles and restarts them.
//
// The life of a series: the entries charged at the making are the stakes;
// each match of the series that ends on time counts its winner
// (afterMatch), and the series is paid when a side reached the length
// ("matches" of the options, at least 1) or at once when a match ended any
// other way (a leave); the next match starts on the same tickets while the
// series is open (`next`). A series left open is settled, each stake back,
// when the server stops, when the ended match is purged and before a
// re-match charges new stakes; a re-match starts a new series (restart).
//
// The rule that keeps it correct: a series is paid once; the payment zeroes
// both stakes and closes it, and a closed series pays nothing more.
#pragma once

#include <cstdint>
#include <string>

class Database;
struct PvpMatch;

namespace hosting {

class FriendSeries {
 public:
  explicit FriendSeries(Database& database) : database_(database) {}

  // The match is friendly and its series open: its stakes are held.
  static bool open(const PvpMatch& match);
  // A match of the series ended (the match end, with its reason and winner 0,
  // 1 or 2): on time, the winner counts and a side at the length takes the
  // stakes; any other end pays the stakes to the winner at once. Nothing for
  // a match that is not friendly.
  void afterMatch(PvpMatch& match, const std::string& reason, int32_t winner);
  // Each stake back when the series is still open; nothing otherwise.
  // Returns whether it paid.
  bool settle(PvpMatch& match);
  // A called-off match (its entries went back with the cancel) closes its
  // series.
  static void callOff(PvpMatch& match);
  // A re-armed friendly record starts a new series: no wins, open.
  static void restart(PvpMatch& match);
  // The next match of an open series on the same record: the seats' join,
  // ready, re-match ask and power-ups cleared, the host and the replay
  // dropped (the caller sets the stage).
  static void next(PvpMatch& match);
  // Pays the stakes: winner 0 gives each seat its own stake back, winner 1
  // or 2 gives that side both stakes. Logs one line per found seat (also
  // for 0), zeroes both stakes and closes the series.
  void pay(PvpMatch& match, int32_t winner);

 private:
  Database& database_;
};

}  // namespace hosting
