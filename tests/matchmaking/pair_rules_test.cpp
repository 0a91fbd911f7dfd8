// Pair rules: one address, one install, and how often two users may meet.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "accounts/login_history.h"
#include "matchmaking/pair_rules.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::PairSettings;

class PairRules : public MatchmakingWorld {
 protected:
  matchmaking::PairRules& pairs() { return features->pairRules; }
  // Each login is indexed at time 1000 from one fixed address, so only the user and the install id
  // differ between calls; two calls with one install id tie both users to that install.
  void loggedIn(int64_t userId, const std::string& install) {
    LoginEntry entry;
    entry.time = 1000;
    entry.userId = userId;
    entry.username = "u" + std::to_string(userId);
    entry.address = "10.0.0.9";
    entry.installId = install;
    accounts().logins.index(entry);
  }
};

TEST_F(PairRules, AddressAndInstall) {
  Session& a = addSession(1, "10.0.0.1");
  Session& b = addSession(2, "10.0.0.1");
  Session& c = addSession(3, "10.0.0.2");
  Session& unknown1 = addSession(4, "?");
  Session& unknown2 = addSession(5, "?");
  loggedIn(1, "install-a");
  loggedIn(6, "install-a");  // a second account on a's install
  loggedIn(7, "install-b");
  // Each case gives the two settings, two user ids with their sessions, and the expected canPair
  // answer; a null session stands for a user with no connection, so the address rule cannot hold
  // for that pair.
  const struct {
    bool sameIp, sameInstall;
    int64_t x;
    Session* sx;
    int64_t y;
    Session* sy;
    bool pair;
  } cases[] = {
      {true, false, 1, &a, 2, &b, true},    // one address is fine by default
      {false, false, 1, &a, 2, &b, false},  // not with "matchSameIp" false
      {false, false, 1, &a, 3, &c, true},      {false, false, 4, &unknown1, 5, &unknown2, true},  // "?" is never equal
      {false, false, 1, nullptr, 2, &b, true},  // a missing connection cannot match
      {true, false, 1, &a, 6, nullptr, false},  // a shared install
      {true, false, 6, nullptr, 1, &a, false}, {true, true, 1, &a, 6, nullptr, true},  // "matchSameInstall" true
      {true, false, 1, &a, 7, nullptr, true},
  };
  // A fresh PairSettings per case keeps every other field at its default, so only sameIp and
  // sameInstall change the answer.
  for (const auto& k : cases) {
    PairSettings rules;
    rules.sameIp = k.sameIp;
    rules.sameInstall = k.sameInstall;
    EXPECT_EQ(pairs().canPair(rules, k.x, k.sx, k.y, k.sy), k.pair) << k.x << "-" << k.y << " " << k.sameIp;
  }
}

