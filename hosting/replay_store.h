// The replay store: replay ids, the replay files, their hourly removal, and
// command 5640, which hands a stored file to a client piece by piece.
//
// A replay file is <replayDir>/<id>.bwr (setting "replayDir", default
// "replays"): one gzip stream (RFC 1952) of a replay image that begins
// "BWLR". A ".tmp" beside it is a leftover of an interrupted write. Files
// last written more than "matchReplayDays" days ago (default 7; 0 or less
// keeps all) are removed, at most one pass an hour.
//
// A replay id is exactly 16 characters of a-z and 0-9 from the random device;
// an id that a client sends is checked with isReplayId before any path is
// built from it, so it can never name another file.
//
// Command 5640, request {"id": text, "offset": integer}; reply (binary,
// little-endian):
//   u32      size of the stored file (low 32 bits); 0 for an invalid id or a
//            missing, unreadable or empty file
//   n bytes  the stored bytes from offset on, n = min(32768, size - offset);
//            none when the offset is at or past the end (a negative offset
//            reads from the start)
// A connection not logged in gets no reply at all.
//
// Joins: command 5640 (no feature or version gate) and a tick hook that
// prunes old replays (at most one pass an hour).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "match/codec.h"

class Accounts;
class Database;
class Server;
struct Session;
struct Message;

// Bytes of stored file in one reply of command 5640.
constexpr size_t kReplayPieceBytes = 32768;
// Characters of a replay id.
constexpr size_t kReplayIdChars = 16;

// A fresh replay id.
std::string newReplayId();
// Exactly kReplayIdChars bytes, each 0-9 or a-z.
bool isReplayId(std::string_view id);

namespace hosting {

class ReplayStore {
 public:
  // Registers command 5640 and the pruning tick with the server.
  ReplayStore(Server& server, Accounts& accounts);
  ReplayStore(const ReplayStore&) = delete;
  ReplayStore& operator=(const ReplayStore&) = delete;

  // "replayDir" as text, default "replays" (an empty text stays empty).
  std::string replayDir() const;
  // replayDir, "/", the id, ".bwr".
  std::string replayPath(const std::string& id) const;
  // Compresses the image into gzip framing in one deflate call and writes it
  // to the id's path atomically. False when it cannot be compressed or written.
  bool saveReplay(const std::string& id, const match::Bytes& image);
  // Removes replay files (".bwr", ".tmp") older than "matchReplayDays" days,
  // at most one pass an hour.
  void pruneReplays(int64_t nowSec);
  // The id is valid and something exists at its path.
  bool replayExists(const std::string& id) const;
  // The reply of command 5640 for that id and offset.
  std::vector<uint8_t> replayPiece(const std::string& id, int64_t offset) const;
  // Command 5640.
  void sendReplayPiece(Session& session, const Message& message);

 private:
  Server& server_;
  Database& accounts_;           // the account store: 5640 answers only its players
  int64_t lastReplayPrune_ = 0;  // unix seconds of the last pruning pass, 0 = none yet
};

}  // namespace hosting
