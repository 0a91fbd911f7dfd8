// The WAL checkpoints of users.db, on a thread of their own.
//
// The loop's connection never checkpoints (its automatic checkpoint is off):
// a checkpoint copies the pages of the WAL into the database file and waits
// for the disk, which inside a save's COMMIT stalled the loop for tens of
// milliseconds. Instead the loop calls `committed` after every commit, and
// this thread runs a PASSIVE checkpoint on a second connection of its own.
// WAL lets it copy pages while the loop writes; once every frame is copied,
// the loop's next write starts the WAL over from its beginning, so the WAL
// holds about one save's pages, and the loop's connection cuts the file back
// to kWalLimitBytes whenever it starts over. Should the WAL still hold more
// than kWalLimitBytes after a passive checkpoint (a reader of another process
// kept old pages in use, or checkpoints fell behind the saves), a RESTART
// checkpoint waits for that reader and makes the next write start over; a
// save that meets it meanwhile fails and is retried by the next one.
//
// Crash safety is SQLite's: a kill at any moment of a checkpoint leaves the
// WAL in place, and the next open of users.db reads it again.
//
// Threads: `start`, `stop`, `committed` and `stats` run on the main thread,
// `run` on the checkpoint thread. They share only the members under `mutex_`
// (the request count, the stop flag and the figures); the checkpoint
// connection is used by the checkpoint thread alone between start and stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

// The WAL is started over once it holds this much after a checkpoint, and
// its file is cut back to this size: far above one regular save (about 4 KB
// per changed account), so only a lagging or blocked checkpoint reaches it.
constexpr int64_t kWalLimitBytes = int64_t{64} << 20;

struct CheckpointStats {
  int64_t checkpoints = 0;    // finished, whether they copied everything or not
  int64_t failures = 0;       // ended with an error other than busy
  int64_t totalMicros = 0;    // time spent in checkpoints, on their thread
  int64_t lastMicros = 0;     // the last one's time
  int64_t maxMicros = 0;      // the longest one's time
  int64_t lastWalFrames = 0;  // frames the WAL held at the end of the last one
  bool running = false;       // one is under way now
};

class Checkpointer {
 public:
  Checkpointer() = default;
  ~Checkpointer() { stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Opens a second connection to the database file at path and starts the
  // thread. False (logged) when the connection cannot be opened. Commits
  // reported before the start are checkpointed at once.
  bool start(const std::string& path);
  // Lets a checkpoint under way finish, ends the thread and closes its
  // connection; safe to call twice and without a start.
  void stop();
  // A save committed: a checkpoint follows as soon as the thread is free.
  void committed();
  CheckpointStats stats() const;

 private:
  void run();

  sqlite3* db_ = nullptr;  // the checkpoint thread's connection
  std::thread thread_;
  int64_t walLimitFrames_ = 0;  // kWalLimitBytes in WAL frames of this database's page size

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  uint64_t requested_ = 0;  // commits reported so far
  bool stopping_ = false;
  CheckpointStats stats_;
};
