// The replay store: ids, the compressed files, pruning, and the pieces that
// command 5640 hands out.
#include "hosting/replay_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/client/server_fixture.h"
#include "tests/hosting/gzip_reading.h"

namespace {

namespace fs = std::filesystem;

// A fixed clock for the prune test: file ages are set relative to it, so the outcome does not
// depend on the real date.
constexpr int64_t kNowSec = 1700000000;
// A valid id used by most tests, sixteen characters, all lower-case letters or digits.
const std::string kId = "abcdefghij012345";

// A valid id is exactly sixteen characters from a–z and 0–9. Upper case, length 15 or 17, a dot, a
// slash, an embedded NUL and the empty string all fail. Each of twenty generated ids must pass,
// and two generated ids must differ.
TEST(ReplayId, OnlySixteenLowerCaseLettersAndDigits) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"abcdefghij012345", true},
      {"0000000000000000", true},
      {"zzzzzzzzzzzzzzzz", true},
      {"ABCDEFGHIJ012345", false},
      {"abcdefghij01234", false},
      {"abcdefghij0123456", false},
      {"abcdefghij01234.", false},
      {"abcdefgh/j012345", false},
      {"../../etc/passwd", false},
      {std::string("abcdefghij01234\0", 16), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isReplayId(c.id), c.valid) << c.id;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(isReplayId(newReplayId()));
  EXPECT_NE(newReplayId(), newReplayId());
}

// The fixture starts a test server, points the replay folder at a temporary directory and takes
// the store owned by the server's features. Tests then place files straight into that folder.
class ReplayFiles : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    settings.config["server"]["replayDir"] = dir.file("replays");
    store = &features->replays;
  }

  // The folder is created first because put may be the first write into it.
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir.file("replays"));
    ASSERT_TRUE(writeFileAtomic(dir.file("replays/" + name), bytes));
  }

  // The reply as (size field, bytes after it).
  static std::pair<uint32_t, std::string> split(const std::vector<uint8_t>& reply) {
    EXPECT_GE(reply.size(), 4u);
    if (reply.size() < 4) return {0, ""};
    // The first four bytes are a little-endian unsigned size. The top byte is widened to uint32_t
    // before the shift by 24, so its high bit does not pass through a signed int.
    const uint32_t size = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
    return {size, std::string(reply.begin() + 4, reply.end())};
  }

  hosting::ReplayStore* store = nullptr;
};

