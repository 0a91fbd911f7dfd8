// The replay store: ids, compression and files, pruning, command 5640.
#include "hosting/replay_store.h"

#include <sys/stat.h>
#include <zlib.h>

#include <climits>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "hosting/pruning.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int32_t kCmdReplayPiece = 5640;

// zlib's window bits for a 32 KiB window in gzip framing (15 + 16).
constexpr int kGzipWindowBits = 31;
constexpr int kCompressionLevel = 6;
constexpr int kMemoryLevel = 8;
// Room beyond deflateBound, so one deflate call always finishes.
constexpr size_t kDeflateSlack = 32;

const Json& serverSection(const Server& server) { return server.settings ? server.settings->server() : nullJson; }

}  // namespace

std::string newReplayId() { return randomToken(kReplayIdChars); }

bool isReplayId(std::string_view id) {
  if (id.size() != kReplayIdChars) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

namespace hosting {

ReplayStore::ReplayStore(Server& server, Accounts& accounts) : server_(server), accounts_(accounts.database) {
  server_.addCommand(kCmdReplayPiece, {},
                     [this](Server&, Session& session, const Message& message) { sendReplayPiece(session, message); });
  server_.tickHooks.push_back([this](Server&, int64_t nowMs) { pruneReplays(nowMs / 1000); });
}

std::string ReplayStore::replayDir() const { return serverSection(server_).get("replayDir").asString("replays"); }

std::string ReplayStore::replayPath(const std::string& id) const { return replayDir() + "/" + id + ".bwr"; }

bool ReplayStore::saveReplay(const std::string& id, const match::Bytes& image) {
  makeDirectory(replayDir());  // may exist already; a real failure shows in the write
  // avail_in is a uInt, so an image longer than UINT_MAX could not be fed in one call; it is
  // refused before deflateInit2, so no stream has to be ended on this path.
  if (image.size() > UINT_MAX) return false;
  z_stream stream{};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound gives the worst-case output for these stream settings, so the single Z_FINISH
  // call below has room to finish.
  std::string compressed(deflateBound(&stream, static_cast<uLong>(image.size())) + kDeflateSlack, '\0');
  stream.next_in = const_cast<Bytef*>(image.data());
  stream.avail_in = static_cast<uInt>(image.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  // Trims the buffer to the bytes deflate actually produced; on failure the buffer is discarded
  // anyway.
  compressed.resize(stream.total_out);
  // The stream is ended before the result is checked, so zlib's state is freed on both the success
  // and failure paths.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  return writeFileAtomic(replayPath(id), compressed);
}

void ReplayStore::pruneReplays(int64_t nowSec) {
  const int64_t days = serverSection(server_).get("matchReplayDays").asInt(7);
  // ".tmp" files are swept too, so leftovers of interrupted atomic writes age out like finished
  // replays.
  const int removed = pruneOldFiles(replayDir(), days, nowSec, lastReplayPrune_, [](std::string_view name) {
    return hasSuffix(name, ".bwr") || hasSuffix(name, ".tmp");
  });
  if (removed > 0) logLine("INFO", "replays: %d older than %lld days deleted", removed, static_cast<long long>(days));
}

bool ReplayStore::replayExists(const std::string& id) const {
  if (!isReplayId(id)) return false;
  struct stat info {};
  return ::stat(replayPath(id).c_str(), &info) == 0;
}

std::vector<uint8_t> ReplayStore::replayPiece(const std::string& id, int64_t offset) const {
  std::vector<uint8_t> reply;
  std::string piece;
  uint64_t size = 0;
  // A negative offset is clamped, e.g. offset -5 reads from byte 0.
  const uint64_t from = offset < 0 ? 0 : static_cast<uint64_t>(offset);
  // The id is checked before any path is built; an invalid id or a failed read forces size 0, so
  // the reply is four zero bytes.
  if (!isReplayId(id) || !readFilePiece(replayPath(id), from, kReplayPieceBytes, piece, size)) size = 0;
  // A file of 2^32 + 10 bytes would report 10.
  putU32(reply, static_cast<uint32_t>(size));  // the low 32 bits; 0 for an empty file
  // With size 0, no bytes follow the header, whatever piece holds.
  if (size != 0) reply.insert(reply.end(), piece.begin(), piece.end());
  return reply;
}

void ReplayStore::sendReplayPiece(Session& session, const Message& message) {
  // Sessions without a user, or whose user is no longer in the account database, get no reply.
  if (session.userId == 0 || accounts_.findUser(session.userId) == nullptr) return;
  Json request;
  // An unparsable or non-object body becomes an empty object, so the id is "" and fails
  // isReplayId, giving a zero-size reply.
  if (!message.json(request) || request.type != Json::Object) request = Json(Json::Object);
  const std::string id = request.get("id").asString("");
  const int64_t offset = request.get("offset").asInt(0);
  server_.sendBinary(session, message.command, replayPiece(id, offset));
}

}  // namespace hosting
