// Pair rules and message 305 (see pair_rules.h).
#include "matchmaking/pair_rules.h"

#include <algorithm>
#include <span>
#include <string>

#include "accounts/login_history.h"
#include "hosting/pvp_match.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"

namespace matchmaking {

namespace {

// Orders the two ids so that both orders of a pair hit the same entries: pairKey(9, 4) and
// pairKey(4, 9) both give (4, 9).
std::pair<int64_t, int64_t> pairKey(int64_t a, int64_t b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

PairSettings PairSettings::read(const Json& section) {
  PairSettings rules;
  rules.sameIp = section.get("matchSameIp").asBool(true);
  rules.sameInstall = section.get("matchSameInstall").asBool(false);
  rules.pairMax = section.get("matchPairMax").asInt(3);
  // Clamped so that the product stays far inside 64 bits.
  const int64_t minutes = std::clamp<int64_t>(section.get("matchPairMinutes").asInt(30), 0, int64_t{1} << 40);
  // For example, 30 minutes gives a window of 1800 seconds.
  rules.windowSeconds = minutes * 60;
  return rules;
}

PairRules::PairRules(Server& server, const LoginHistory& logins) : server_(server), logins_(logins) {}

PairSettings PairRules::settings() const {
  // Without settings, the null section gives every default.
  return PairSettings::read(server_.settings ? server_.settings->server() : nullJson);
}

bool PairRules::canPair(int64_t a, const Session* sessionA, int64_t b, const Session* sessionB) const {
  return canPair(settings(), a, sessionA, b, sessionB);
}

bool PairRules::canPair(const PairSettings& rules, int64_t a, const Session* sessionA, int64_t b,
                        const Session* sessionB) const {
  if (!rules.sameIp && sessionA != nullptr && sessionB != nullptr) {
    const std::string address = sessionAddress(*sessionA);
    // The second address is built only when the first is not "?".
    if (address != "?" && address == sessionAddress(*sessionB)) return false;
  }
  // When accounts sharing an install may meet, the login history is not read at all.
  if (rules.sameInstall) return true;
  // Each install of a is checked for b among its users, so this form costs a lookup per install.
  for (const auto& [install, stats] : logins_.installsOf(a)) {
    if (logins_.usersOfInstall(install).count(b) > 0) return false;
  }
  return true;
}

uint32_t InstallNumbers::number(std::string_view installId) {
  // A new id gets the current count as its number, and a known id keeps its number: ids x, y, x
  // give 0, 1, 0.
  return numbers_.try_emplace(installId, static_cast<uint32_t>(numbers_.size())).first->second;
}

void PairRules::appendInstalls(const PairSettings& rules, int64_t userId, InstallNumbers& numbers,
                               std::vector<uint32_t>& out) const {
  if (rules.sameInstall) return;
  const size_t first = out.size();
  for (const auto& [install, stats] : logins_.installsOf(userId)) out.push_back(numbers.number(install));
  // Only the run just appended is sorted, so the runs of users appended earlier keep their ranges.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

bool PairRules::canPair(const PairSettings& rules, const PairFacts& a, const PairFacts& b) {
  if (!rules.sameIp && a.connected && b.connected && a.address != "?" && a.address == b.address) return false;
  if (rules.sameInstall) return true;
  // A user is among the users of each of its installs, so two users share
  // an install exactly when their install lists meet.
  auto x = a.installs.begin();
  auto y = b.installs.begin();
  // Both lists are ascending, so the side with the smaller number advances: [1, 4, 7] against [2,
  // 4] meets at 4.
  while (x != a.installs.end() && y != b.installs.end()) {
    if (*x == *y) return false;
    if (*x < *y)
      ++x;
    else
      ++y;
  }
  return true;
}

bool PairRules::pairedTooOften(int64_t a, int64_t b, int64_t nowSec) const {
  return pairedTooOften(settings(), a, b, nowSec);
}

bool PairRules::pairedTooOften(const PairSettings& rules, int64_t a, int64_t b, int64_t nowSec) const {
  if (rules.pairMax <= 0 || recent_.empty()) return false;
  const auto [first, last] = recent_.equal_range(pairKey(a, b));
  // Only entries strictly after since count: with a window of 1800 and now 10000, an entry at 8200
  // is out and one at 8201 is in.
  const int64_t since = nowSec - rules.windowSeconds;
  const auto count = std::count_if(first, last, [since](const auto& entry) { return entry.second > since; });
  return count >= rules.pairMax;
}

void PairRules::recordPair(int64_t a, int64_t b, int64_t nowSec) {
  // Pruning uses the current window and removes entries at or before since, the same bound that
  // pairedTooOften leaves uncounted.
  if (nowSec - lastPruneSec_ >= kPairPruneSeconds) {
    const int64_t since = nowSec - settings().windowSeconds;
    std::erase_if(recent_, [since](const auto& entry) { return entry.second <= since; });
    lastPruneSec_ = nowSec;
  }
  // The new entry is added after the pruning, so it is never removed by the pruning of its own
  // call.
  recent_.emplace(pairKey(a, b), nowSec);
}

void PairRules::holdSessions() {
  held_.clear();
  // The first session of each user that findUserSession would take: the
  // sort keeps the sessions' order among equal users.
  for (Session* session : server_.sessions) {
    // Only live, not closing player connections of a logged-in user are kept; connections flagged
    // gameApp or teamChat are skipped.
    if (session->userId == 0 || !session->live() || session->closing || session->gameApp || session->teamChat) continue;
    held_.emplace_back(session->userId, session);
  }
  std::stable_sort(held_.begin(), held_.end(),
                   [](const HeldSession& x, const HeldSession& y) { return x.first < y.first; });
}

Session* PairRules::heldSession(int64_t userId) const {
  // lower_bound lands on the first held connection of the user, because the stable sort kept the
  // session order.
  const auto found = std::lower_bound(held_.begin(), held_.end(), userId,
                                      [](const HeldSession& x, int64_t id) { return x.first < id; });
  if (found == held_.end() || found->first != userId) return nullptr;
  return found->second;
}

void PairRules::sendMatchFound(const PvpMatch& match) {
  // The loop reads at most kMaxSeats seats, and none for a negative count.
  const int count = std::clamp(match.seatCount, 0, kMaxSeats);
  const std::string port = std::to_string(server_.gamePort);
  for (int i = 0; i < count; ++i) {
    const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
    if (seat.userId == 0) continue;
    Session* session = heldSession(seat.userId);
    // A held connection that has since closed, or a user without one, falls back to the full
    // session search.
    if (session == nullptr || session->closing || !session->live())
      session = server_.findUserSession(seat.userId, nullptr);
    if (session == nullptr) continue;
    // {"iid": ticket, "server": {"ip": "", "port": "<port>"}}, written as
    // text: a pass may send thousands.
    std::string& text = matchFoundText_;
    // The buffer is overwritten for each seat; appendJsonString writes the ticket as a quoted JSON
    // string.
    text = "{\"iid\":";
    appendJsonString(text, seat.ticket);
    text += ",\"server\":{\"ip\":\"\",\"port\":\"";
    text += port;
    text += "\"}}";
    server_.send(*session, kCmdMatchFound, kTypeJson,
                 std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
}

}  // namespace matchmaking
