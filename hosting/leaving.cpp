// Leaving, watching and the match driver: the seams that the end of a match
// fills. Nothing leaves, nothing is watched and no host is advanced by the
// server yet; the driver's timer is woken at every start and start deadline
// so that the driver runs when it exists.
#include "hosting/matches.h"

namespace hosting {

void Matches::seatLeft(PvpMatch&, int) {}

void Matches::removeWatcher(uint64_t) {}

int64_t Matches::driveMatches(int64_t) { return 0; }

void Matches::wakeDriver(int64_t dueUs) { server_.wakeAt(driver_, dueUs); }

}  // namespace hosting