// A 40000-byte file is served in pieces of at most 32768 bytes from the offset, and every reply
// carries the full size. Offset 32768 yields the last 7232 bytes and offset 39999 yields one byte.
// Offsets at or past the end yield no bytes, and a negative offset is read as 0.
TEST_F(ReplayFiles, PiecesOfAStoredFile) {
  std::string file(40000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
  put(kId + ".bwr", file);
  struct Case {
    int64_t offset;
    size_t from;
    size_t length;
  };
  const Case cases[] = {
      {0, 0, 32768}, {32768, 32768, 7232}, {39999, 39999, 1}, {40000, 0, 0}, {90000, 0, 0}, {-5, 0, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto [size, bytes] = split(store->replayPiece(kId, c.offset));
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(bytes, file.substr(c.from, c.length));
  }
}

TEST_F(ReplayFiles, NothingToServeGivesSizeZero) {
  put("0000000000000000.bwr", "");  // empty
  put("1111111111111111", "not a replay name");
  fs::create_directories(dir.file("replays/2222222222222222.bwr"));
  put("x.bwr", "short id");
  for (const std::string id : {"0000000000000000", "1111111111111111", "2222222222222222", "3333333333333333", "x",
                               "../replays/x", "ABCDEFGHIJ012345", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store->replayPiece(id, 0), std::vector<uint8_t>(4, 0));
  }
}

// replayExists is true only for a valid id whose .bwr file is present. x.bwr exists, but "x" fails
// the id check, as do sixteen dots.
TEST_F(ReplayFiles, ReplayExistsOnlyForValidIds) {
  put(kId + ".bwr", "x");
  put("x.bwr", "x");
  EXPECT_TRUE(store->replayExists(kId));
  EXPECT_FALSE(store->replayExists("bbbbbbbbbbbbbbbb"));
  EXPECT_FALSE(store->replayExists("x"));
  EXPECT_FALSE(store->replayExists(std::string(16, '.')));
}

// The saved file must decode to the image both when only the first gzip member is read and when
// all members are concatenated, so it holds exactly one stream. No .tmp file may remain
// afterwards.
TEST_F(ReplayFiles, SavedReplayIsOneGzipOfTheImage) {
  match::Bytes image;
  for (const char c : std::string("BWLR")) image.push_back(static_cast<uint8_t>(c));
  for (uint32_t i = 0; i < 200000; ++i) image.push_back(static_cast<uint8_t>((i * i) >> 3));
  ASSERT_TRUE(store->saveReplay(kId, image));  // the folder is made on the way
  const std::string path = dir.file("replays/" + kId + ".bwr");
  EXPECT_EQ(gunzipPrefix(path), std::string(image.begin(), image.end()));
  EXPECT_EQ(zcat(path), std::string(image.begin(), image.end()));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  // Saving again replaces the file.
  image.resize(10);
  ASSERT_TRUE(store->saveReplay(kId, image));
  EXPECT_EQ(zcat(path), std::string(image.begin(), image.end()));
  // An empty image is still one valid gzip stream.
  ASSERT_TRUE(store->saveReplay("0000000000000000", {}));
  EXPECT_EQ(zcat(dir.file("replays/0000000000000000.bwr")), "");

  // A folder that cannot be made: nothing written, false.
  ASSERT_TRUE(writeFileAtomic(dir.file("blocked"), "a file"));
  settings.config["server"]["replayDir"] = dir.file("blocked");
  EXPECT_FALSE(store->saveReplay(kId, image));
}

// After matchReplayDays days, only names made of a valid id plus ".bwr" or ".bwr.tmp" are removed;
// other names stay whatever their age. After a pass the next one runs only 3600 s or more later,
// so at +3609 the late file survives and at +3610 it goes.
TEST_F(ReplayFiles, PruneRemovesOldReplaysAtMostHourly) {
  const int64_t day = 86400;
  struct File {
    std::string name;
    int64_t age;
    bool kept;
  };
  const File files[] = {
      {kId + ".bwr", 8 * day, false},
      {kId + ".bwr.tmp", 8 * day, false},
      {"bbbbbbbbbbbbbbbb.bwr", 6 * day, true},
      {"notes.txt", 8 * day, true},
      {".bwr", 8 * day, true},
      {"x.BWR", 8 * day, true},
  };
  const auto write = [this](const File& f) {
    put(f.name, "x");
    // The modification time is set so that, seen from kNowSec, the file is exactly f.age seconds
    // old: the real now, minus (real now - kNowSec), minus the age.
    fs::last_write_time(dir.file("replays/" + f.name),
                        fs::file_time_type::clock::now() -
                            std::chrono::seconds(static_cast<int64_t>(std::time(nullptr)) - kNowSec + f.age));
  };
  for (const File& f : files) write(f);

  settings.config["server"]["matchReplayDays"] = 0;
  store->pruneReplays(kNowSec);
  for (const File& f : files) EXPECT_TRUE(fs::exists(dir.file("replays/" + f.name))) << f.name;

  settings.config["server"]["matchReplayDays"] = 7;
  store->pruneReplays(kNowSec + 10);  // days 0 did not count as a pass
  for (const File& f : files) EXPECT_EQ(fs::exists(dir.file("replays/" + f.name)), f.kept) << f.name;

  const File late = {"cccccccccccccccc.bwr", 9 * day, false};
  write(late);
  store->pruneReplays(kNowSec + 3609);
  EXPECT_TRUE(fs::exists(dir.file("replays/" + late.name)));
  store->pruneReplays(kNowSec + 3610);
  EXPECT_FALSE(fs::exists(dir.file("replays/" + late.name)));
}

// Command 5640 sends nothing to a session without a user, or whose user id is not found, and does
// not close it. A logged-in player gets one binary reply per call: the 4-byte size, then the piece
// from the offset. The offset may be a number or a numeric string ("3" skips "sto"). An offset at
// the end gives the size with no bytes, and a payload that is not an object or names an invalid id
// gives size 0.
TEST_F(ReplayFiles, CommandAnswersOnlyLoggedInPlayers) {
  put(kId + ".bwr", "stored bytes");
  User& user = addUser("watcher");
  Session& stranger = addSession();
  Session& ghost = addSession(999999);  // an account that no longer exists
  Session& player = addSession(user.id);
  const std::string request = R"({"id":")" + kId + R"(","offset":7})";
  call(stranger, 5640, request);
  call(ghost, 5640, request);
  EXPECT_TRUE(replies(stranger).empty());
  EXPECT_TRUE(replies(ghost).empty());
  EXPECT_FALSE(stranger.closing);

  struct Case {
    std::string payload;
    std::string bytes;  // after the size field
    uint32_t size;
  };
  const Case cases[] = {
      {request, "bytes", 12},
      {R"({"id":")" + kId + R"("})", "stored bytes", 12},
      {R"({"id":")" + kId + R"(","offset":"3"})", "red bytes", 12},
      {R"({"id":")" + kId + R"(","offset":12})", "", 12},
      {"not json", "", 0},
      {"[1,2]", "", 0},
      {R"({"id":"../../users"})", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    call(player, 5640, c.payload);
    const std::vector<Reply> got = replies(player);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 5640);
    EXPECT_EQ(got[0].type, kTypeBinary);
    const auto [size, bytes] = split(got[0].payload);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// Command 5607 marks each history entry with replayKept, true only when the named replay file is
// in the store. Each asBool default is the opposite of the expected value, so a missing member
// fails.
TEST_F(ReplayFiles, RecentMatchesTellWhetherTheReplayIsKept) {
  put(kId + ".bwr", "kept");
  User& user = addUser("historian");
  for (const std::string& replay : {std::string("bbbbbbbbbbbbbbbb"), kId}) {
    Json entry(Json::Object);
    entry["season"] = features->seasons.currentSeason();
    entry["replay"] = replay;
    user.state["matchHistory"].push(std::move(entry));
  }
  Session& asker = addSession();
  call(asker, 5607, R"({"userid":)" + std::to_string(user.id) + "}");
  const std::vector<Reply> got = replies(asker);
  ASSERT_EQ(got.size(), 1u);
  const Json reply = got[0].json();
  const Json& rows = reply.get("result").get("matches");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows.items[0].get("replayKept").asBool(true));
  EXPECT_TRUE(rows.items[1].get("replayKept").asBool(false));
}

}  // namespace
