// The host set-up's files and holders: the plain match log, the input log's
// header lines in order, and which matches record a replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "hosting/input_log.h"
#include "hosting/replay_store.h"
#include "tests/hosting/gzip_reading.h"
#include "tests/hosting/match_world.h"

namespace {

namespace fs = std::filesystem;

// A fixed wall-clock stamp in milliseconds handed to the input log's flush; the tests read the
// file contents and never the stamp itself.
constexpr int64_t kNowMs = 1700000000000;

// Fixture helpers that find a match's files in the test folder's "matchlogs" directory and read
// the gzipped input log back as lines.
class HostSetUp : public MatchWorld {
 protected:
  // The file of the match in the log folder with that ending, or "".
  std::string logFile(const PvpMatch& match, const std::string& ending) {
    const std::string folder = dir.file("matchlogs");
    if (!fs::exists(folder)) return "";
    // Returns the first entry that fits, or "" when the folder is missing; the dash after the id
    // keeps match 1 from picking up a file of match 12, since "match-1-" is not a prefix of
    // "match-12-".
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("match-" + std::to_string(match.id) + "-") && name.ends_with(ending))
        return entry.path().string();
    }
    return "";
  }
  // The input log's lines so far.
  std::vector<std::string> inputLogLines(PvpMatch& match) {
    // Flushing first pushes the buffered lines into the gzip file, so a read straight after
    // startHost sees the header.
    match.inputLog->flush(kNowMs);
    const std::string text = gunzipPrefix(logFile(match, ".inputs.gz"));
    std::vector<std::string> lines;
    size_t from = 0;
    // Only lines ended by '\n' are kept, so "a\nb\nc" gives {"a","b"}; a partly written last line
    // is dropped.
    for (size_t at = text.find('\n'); at != std::string::npos; from = at + 1, at = text.find('\n', from))
      lines.push_back(text.substr(from, at - from));
    return lines;
  }
};

TEST_F(HostSetUp, InputLogHeaderOfATwoSeatMatch) {
  User& ann = addUser("ann");
  User& bob = addUser("bob");
  PvpMatch& match = add({ann.id, bob.id}, MatchStage::Waiting);
  Session& session = bind(match, 0);
  // The TAB in this client text comes out as '?' in the seat's "p" line, which keeps the
  // tab-separated columns in place.
  session.device = "ANDROID\tX";  // a client text with a TAB
  session.version = "3.1";
  session.installId = "install-1";
  matches->startHost(match);
  ASSERT_TRUE(match.inputLog);
  ASSERT_TRUE(match.replay);
  const std::vector<std::string> lines = inputLogLines(match);
  // Seven lines: version, match, limits, the press-check parameters, one "p" line per seat, and
  // the replay id.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "v\t1");
  const std::string m = lines[1];
  // The prefix length is "m\t" (2), the id's digits and one tab; for id 42 that is 5 characters,
  // "m\t42\t".
  EXPECT_EQ(m.substr(0, 2 + std::to_string(match.id).size() + 1), "m\t" + std::to_string(match.id) + "\t");
  EXPECT_TRUE(m.ends_with("\t1\t0\t0\t60\t0")) << m;  // league 1, not friendly, no room, 60 s, not precise
  EXPECT_EQ(lines[2], "limits\t0\t15\t100\t0\t30\t80");
  EXPECT_EQ(lines[3], match.pressChecks[0]->params());
  EXPECT_TRUE(lines[3].starts_with("quick")) << lines[3];
  EXPECT_EQ(lines[4], "p\t0\t" + std::to_string(ann.id) + "\tann\t" + sessionAddress(session) +
                          "\tANDROID?X\t3.1\tinstall-1\ttcp\t\t");
  // Bob has no bound session, so every column after his name is empty.
  EXPECT_EQ(lines[5], "p\t1\t" + std::to_string(bob.id) + "\tbob\t\t\t\t\t\t\t");
  EXPECT_EQ(lines[6], "replay\t" + match.replay->id);
}

