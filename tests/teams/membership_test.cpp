// Team membership, command 8001, over the program's wiring: every action by
// every place a caller can stand in towards the team (one table, each row
// in a world of its own, the refusals in English and Turkish), the choice of
// a new captain, the kick ban against a clock, the limits of the lists, and
// the removal of a deleted account.
#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using teamtest::kNowMs;
using teamtest::TeamWorld;

namespace {

// The whole reply of every request that succeeds; refusals come from error below.
constexpr const char* kOk = R"({"status":"ok","result":{}})";

// The teams of a fresh world.
constexpr const char* kLions = "cap:captain ast:assistant ast2:assistant mem:member | awaiting app | invites inv<cap";
// Owls has only its captain, with no applicants and no invitations; the table's rows show an apply
// to it joins at once as a member.
constexpr const char* kOwls = "owl:captain | awaiting | invites";

// The refusal text is pasted into the reply as is, so a text with a quote in it would change the
// JSON.
std::string error(const std::string& text) { return R"({"status":"error","error":")" + text + R"("})"; }

// One request of the table: caller acts on target in team. Fields are filled by position, so a
// refusal row stops after turkish and an ok row after after and lines; setup is last and needs
// every field before it.
struct Row {
  const char* caller;
  const char* action;
  const char* target;
  const char* team;  // "Lions", "Owls" or "none" (an id no team has)
  // The refusal in English and Turkish; both null for ok.
  const char* english = nullptr;
  const char* turkish = nullptr;
  // The named team afterwards (a refused request leaves both as they were)
  // and its system lines.
  const char* after = nullptr;
  // Joined with blanks as "N:name", as in "2:mem" for a member who leaves and "3:mem" when an
  // officer removes him; empty when the request writes none.
  const char* lines = nullptr;
  // Passed as act's last argument; the war rows set it, and the target then shows a trailing ! in
  // the summary.
  bool war = false;
  // Runs on the fresh world before the summaries are taken, so whatever it changes is part of the
  // starting state the row is compared with.
  std::function<void(TeamWorld&)> setup = nullptr;
};

int64_t teamOf(TeamWorld& w, const std::string& name) {
  if (name == "Lions") return w.lions;
  if (name == "Owls") return w.owls;
  // Any other name, in practice "none", gives 99.
  return 99;
}

// Refusal texts shared by many rows, each with its Turkish form.
constexpr const char* kNotOfficer = "Only the captain and assistants can do this.";
constexpr const char* kNotOfficerTr = "Bunu sadece kaptan ve yardımcılar yapabilir.";
constexpr const char* kNotCaptain = "Only the captain can do this.";
constexpr const char* kNotCaptainTr = "Bunu sadece kaptan yapabilir.";
constexpr const char* kInTeam = "You are in a team.";
constexpr const char* kInTeamTr = "Bir takımdasın.";

// Built once on the first call and kept; every test run reads the same rows by reference.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // In no team.
      {"solo", "apply", "solo", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting app solo | invites inv<cap", ""},
      {"solo", "apply", "solo", "Owls", nullptr, nullptr, "owl:captain solo:member | awaiting | invites", "1:solo"},
      {"solo", "apply", "app", "Owls", kInTeam, kInTeamTr},
      {"solo", "remove", "solo", "Lions", nullptr, nullptr, kLions, ""},
      {"solo", "approved", "app", "Lions", kNotOfficer, kNotOfficerTr},
      {"solo", "dance", "solo", "Lions", kNotOfficer, kNotOfficerTr},
      {"solo", "apply", "solo", "none", "Team not found.", "Takım bulunamadı."},
      {"solo", "apply", "nobody", "Lions", "Team not found.", "Takım bulunamadı."},
      {"solo", "apply", "solo", "Owls", "Not enough fans.", "Yeterli taraftarın yok.", nullptr, nullptr, false,
       [](TeamWorld& w) {
         // One fan short of the team's minimum: 99 against 100 is refused, while the suggestions
         // in the lists tests show that exactly 100 qualifies.
         w.team(w.owls)["minSupporter"] = 100;
         w.user("solo").supporters = 99;
       }},
      {"solo", "apply", "solo", "Lions", "The team is full.", "Takım dolu.", nullptr, nullptr, false,
       [](TeamWorld& w) { w.settings.config["game"]["clanMemberCountMax"] = 4; }},
      {"solo", "apply", "solo", "Owls", nullptr, nullptr, "owl:captain solo:member | awaiting | invites", "1:solo",
       false, [](TeamWorld& w) { w.team(w.owls)["bans"][std::to_string(w.id("solo"))] = INT64_MAX; }},  // no ban hours
      {"solo", "apply", "solo", "Owls", "banned", "banned", nullptr, nullptr, false,
       [](TeamWorld& w) {
         // With ban hours on, a ban ending one second after now keeps solo out; the row before,
         // with no ban hours, lets him join despite a ban that never ends.
         w.settings.config["server"]["teamKickBanHours"] = 1;
         w.team(w.owls)["bans"][std::to_string(w.id("solo"))] = teamtest::kNowSec + 1;
       }},
      // An applicant, a private team applied to twice: one entry.
      {"app", "apply", "app", "Lions", nullptr, nullptr, kLions, ""},
      {"app", "remove", "app", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting | invites inv<cap", ""},
      // Invited: "apply" joins the private team.
      {"inv", "apply", "inv", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member inv:member | awaiting app | invites", "1:inv"},
      {"inv", "remove", "inv", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting app | invites", ""},
      {"inv", "apply", "inv", "Lions", "The team is full.", "Takım dolu.", nullptr, nullptr, false,
       [](TeamWorld& w) { w.settings.config["game"]["clanMemberCountMax"] = 4; }},
      // A plain member.
      {"mem", "apply", "mem", "Owls", kInTeam, kInTeamTr},
      {"mem", "remove", "mem", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant | awaiting app | invites inv<cap", "2:mem"},
      {"mem", "approved", "app", "Lions", kNotOfficer, kNotOfficerTr},
      {"mem", "remove", "ast", "Lions", kNotOfficer, kNotOfficerTr},
      {"mem", "war", "mem", "Lions", kNotOfficer, kNotOfficerTr},
      {"mem", "invite", "solo", "Lions", kNotOfficer, kNotOfficerTr},
      // An assistant.
      {"ast", "approved", "app", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member app:member | awaiting | invites inv<cap", "1:app"},
      {"ast", "approved", "solo", "Lions", "No such request.", "Böyle bir istek yok."},
      {"ast", "approved", "app", "Lions", "The team is full.", "Takım dolu.", nullptr, nullptr, false,
       [](TeamWorld& w) { w.settings.config["game"]["clanMemberCountMax"] = 4; }},
      {"ast", "remove", "app", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting | invites inv<cap", ""},
      {"ast", "remove", "mem", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant | awaiting app | invites inv<cap", "3:mem"},
      {"ast", "remove", "cap", "Lions", "You cannot remove this player.", "Bu oyuncuyu çıkaramazsın."},
      {"ast", "remove", "ast2", "Lions", "You cannot remove this player.", "Bu oyuncuyu çıkaramazsın."},
      {"ast", "remove", "solo", "Lions", nullptr, nullptr, kLions, ""},
      {"ast", "war", "mem", "Lions", kNotCaptain, kNotCaptainTr},
      {"ast", "upgrade", "mem", "Lions", kNotCaptain, kNotCaptainTr},
      {"ast", "downgrade", "ast2", "Lions", kNotCaptain, kNotCaptainTr},
      {"ast", "invite", "solo", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting app | invites inv<cap solo<ast", ""},
      {"ast", "invite", "inv", "Lions", nullptr, nullptr, kLions, ""},
      {"ast", "invite", "owl", "Lions", "The player is in a team.", "Oyuncu bir takımda."},
      {"ast", "dance", "mem", "Lions", "unknown action", "unknown action"},
      // The captain.
      {"cap", "remove", "ast", "Lions", nullptr, nullptr,
       "cap:captain ast2:assistant mem:member | awaiting app | invites inv<cap", "3:ast"},
      {"cap", "war", "mem", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:member! | awaiting app | invites inv<cap", "", true},
      {"cap", "war", "cap", "Lions", nullptr, nullptr,
       "cap:captain! ast:assistant ast2:assistant mem:member | awaiting app | invites inv<cap", "", true},
      {"cap", "war", "owl", "Lions", kNotCaptain, kNotCaptainTr, nullptr, nullptr, true},
      {"cap", "upgrade", "mem", "Lions", nullptr, nullptr,
       "cap:captain ast:assistant ast2:assistant mem:assistant | awaiting app | invites inv<cap", "4:mem"},
      {"cap", "upgrade", "ast", "Lions", nullptr, nullptr,
       "cap:assistant ast:captain ast2:assistant mem:member | awaiting app | invites inv<cap", "6:ast"},
      {"cap", "downgrade", "ast", "Lions", nullptr, nullptr,
       "cap:captain ast:member ast2:assistant mem:member | awaiting app | invites inv<cap", "5:ast"},
      {"cap", "downgrade", "mem", "Lions", nullptr, nullptr, kLions, ""},
      {"cap", "upgrade", "cap", "Lions", kNotCaptain, kNotCaptainTr},
      {"cap", "upgrade", "solo", "Lions", kNotCaptain, kNotCaptainTr},
      {"cap", "approved", "app", "Lions", "The player is in a team.", "Oyuncu bir takımda.",
       "cap:captain ast:assistant ast2:assistant mem:member | awaiting | invites inv<cap", "", false,
       [](TeamWorld& w) { w.team(w.owls)["members"].push(parsed(R"({"id":)" + std::to_string(w.id("app")) + "}")); }},
      {"cap", "dance", "mem", "Lions", "unknown action", "unknown action"},
      // The officer of another team.
      {"owl", "approved", "app", "Lions", kNotOfficer, kNotOfficerTr},
      {"owl", "remove", "mem", "Lions", kNotOfficer, kNotOfficerTr},
      {"owl", "invite", "solo", "Lions", kNotOfficer, kNotOfficerTr},
      {"owl", "remove", "owl", "Lions", nullptr, nullptr, kLions, ""},
      {"owl", "apply", "owl", "Lions", kInTeam, kInTeamTr},
  };
  return table;
}

// Each row runs twice, in English and Turkish, each time in a world built anew so no row sees what
// another changed.
TEST(TeamMembership, EveryActionByEveryPlace) {
  for (const Row& row : rows()) {
    for (const char* language : {"EN", "TR"}) {
      SCOPED_TRACE(std::string(row.caller) + " " + row.action + " " + row.target + " " + row.team + " " + language);
      TeamWorld w;
      w.build();
      if (row.setup) row.setup(w);
      const std::string lionsBefore = w.summary(w.lions);
      const std::string owlsBefore = w.summary(w.owls);
      const int64_t teamId = teamOf(w, row.team);
      // kNowMs is the clock of every row, which the ban row's end of now plus one second is
      // measured against.
      const std::string reply = w.act(row.caller, row.action, row.target, teamId, language, kNowMs, row.war);
      if (row.english == nullptr) {
        EXPECT_EQ(reply, kOk);
      } else {
        EXPECT_EQ(reply, error(std::string(language) == "TR" ? row.turkish : row.english));
      }
      // A row may give both a refusal and an after: approving app once Owls holds him is refused,
      // yet Lions is left without his application and writes no line.
      if (row.after != nullptr) {
        EXPECT_EQ(w.summary(teamId), row.after);
        EXPECT_EQ(w.lines(teamId), row.lines);
        // The team not named must be exactly as it was before the request.
        EXPECT_EQ(w.summary(teamId == w.lions ? w.owls : w.lions), teamId == w.lions ? owlsBefore : lionsBefore);
      } else {
        // Without an after, both teams must be unchanged and neither may have written a line.
        EXPECT_EQ(w.summary(w.lions), lionsBefore);
        EXPECT_EQ(w.summary(w.owls), owlsBefore);
        EXPECT_EQ(w.lines(w.lions), "");
        EXPECT_EQ(w.lines(w.owls), "");
      }
    }
  }
}

// The same actions through command 8001 and its JSON payload, with userid2 naming the target and
// clanid the team.
TEST(TeamMembership, TheCommandAnswersUnder8001) {
  TeamWorld w;
  w.build();
  Session& captain = w.session("cap");
  w.call(captain, 8001,
         R"({"action":"invite","userid2":)" + std::to_string(w.id("solo")) + R"(,"clanid":)" + std::to_string(w.lions) +
             "}");
  EXPECT_EQ(w.onlyReply(captain, 8001), kOk);
  EXPECT_NE(w.summary(w.lions).find("solo<cap"), std::string::npos);
  // A payload that is no object reads as an empty one.
  w.call(captain, 8001, "[1]");
  // Read as an empty object, the payload names no team, so the reply is the team refusal.
  EXPECT_EQ(w.onlyReply(captain, 8001), error("Team not found."));
  // A session that never logged in is refused before the payload is looked at.
  Session& stranger = w.addSession();
  w.call(stranger, 8001, "{}");
  EXPECT_EQ(w.onlyReply(stranger, 8001), error("not logged in"));
}

// A leaving captain's successor: assistants before members, then the most
// fans, then the earliest to join.
TEST(TeamMembership, ALeavingCaptainIsSucceeded) {
  // A seat by name and fans, turned into a teamtest::Seat by id in the loop below.
  struct Seat {
    const char* name;
    const char* role;
    int64_t fans;
  };
  struct Case {
    const char* title;
    std::vector<Seat> others;
    const char* successor;
  };
  const Case cases[] = {
      {"an assistant before a member with more fans", {{"m1", "member", 5000}, {"a1", "assistant", 10}}, "a1"},
      {"equal assistants: the earlier", {{"a1", "assistant", 10}, {"a2", "assistant", 10}}, "a1"},
      {"the assistant with most fans", {{"a1", "assistant", 10}, {"a2", "assistant", 11}}, "a2"},
      {"three equal members: the first", {{"m1", "member", 7}, {"m2", "member", 7}, {"m3", "member", 7}}, "m1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TeamWorld w;
    w.build();
    // The boss is seated first as captain; the others follow in the case's order, which the cases
    // use as the order of joining, so on equal fans the one listed first wins.
    std::vector<teamtest::Seat> seats = {{w.id("boss"), "captain"}};
    for (const Seat& s : c.others) {
      w.user(s.name).supporters = s.fans;
      seats.push_back({w.id(s.name), s.role});
    }
    // A third team beside Lions and Owls, so the fresh world's teams play no part.
    const int64_t team = teamtest::seedTeam(w.database, "Eagles", seats);
    // The captain removes himself, which makes the team pick a successor.
    EXPECT_EQ(w.act("boss", "remove", "boss", team), kOk);
    int captains = 0;
    std::string captain;
    for (const Json& m : w.team(team).get("members").items) {
      if (m.get("role").asString("") != "captain") continue;
      ++captains;
      captain = w.nameOf(m.get("id").asInt(0));
    }
    // Exactly one captain afterwards: the boss's seat is gone and only the successor holds the
    // role.
    EXPECT_EQ(captains, 1);
    EXPECT_EQ(captain, c.successor);
    // The boss's leaving line comes before the successor's promotion line.
    EXPECT_EQ(w.lines(team), std::string("2:boss 6:") + c.successor);
  }
}

TEST(TeamMembership, TheLastMemberLeavingDeletesTheTeam) {
  TeamWorld w;
  w.build();
  // The id is kept before the team goes, for the lookup that must now find nothing.
  const int64_t owls = w.owls;
  // Cleared first, so metaPending below shows that removing the team marked the meta to be
  // written.
  w.database.clearMetaFlags();
  EXPECT_EQ(w.act("owl", "remove", "owl", owls), kOk);
  EXPECT_EQ(teams::find(w.database, owls), nullptr);
  EXPECT_TRUE(w.database.metaPending());
  // Its id is not given again.
  EXPECT_EQ(w.database.meta.get("nextTeamId").asInt(0), 3);
}

TEST(TeamMembership, AKickBanRunsForTheConfiguredHours) {
  // The request clock is in milliseconds, the stored ban end in seconds.
  constexpr int64_t kHourMs = 3600 * 1000;
  // Two hours writes a ban; zero hours writes none.
  for (const int64_t hours : {2, 0}) {
    SCOPED_TRACE(hours);
    TeamWorld w;
    w.build("team.kick-ban-hours=" + std::to_string(hours) + "\n");
    const int64_t lions = w.lions;
    // Public, so mem can join again at once instead of waiting for approval.
    w.team(lions)["type"] = "public";
    EXPECT_EQ(w.act("cap", "remove", "mem", lions), kOk);
    const Json& bans = w.team(lions).get("bans");
    // With no ban hours no entry is written, and mem rejoins a second later.
    if (hours == 0) {
      EXPECT_EQ(bans.size(), 0u);
      EXPECT_EQ(w.act("mem", "apply", "mem", lions, "EN", kNowMs + 1000), kOk);
      continue;
    }
    // The end is stored in seconds: now plus 2 times 3600, that is 7200 seconds on.
    EXPECT_EQ(bans.get(std::to_string(w.id("mem"))).asInt(0), teamtest::kNowSec + 2 * 3600);
    // One second before the end the refusal is the same untranslated text in both languages.
    EXPECT_EQ(w.act("mem", "apply", "mem", lions, "EN", kNowMs + 2 * kHourMs - 1000), error("banned"));
    EXPECT_EQ(w.act("mem", "apply", "mem", lions, "TR", kNowMs + 2 * kHourMs - 1000), error("banned"));
    // At exactly the end he joins, so the ban holds only while now is before its end.
    EXPECT_EQ(w.act("mem", "apply", "mem", lions, "EN", kNowMs + 2 * kHourMs), kOk);
    // His removal line, then his joining line.
    EXPECT_EQ(w.lines(lions), "3:mem 1:mem");
    // An entry that ran out stays.
    EXPECT_TRUE(w.team(lions).get("bans").has(std::to_string(w.id("mem"))));
  }
}

TEST(TeamMembership, TheNewestHundredInvitationsAreKept) {
  TeamWorld w;
  w.build();
  // Emptied first so the fresh world's invitation of inv does not count toward the hundred.
  w.team(w.lions)["invites"] = Json(Json::Array);
  // 101 invitations by the captain, each to a different player, p1 first.
  for (int i = 1; i <= 101; ++i) ASSERT_EQ(w.act("cap", "invite", "p" + std::to_string(i), w.lions), kOk);
  const Json& invites = w.team(w.lions).get("invites");
  // The list holds at most 100: the 101st pushes out the oldest, p1.
  ASSERT_EQ(invites.size(), 100u);
  // The front is the oldest kept, p2, and the back the newest.
  EXPECT_EQ(w.nameOf(invites.items.front().get("id").asInt(0)), "p2");
  EXPECT_EQ(w.nameOf(invites.items.back().get("id").asInt(0)), "p101");
  EXPECT_EQ(invites.items.back().get("by").asString(""), "cap");
}

TEST(TeamMembership, JoiningClearsEveryOtherTeamsLists) {
  TeamWorld w;
  w.build();
  // inv has applied to Owls' neighbour and is invited by Lions; he joins
  // the public Owls.
  const int64_t tigers = teamtest::seedTeam(w.database, "Tigers", {{w.id("tig"), "captain"}});
  w.team(tigers)["type"] = "private";
  EXPECT_EQ(w.act("inv", "apply", "inv", tigers), kOk);
  EXPECT_EQ(w.summary(tigers), "tig:captain | awaiting inv | invites");
  // app gets an invitation to Tigers, which the join below must leave alone.
  EXPECT_EQ(w.act("tig", "invite", "app", tigers), kOk);
  // Owls is public, so inv joins it at once.
  EXPECT_EQ(w.act("inv", "apply", "inv", w.owls), kOk);
  // inv's application to Tigers is gone; app's invitation stays.
  EXPECT_EQ(w.summary(tigers), "tig:captain | awaiting | invites app<tig");
  // Lions drops its invitation of inv too, while app's application there stays.
  EXPECT_EQ(w.summary(w.lions), "cap:captain ast:assistant ast2:assistant mem:member | awaiting app | invites");
  // Approval clears them too.
  EXPECT_EQ(w.act("cap", "approved", "app", w.lions), kOk);
  // Approving app into Lions clears his invitation to Tigers in the same way.
  EXPECT_EQ(w.summary(tigers), "tig:captain | awaiting | invites");
}

TEST(TeamMembership, ADeletedAccountLeavesEveryTeam) {
  TeamWorld w;
  w.build();
  // An applicant of two teams.
  w.team(w.owls)["type"] = "private";
  EXPECT_EQ(w.act("app", "apply", "app", w.owls), kOk);
  const int64_t app = w.id("app");
  // Deleting the account takes him out of every team's lists, not only his own team's.
  w.accounts().deleteAccount(app);
  EXPECT_FALSE(teams::hasId(w.team(w.lions).get("awaiting"), app));
  EXPECT_FALSE(teams::hasId(w.team(w.owls).get("awaiting"), app));

  // A captain: his line, then his successor's.
  w.user("ast").supporters = 5;
  // Both assistants, and ast2 has more fans, so ast2 succeeds the deleted captain.
  w.user("ast2").supporters = 6;
  w.accounts().deleteAccount(w.id("cap"));
  // cap's seat is gone while his invitation of inv stays.
  EXPECT_EQ(w.summary(w.lions), "ast:assistant ast2:captain mem:member | awaiting | invites inv<cap");
  // The deleted captain's leaving line, then his successor's.
  EXPECT_EQ(w.lines(w.lions), "2:cap 6:ast2");

  // The last member: the team goes.
  const int64_t owls = w.owls;
  // Cleared first, so metaPending shows the team's removal marked the meta to be written.
  w.database.clearMetaFlags();
  w.accounts().deleteAccount(w.id("owl"));
  EXPECT_EQ(teams::find(w.database, owls), nullptr);
  // Deleting the only member of Owls removes the team as if he had left it.
  EXPECT_TRUE(w.database.metaPending());
}

}  // namespace