// The facts a pass gathers once give canPair's answers for every pair:
// users with no install, one, several, shared ones and installs in several
// orders, with and without connections and addresses.
TEST_F(PairRules, GatheredFactsAnswerAsTheRule) {
  struct Someone {
    int64_t id;
    std::vector<std::string> installs;
    // Null leaves the person with no session at all, and a null entry in sessions below.
    const char* address;  // null: no connection
  };
  // Users 1 and 2 share an address, 1 and 3 share i-a, 4 and 5 both have "?", 6 and 7 share i-x, 8
  // and 9 share i-e, and 6 and 9 have no connection, so every rule meets both a match and a miss.
  const std::vector<Someone> people = {
      {1, {"i-a"}, "10.0.0.1"},
      {2, {"i-b"}, "10.0.0.1"},
      {3, {"i-c", "i-a"}, "10.0.0.2"},
      {4, {}, "?"},
      {5, {}, "?"},
      {6, {"i-z", "i-y", "i-x"}, nullptr},
      {7, {"i-x"}, "10.0.0.3"},
      {8, {"i-d", "i-e"}, "10.0.0.3"},
      {9, {"i-e"}, nullptr},
      {10, {"i-f", "i-g", "i-h"}, "10.0.0.4"},
  };
  std::vector<Session*> sessions;
  for (const Someone& one : people) {
    for (const std::string& install : one.installs) loggedIn(one.id, install);
    // A null is pushed for a person with no address, so index i of sessions always lines up with
    // index i of people.
    sessions.push_back(one.address ? &addSession(one.id, one.address) : nullptr);
  }
  for (const bool sameIp : {true, false}) {
    for (const bool sameInstall : {true, false}) {
      PairSettings rules;
      rules.sameIp = sameIp;
      rules.sameInstall = sameInstall;
      // One numbers table serves the whole pass, so one install string gets one number for every
      // user; installs is a single flat array and ranges[i] marks person i's slice as first up to
      // end.
      matchmaking::InstallNumbers numbers;
      std::vector<uint32_t> installs;
      std::vector<std::pair<size_t, size_t>> ranges;
      std::vector<std::string> addresses;
      for (size_t i = 0; i < people.size(); ++i) {
        const size_t first = installs.size();
        // Whatever appendInstalls adds for person i lands between first and installs.size(), which
        // the next line stores as that person's range, even when it adds nothing.
        pairs().appendInstalls(rules, people[i].id, numbers, installs);
        ranges.emplace_back(first, installs.size());
        // A person with no session gets an empty address and, in the facts below, connected false.
        addresses.push_back(sessions[i] ? sessionAddress(*sessions[i]) : "");
      }
      // Each span points into installs, so facts is only called after installs has stopped
      // growing; a later push_back could move the array under the spans.
      auto facts = [&](size_t i) {
        return matchmaking::PairFacts{.connected = sessions[i] != nullptr,
                                      .address = addresses[i],
                                      .installs = std::span<const uint32_t>(installs.data() + ranges[i].first,
                                                                            ranges[i].second - ranges[i].first)};
      };
      for (size_t i = 0; i < people.size(); ++i) {
        for (size_t j = 0; j < people.size(); ++j) {
          // Only ordered pairs of two different people are compared; each pair is checked both
          // ways, once as i-j and once as j-i.
          if (i == j) continue;
          EXPECT_EQ(matchmaking::PairRules::canPair(rules, facts(i), facts(j)),
                    pairs().canPair(rules, people[i].id, sessions[i], people[j].id, sessions[j]))
              << people[i].id << "-" << people[j].id << " sameIp " << sameIp << " sameInstall " << sameInstall;
        }
      }
    }
  }
}

TEST_F(PairRules, PairedTooOftenWithinTheWindow) {
  PairSettings rules;
  rules.pairMax = 3;
  rules.windowSeconds = 1800;
  // The two orders are recorded as one pair: 1-2 and 2-1 are later counted together when asking
  // about 2-1.
  pairs().recordPair(1, 2, 1000);
  pairs().recordPair(2, 1, 1100);
  // Two meetings so far against a maximum of 3, so not yet too often.
  EXPECT_FALSE(pairs().pairedTooOften(rules, 1, 2, 1200));
  pairs().recordPair(1, 2, 1200);
  // With meetings at 1000, 1100 and 1200 and a 1800-second window, all three still count at 2799;
  // at 2800 the one at 1000 has left the window, leaving 2 of 3; a maximum of 0 or below turns the
  // check off, and 4 is above the 3 meetings.
  const struct {
    int64_t pairMax, now;
    bool tooOften;
  } cases[] = {{3, 1200, true},  {3, 2799, true},   {3, 2800, false},
               {0, 1200, false}, {-1, 1200, false}, {4, 1200, false}};
  for (const auto& c : cases) {
    rules.pairMax = c.pairMax;
    EXPECT_EQ(pairs().pairedTooOften(rules, 2, 1, c.now), c.tooOften) << c.pairMax << " " << c.now;
  }
  // A pair never recorded has no meetings and is never too often.
  EXPECT_FALSE(pairs().pairedTooOften(rules, 1, 3, 1200));
}

TEST_F(PairRules, TheSettingsAsRead) {
  // An empty object gives every default: same address allowed, same install refused, 3 meetings
  // per 1800 seconds.
  const PairSettings defaults = PairSettings::read(Json(Json::Object));
  EXPECT_TRUE(defaults.sameIp);
  EXPECT_FALSE(defaults.sameInstall);
  EXPECT_EQ(defaults.pairMax, 3);
  EXPECT_EQ(defaults.windowSeconds, 1800);
  Json section(Json::Object);
  // The setting is read in minutes and stored as seconds; a negative count gives a window of 0
  // rather than a negative one.
  section["matchPairMinutes"] = -5;
  EXPECT_EQ(PairSettings::read(section).windowSeconds, 0);
}

}  // namespace