TEST_F(HostSetUp, FourSeatsMacrosAndRobotsInTheHeader) {
  struct Case {
    const char* name;
    int seats;
    bool arena;
    const char* macros;
    std::vector<std::string> expected;  // the lines from "limits" on, without the "p" lines
  };
  // In these cases macros "on" zeroes the limits and drops the press-check line, while "half"
  // keeps the default limits; only the four-seat cases add a "keepers" or "arena" line.
  const std::vector<Case> cases = {
      {"keepers", 4, false, "", {"limits\t0\t15\t100\t0\t30\t80", "<press>", "replay", "keepers"}},
      {"arena", 4, true, "", {"limits\t0\t15\t100\t0\t30\t80", "<press>", "replay", "arena"}},
      {"macros on", 2, false, "on", {"limits\t0\t0\t0\t0\t0\t0", "macros\ton", "replay"}},
      {"macros half", 2, false, "half", {"limits\t0\t15\t100\t0\t30\t80", "macros\thalf", "replay"}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> users;
    for (int k = 0; k < c.seats; ++k) users.push_back(addUser(std::string("u") + std::to_string(++made)).id);
    PvpMatch& match = add(users, MatchStage::Waiting);
    match.arena = c.arena;
    // Only a non-empty macros text makes the match friendly with rules carrying it; an empty text
    // leaves the default rules.
    if (*c.macros != '\0') {
      match.friendly = 1;
      match.rules = parsedJson(std::string(R"({"mode":"normal","macros":")") + c.macros + "\"}");
    }
    matches->startHost(match);
    std::vector<std::string> got;
    for (const std::string& line : inputLogLines(match)) {
      if (line.starts_with("v\t") || line.starts_with("m\t") || line.starts_with("p\t")) continue;
      if (line.starts_with("quick")) {
        got.push_back("<press>");
      } else if (line.starts_with("replay\t")) {
        got.push_back("replay");
      } else {
        got.push_back(line);
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(match.pressChecks[0] != nullptr, *c.macros == '\0') << c.name;
    // A second press check exists only in four-seat matches without macros, one for each side's
    // field seat.
    EXPECT_EQ(match.pressChecks[1] != nullptr, *c.macros == '\0' && c.seats == 4) << c.name;
  }
}

TEST_F(HostSetUp, TheMatchLogTakesTheHostsLines) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  const std::string path = logFile(match, ".log");
  ASSERT_FALSE(path.empty());
  // The lines are buffered and reach the file with the once-a-second tick
  // (or when the log closes), not each with a write of its own.
  std::string text;
  ASSERT_TRUE(readFile(path, text));
  EXPECT_EQ(text, "");
  // Ticking two seconds ahead passes the once-a-second flush, so the buffered start line reaches
  // the file and ends with a newline.
  server->tick(nowMillis() + 2000);
  ASSERT_TRUE(readFile(path, text));
  EXPECT_NE(text.find("start: tick rate 64, input rate 30"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n"));

  // With both logs off no files are made and the host gets no log callbacks, yet input records are
  // still counted through onInputRecord.
  settings.config["server"]["matchLog"] = false;
  settings.config["server"]["matchInputLog"] = false;
  PvpMatch& quiet = running(sessions);
  EXPECT_EQ(logFile(quiet, ".log"), "");
  EXPECT_EQ(logFile(quiet, ".inputs.gz"), "");
  EXPECT_FALSE(quiet.inputLog);
  EXPECT_FALSE(quiet.host->log);
  EXPECT_FALSE(quiet.host->onInputLog);
  EXPECT_TRUE(quiet.host->onInputRecord);
}

TEST_F(HostSetUp, WhichMatchesRecordAReplay) {
  struct Case {
    const char* name;
    bool friendly;
    bool friendHistory;
    int robotSeat;
    uint8_t botSeats;
    bool replays;
    bool replay;
  };
  // In these cases a replay is made only with replays on, no robot or bot seat, and, for a friend
  // match, friend history on.
  const Case cases[] = {
      {"league match", false, true, -1, 0, true, true},
      {"replays off", false, true, -1, 0, false, false},
      {"robot match", false, true, 1, 0, true, false},
      {"friend room with a bot", true, true, -1, 0b10, true, false},
      {"friend match", true, true, -1, 0, true, true},
      {"friend match without history", true, false, -1, 0, true, false},
  };
  for (const Case& c : cases) {
    settings.config["server"]["matchReplay"] = c.replays;
    settings.config["server"]["matchFriendHistory"] = c.friendHistory;
    // Seat 1 gets user id 0, an empty seat, which later shows as a null replay card.
    PvpMatch& match = add({addUser(std::string("r") + std::to_string(++made)).id, 0}, MatchStage::Waiting);
    match.friendly = c.friendly;
    match.robotSeat = c.robotSeat;
    match.botSeats = c.botSeats;
    matches->startHost(match);
    ASSERT_EQ(match.replay != nullptr, c.replay) << c.name;
    if (!c.replay) continue;
    EXPECT_TRUE(isReplayId(match.replay->id)) << c.name;
    // The player's card without its wallet; none for an empty seat.
    const Json& card = match.replay->cards[0];
    // The card keeps the username but leaves out gold and diamonds.
    EXPECT_TRUE(card.get("user").has("username")) << c.name;
    EXPECT_FALSE(card.get("user").has("gold")) << c.name;
    EXPECT_FALSE(card.get("user").has("diamond")) << c.name;
    EXPECT_EQ(match.replay->cards[1].type, Json::Null) << c.name;
    EXPECT_TRUE(match.host->onReplayFrame) << c.name;
  }
}

}  // namespace
