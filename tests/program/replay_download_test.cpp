// The replay download (command 5640) against the running program: a replay
// file placed in the server's replay folder is fetched piece by piece by a
// logged-in player and comes back byte for byte; bad ids, missing files and
// offsets at the end get the short replies; a connection that is not logged
// in gets nothing.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/hosting/gzip_reading.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;
constexpr int32_t kReplayPiece = 5640;
// The stored replay is named after this id with a .bwr suffix; the test expects an upper-cased
// copy of the id to be refused.
const std::string kId = "k3y0fr3pl4y00001";

// A replay image ("BWLR" and bytes that compress badly) in one gzip stream.
std::string gzippedReplay() {
  // Each step of this linear congruential sequence keeps only the top byte of the 32-bit value, so
  // the image is noisy. Noisy bytes keep the gzip output above two 32768-byte pieces, so the
  // download needs at least three requests.
  std::string image = "BWLR";
  uint32_t v = 12345;
  for (int i = 0; i < 90000; ++i) {
    v = v * 1103515245u + 12345u;
    image.push_back(static_cast<char>(v >> 24));
  }
  z_stream stream{};
  // A windowBits of 31 (15 plus 16) asks zlib for a gzip header and trailer instead of a zlib
  // wrapper, which is what zcat reads back later.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case compressed size, and the extra 32 bytes leave room for the
  // gzip wrapper, so one Z_FINISH call can end the stream; the string is trimmed to total_out
  // afterwards.
  std::string out(deflateBound(&stream, image.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(image.data());
  stream.avail_in = static_cast<uInt>(image.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Piece {
  uint32_t size = 0;
  std::string bytes;
  bool answered = false;
};

class ReplayDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n"));
    file = gzippedReplay();
    // The file must span at least three 32768-byte pieces, so the loop below exercises more than
    // one full piece plus a partial one.
    ASSERT_GT(file.size(), 2u * 32768);
    ASSERT_TRUE(server.writeFile("replays/" + kId + ".bwr", file));
    // Files old enough for the hourly pruning.
    for (const char* old : {"replays/0ld0ld0ld0ld0ld0.bwr", "matchlogs/match-1-1.inputs.gz"}) {
      ASSERT_TRUE(server.writeFile(old, "old"));
      // Backdating by 40 days puts both files past the 7-day replay limit and the 30-day input-log
      // limit that the pruning test waits for.
      std::filesystem::last_write_time(server.baseDir() + "/" + old,
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    }
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // If no reply arrives within waitMs, the Piece comes back with answered false. Otherwise the
  // payload is a 4-byte little-endian total file size followed by the piece bytes.
  static Piece ask(StreamClient& client, const Json& request, int waitMs = kWaitMs) {
    Piece piece;
    EXPECT_TRUE(client.sendJson(kReplayPiece, request));
    const auto reply = client.waitFor(kReplayPiece, waitMs);
    if (!reply) return piece;
    piece.answered = true;
    EXPECT_EQ(reply->type, 1);  // binary
    EXPECT_GE(reply->payload.size(), 4u);
    if (reply->payload.size() < 4) return piece;
    const Bytes& p = reply->payload;
    // p[3] is widened before the 24-bit shift, because a byte of 0x80 or more shifted into int
    // would overflow. For example, bytes 10 27 00 00 (hex) give a size of 10000.
    piece.size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    piece.bytes.assign(p.begin() + 4, p.end());
    return piece;
  }

  static Json request(const std::string& id, int64_t offset) {
    Json r(Json::Object);
    r["id"] = id;
    r["offset"] = offset;
    return r;
  }

  ServerProcess server;
  std::string file;
};

TEST_F(ReplayDownload, ALoggedInPlayerFetchesTheFilePieceByPiece) {
  StreamClient stranger;
  ASSERT_TRUE(stranger.open(server.gamePort()));
  // Not logged in: no reply at all, and the connection stays.
  EXPECT_FALSE(ask(stranger, request(kId, 0), 500).answered);
  EXPECT_FALSE(stranger.closed());

  StreamClient player;
  ASSERT_TRUE(player.open(server.gamePort()));
  Json signUp(Json::Object);
  signUp["username"] = "replay.fan";
  ASSERT_TRUE(player.sendJson(101, signUp));
  const auto signedUp = player.waitFor(101, kWaitMs);
  ASSERT_TRUE(signedUp);
  ASSERT_EQ(signedUp->json.get("status").asString(""), "ok") << signedUp->text();

  std::string joined;
  int pieces = 0;
  // The loop ends at the first empty piece, which should come at the offset equal to the file
  // size, after the last partial piece.
  for (int64_t offset = 0;; offset += 32768) {
    const Piece piece = ask(player, request(kId, offset));
    ASSERT_TRUE(piece.answered) << offset;
    EXPECT_EQ(piece.size, file.size());
    if (piece.bytes.empty()) break;
    EXPECT_LE(piece.bytes.size(), 32768u);
    joined += piece.bytes;
    ++pieces;
  }
  // This is a ceiling division: a 70000-byte file needs (70000 + 32767) / 32768 = 3 pieces.
  EXPECT_EQ(pieces, static_cast<int>((file.size() + 32767) / 32768));
  const std::string copy = server.baseDir() + "/fetched.bwr";
  ASSERT_TRUE(server.writeFile("fetched.bwr", joined));
  const std::string stored = server.baseDir() + "/replays/" + kId + ".bwr";
  // cmp -s prints nothing and exits 0 only when the two files are identical byte for byte.
  EXPECT_EQ(std::system(("cmp -s '" + copy + "' '" + stored + "'").c_str()), 0);
  // Decompressing the joined copy must give back the image that begins with the magic written by
  // gzippedReplay.
  EXPECT_EQ(zcat(copy).substr(0, 4), "BWLR");

  // The short replies.
  struct Case {
    const char* name;
    Json request;
    uint32_t size;
  };
  // Only the end-offset case reports the real file size; every refusal reports a size of 0, and no
  // case carries any bytes.
  const Case cases[] = {
      {"invalid id", request("../users.db.....", 0), 0},
      {"upper-case id", request("K3Y0FR3PL4Y00001", 0), 0},
      {"missing file", request("n0suchr3pl4y0000", 0), 0},
      {"offset at the end", request(kId, static_cast<int64_t>(file.size())), static_cast<uint32_t>(file.size())},
      {"no request", Json(Json::Object), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Piece piece = ask(player, c.request);
    ASSERT_TRUE(piece.answered);
    EXPECT_EQ(piece.size, c.size);
    EXPECT_TRUE(piece.bytes.empty());
  }
  // The stranger still got nothing.
  EXPECT_FALSE(stranger.waitFor(kReplayPiece, 100));
}

TEST_F(ReplayDownload, OldReplaysAndInputLogsArePruned) {
  // Both log lines must appear within kWaitMs after start, so the pruning has to run soon after
  // startup rather than only after an hour.
  EXPECT_TRUE(server.waitForLog("replays: 1 older than 7 days deleted", kWaitMs)) << server.log();
  EXPECT_TRUE(server.waitForLog("input logs: 1 older than 30 days deleted", kWaitMs)) << server.log();
  EXPECT_FALSE(std::filesystem::exists(server.baseDir() + "/replays/0ld0ld0ld0ld0ld0.bwr"));
  EXPECT_FALSE(std::filesystem::exists(server.baseDir() + "/matchlogs/match-1-1.inputs.gz"));
  EXPECT_TRUE(std::filesystem::exists(server.baseDir() + "/replays/" + kId + ".bwr"));
}

}  // namespace
