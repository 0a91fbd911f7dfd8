// Founding and editing teams, command 8002, over the program's wiring: the
// founding checks in their order (one table, English and Turkish), what a
// refused request leaves untouched, the new team as it is stored, and the
// edits of officers.
#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using teamtest::kNowMs;
using teamtest::kNowSec;
using teamtest::TeamWorld;

namespace {

// The reply for every founding or edit that succeeds.
constexpr const char* kOk = R"({"status":"ok","result":{}})";

// Builds the error reply expected for a given localised text, so each row names only its message.
std::string error(const std::string& text) { return R"({"status":"error","error":")" + text + R"("})"; }

// Makes names and descriptions of an exact byte length. For example, repeat("ş", 21) is 42 bytes.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A founding world: "solo" has 100 diamonds and 100 fans; founding costs 50
// diamonds and needs no fans (the built-in settings).
struct FoundingWorld : TeamWorld {
  // solo starts with 100 diamonds and 100 fans, so the price and fan checks only fail where a row
  // lowers them.
  void build(const std::string& properties = "") {
    TeamWorld::build(properties);
    user("solo").diamond = 100;
    user("solo").supporters = 100;
  }
  // Passes the request straight to createOrEdit. The edit tests below add "clanid" to reach an
  // edit, while the 8002 test shows that "clanid":0 still founds a team.
  std::string found(const std::string& founder, const Json& request, const std::string& language = "EN") {
    return teams().createOrEdit(session(founder, language), user(founder), request, kNowMs).dump();
  }
  std::string foundNamed(const std::string& founder, const std::string& name, const std::string& language = "EN") {
    Json request(Json::Object);
    request["name"] = name;
    return found(founder, request, language);
  }
};

TEST(TeamCreation, TheFoundingChecksInTheirOrder) {
  // A row with english left null must found a team. It stores the name in stored and charges paid
  // diamonds, 50 by default.
  struct Row {
    const char* title;
    std::string name;
    const char* english = nullptr;  // null: founded
    const char* turkish = nullptr;
    std::string stored = "";  // the stored name when founded
    int64_t paid = 50;
    std::function<void(FoundingWorld&)> setup = nullptr;
    const char* founder = "solo";
  };
  // With the setting erased the minimum is 50 fans, so 49 fails here and the row with 50 succeeds.
  const auto noFans = [](FoundingWorld& w) {
    w.settings.config["game"].erase("clanCreateMinSupporters");  // 50 when absent
    w.user("solo").supporters = 49;
  };
  const auto poor = [](FoundingWorld& w) { w.user("solo").diamond = 49; };
  const auto filter = [](FoundingWorld& w) {
    w.settings.config["server"]["nameFilter"]["words"] = parsed(R"(["kotu"])");
  };
  const char* const kInvalid[] = {"Invalid team name.", "Geçersiz takım adı."};
  const char* const kTaken[] = {"This team name is taken.", "Bu takım adı alınmış."};
  // The name limit is in bytes. 40 one-byte letters pass and 41 fail, 20 two-byte letters (40
  // bytes) pass and 21 (42 bytes) fail. The taken check folds ASCII capitals only: "ISTANBUL"
  // matches "istanbul", but "İstanbul" does not. The order rows show the checks run as team
  // membership, name, filter, fans, diamonds and then a taken name. For example, repeat("kotu",
  // 11) is 44 bytes and is refused as invalid before the filter sees it.
  const Row rows[] = {
      {"blanks around the name are cut", " \t Tigers\r\n ", nullptr, nullptr, "Tigers"},
      {"an empty name", "", kInvalid[0], kInvalid[1]},
      {"only blanks", " \t\r\n", kInvalid[0], kInvalid[1]},
      {"40 bytes", repeat("a", 40), nullptr, nullptr, repeat("a", 40)},
      {"41 bytes", repeat("a", 41), kInvalid[0], kInvalid[1]},
      {"20 two-byte letters", repeat("ş", 20), nullptr, nullptr, repeat("ş", 20)},
      {"21 two-byte letters", repeat("ş", 21), kInvalid[0], kInvalid[1]},
      {"another case of a name", "LIONS", kTaken[0], kTaken[1]},
      {"a name with blanks around", " lions ", kTaken[0], kTaken[1]},
      {"a Turkish capital is another letter", "İstanbul", nullptr, nullptr, "İstanbul", 50,
       [](FoundingWorld& w) { w.team(w.owls)["name"] = "istanbul"; }},
      {"ASCII capitals are the same letter", "ISTANBUL", kTaken[0], kTaken[1], "", 50,
       [](FoundingWorld& w) { w.team(w.owls)["name"] = "istanbul"; }},
      {"the name filter", "KotuTeam", "This team name cannot be taken.", "Bu takım adı alınamaz.", "", 50, filter},
      {"49 fans with the setting absent", "Tigers", "Not enough fans.", "Yeterli taraftarın yok.", "", 50, noFans},
      {"50 fans with the setting absent", "Tigers", nullptr, nullptr, "Tigers", 50,
       [](FoundingWorld& w) {
         w.settings.config["game"].erase("clanCreateMinSupporters");
         w.user("solo").supporters = 50;
       }},
      {"too few diamonds", "Tigers", "Not enough diamonds.", "Yeterli elmasın yok.", "", 50, poor},
      {"a negative price is free", "Tigers", nullptr, nullptr, "Tigers", 0,
       [](FoundingWorld& w) { w.settings.config["game"]["clanCreateDiamond"] = -10; }},
      {"the price from the settings", "Tigers", nullptr, nullptr, "Tigers", 100,
       [](FoundingWorld& w) { w.settings.config["game"]["clanCreateDiamond"] = 100; }},
      {"a member of a team", "Tigers", "You are in a team.", "Bir takımdasın.", "", 50, nullptr, "mem"},
      // The first failing check answers.
      {"in a team before the name", "", "You are in a team.", "Bir takımdasın.", "", 50, nullptr, "mem"},
      {"the name before the filter", repeat("kotu", 11), kInvalid[0], kInvalid[1], "", 50, filter},
      {"the filter before the fans", "kotu", "This team name cannot be taken.", "Bu takım adı alınamaz.", "", 50,
       [&](FoundingWorld& w) {
         filter(w);
         noFans(w);
       }},
      {"the fans before the diamonds", "Tigers", "Not enough fans.", "Yeterli taraftarın yok.", "", 50,
       [&](FoundingWorld& w) {
         noFans(w);
         poor(w);
       }},
      {"the diamonds before a taken name", "Lions", "Not enough diamonds.", "Yeterli elmasın yok.", "", 50, poor},
  };
  // Each row runs in a fresh world for both languages, so one row's setup or founding never leaks
  // into the next.
  for (const Row& row : rows) {
    for (const char* language : {"EN", "TR"}) {
      SCOPED_TRACE(std::string(row.title) + " " + language);
      FoundingWorld w;
      w.build();
      if (row.setup) row.setup(w);
      const int64_t diamonds = w.user(row.founder).diamond;
      const size_t teamCount = teams::all(w.database).size();
      const std::string reply = w.foundNamed(row.founder, row.name, language);
      if (row.english != nullptr) {
        EXPECT_EQ(reply, error(std::string(language) == "TR" ? row.turkish : row.english));
        // Nothing taken, no id used.
        EXPECT_EQ(w.user(row.founder).diamond, diamonds);
        // On refusal the team counter stays at 3, showing that no id was reserved. On success the
        // new team takes id 3 and the counter moves to 4.
        EXPECT_EQ(w.database.meta.get("nextTeamId").asInt(0), 3);
        EXPECT_EQ(teams::all(w.database).size(), teamCount);
        continue;
      }
      EXPECT_EQ(reply, kOk);
      EXPECT_EQ(w.user(row.founder).diamond, diamonds - row.paid);
      const teams::Team* team = teams::find(w.database, 3);
      ASSERT_NE(team, nullptr);
      EXPECT_EQ(team->get("name").asString(""), row.stored);
      EXPECT_EQ(w.database.meta.get("nextTeamId").asInt(0), 4);
    }
  }
}

TEST(TeamCreation, TheNewTeamAsStored) {
  FoundingWorld w;
  w.build();
  // The founder's applications to two private teams go.
  w.team(w.owls)["type"] = "private";
  w.team(w.lions)["awaiting"].push(Json(w.id("solo")));
  w.team(w.owls)["awaiting"].push(Json(w.id("solo")));
  // Setting the counter to 7 shows the new id comes from it: the team is 7 and the counter becomes
  // 8.
  w.database.meta["nextTeamId"] = 7;
  // Flags are cleared first, so metaPending below proves that founding itself marked the counter
  // for saving.
  w.database.clearMetaFlags();
  const Json request = parsed(R"({"name":"Tigers","description":"  We play. ","icon":12,"type":"private"})");
  const std::string log = capturedLog([&] { EXPECT_EQ(w.found("solo", request), kOk); });
  EXPECT_NE(log.find(" user " + std::to_string(w.id("solo")) + ": created team 7 Tigers\n"), std::string::npos) << log;
  EXPECT_TRUE(w.database.metaPending());
  EXPECT_EQ(w.database.meta.get("nextTeamId").asInt(0), 8);

  const std::string solo = std::to_string(w.id("solo"));
  const std::string ms = std::to_string(kNowMs);
  // The stored team: trimmed description, minSupporter 0, createdAt and the captain's since in
  // seconds, empty lists for awaiting and invites, and empty bans. The chat opens with an
  // announcement, messageType 3 with announcementDetail type 1, stamped in milliseconds.
  EXPECT_EQ(w.team(7).dump(),
            R"({"id":7,"name":"Tigers","description":"We play.","icon":12,"type":"private","minSupporter":0,)"
            R"("createdAt":)" +
                std::to_string(kNowSec) + R"(,"members":[{"id":)" + solo +
                R"(,"role":"captain",)"
                R"("since":)" +
                std::to_string(kNowSec) + R"(}],"awaiting":[],"invites":[],"bans":{},"chat":[{"time":)" + ms +
                R"(,"from":)" + solo +
                R"(,"message":{"messageDetail":{"messageType":3,"alignment":1,)"
                R"("sendTimestamp":)" +
                ms + R"(.0,"messageId":)" + ms +
                R"(.0,"ip":""},)"
                R"("announcementDetail":{"type":1}}}]})");
  // Lions keeps its other applicant "app" and its invite. Only solo's entry left both awaiting
  // lists.
  EXPECT_EQ(w.summary(w.lions), "cap:captain ast:assistant ast2:assistant mem:member | awaiting app | invites inv<cap");
  EXPECT_EQ(w.summary(w.owls), "owl:captain | awaiting | invites");
  // The badge shows it at once; a second team is refused.
  EXPECT_EQ(w.teams().badge(w.id("solo")).get("clanid").asInt(0), 7);
  EXPECT_EQ(w.foundNamed("solo", "Other"), error("You are in a team."));
}

// In the log the newline and the byte 0x01 each become a space, so the name cannot forge a log
// line. The stored name keeps both bytes.
TEST(TeamCreation, ControlBytesOfANameStayOutOfTheLog) {
  FoundingWorld w;
  w.build();
  const std::string log = capturedLog([&] { EXPECT_EQ(w.foundNamed("solo", "Bad\n2026 [WARN] x\x01"), kOk); });
  EXPECT_NE(log.find(": created team 3 Bad 2026 [WARN] x \n"), std::string::npos) << log;
  EXPECT_EQ(w.team(3).get("name").asString(""), "Bad\n2026 [WARN] x\x01");
}

TEST(TeamCreation, TheLookIsNormalised) {
  struct Case {
    const char* request;
    const char* look;  // "description", "icon", "type" as stored
  };
  const std::string longText = repeat("abcde", 60);
  // 301 bytes. The "a" is byte 0 and each ğ takes the next two bytes, so byte 200 is the first
  // half of the 100th ğ. The cut therefore falls back to 199 bytes.
  const std::string cutInside = "a" + repeat("ğ", 150);  // byte 200 falls inside a letter
  // The icon is clamped to 1..57, so 0 and -5 give 1 and 99 gives 57. A text icon "12" reads as
  // 12. Only the exact word "private" is kept, and "Private" or "PRIVATE" store "public". A
  // numeric description becomes its text, and blanks are trimmed.
  const Case cases[] = {
      {R"({})", R"("description":"","icon":1,"type":"public")"},
      {R"({"icon":0,"type":"Private"})", R"("description":"","icon":1,"type":"public")"},
      {R"({"icon":-5,"type":"private"})", R"("description":"","icon":1,"type":"private")"},
      {R"({"icon":99,"type":"PRIVATE"})", R"("description":"","icon":57,"type":"public")"},
      {R"({"icon":"12","description":7})", R"("description":"7","icon":12,"type":"public")"},
      {R"({"icon":57,"description":" x\t"})", R"("description":"x","icon":57,"type":"public")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    FoundingWorld w;
    w.build();
    Json request = parsed(c.request);
    request["name"] = "Tigers";
    EXPECT_EQ(w.found("solo", request), kOk);
    const std::string stored = w.team(3).dump();
    EXPECT_NE(stored.find(std::string(R"("name":"Tigers",)") + c.look + R"(,"minSupporter":0)"), std::string::npos)
        << stored;
  }
  // Descriptions keep their first 200 bytes, never ending inside a letter.
  for (const std::string& text : {longText, cutInside}) {
    FoundingWorld w;
    w.build();
    Json request(Json::Object);
    request["name"] = "Tigers";
    request["description"] = text;
    EXPECT_EQ(w.found("solo", request), kOk);
    const std::string stored = w.team(3).get("description").asString("");
    EXPECT_EQ(stored, text == longText ? longText.substr(0, 200) : cutInside.substr(0, 199));
  }
}

TEST(TeamCreation, OfficersEditTheLookButNeverTheName) {
  struct Row {
    const char* editor;
    const char* request;  // without "clanid"
    const char* after;    // the stored look, or null when refused
  };
  // Captain and assistants may edit, but "name" is ignored. A negative min_supporter stores 0.
  // Fields left out are reset to their defaults rather than kept, so the empty request wipes "Old"
  // and the 10 fans. Plain members, another team's captain and players outside any team are
  // refused.
  const Row rows[] = {
      {"ast", R"({"name":"Cats","description":"New","icon":9,"type":"public","min_supporter":500})",
       R"("name":"Lions","description":"New","icon":9,"type":"public","minSupporter":500)"},
      {"cap", R"({"min_supporter":-3,"type":"private"})",
       R"("name":"Lions","description":"","icon":1,"type":"private","minSupporter":0)"},
      {"ast", R"({})", R"("name":"Lions","description":"","icon":1,"type":"public","minSupporter":0)"},
      {"mem", R"({"description":"Mine"})", nullptr},
      {"owl", R"({"description":"Mine"})", nullptr},
      {"solo", R"({"description":"Mine"})", nullptr},
  };
  for (const Row& row : rows) {
    for (const char* language : {"EN", "TR"}) {
      SCOPED_TRACE(std::string(row.editor) + " " + row.request + " " + language);
      FoundingWorld w;
      w.build();
      w.team(w.lions)["description"] = "Old";
      w.team(w.lions)["minSupporter"] = 10;
      const std::string before = w.team(w.lions).dump();
      Json request = parsed(row.request);
      request["clanid"] = w.lions;
      const std::string reply = w.found(row.editor, request, language);
      if (row.after == nullptr) {
        EXPECT_EQ(reply,
                  error(std::string(language) == "TR" ? "Bu takımı düzenleyemezsin." : "You cannot edit this team."));
        EXPECT_EQ(w.team(w.lions).dump(), before);
        continue;
      }
      EXPECT_EQ(reply, kOk);
      const std::string stored = w.team(w.lions).dump();
      EXPECT_NE(stored.find(row.after), std::string::npos) << stored;
      // Editors end with 0 diamonds, so an edit charges nothing. The unchanged counter shows that
      // no team id was used.
      EXPECT_EQ(w.user(row.editor).diamond, 0);
      EXPECT_EQ(w.database.meta.get("nextTeamId").asInt(0), 3);
    }
  }
  // A team that does not exist.
  FoundingWorld w;
  w.build();
  // An unknown clanid gets the same refusal as an editor without the rights.
  EXPECT_EQ(w.found("cap", parsed(R"({"clanid":99,"description":"x"})")), error("You cannot edit this team."));
}

TEST(TeamCreation, TheCommandAnswersUnder8002) {
  FoundingWorld w;
  w.build();
  // The session speaks Turkish, so the blank-name refusal below must arrive in Turkish through
  // command 8002.
  Session& session = w.session("solo", "TR");
  w.call(session, 8002, R"({"name":"  "})");
  EXPECT_EQ(w.onlyReply(session, 8002), error("Geçersiz takım adı."));
  w.call(session, 8002, R"({"name":"Tigers","clanid":0})");
  EXPECT_EQ(w.onlyReply(session, 8002), kOk);
  EXPECT_EQ(w.teams().badge(w.id("solo")).get("name").asString(""), "Tigers");
}

}  // namespace
