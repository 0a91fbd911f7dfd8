// The checkpoint thread (see checkpointer.h). One checkpoint answers every
// commit reported before it began, so a thread that falls behind catches up
// with a single checkpoint instead of one per save.
#include "accounts/checkpointer.h"

#include <signal.h>
#include <sqlite3.h>

#include <chrono>

#include "foundation/log.h"

namespace {

// How long a RESTART checkpoint waits for readers and the loop's writer.
constexpr int kRestartWaitMs = 2000;

int64_t microsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool Checkpointer::start(const std::string& path) {
  stop();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    logLine("ERROR", "database: %s: checkpoint connection: %s", path.c_str(),
            db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, kRestartWaitMs);
  // A connection learns that the file is in WAL mode only when it first
  // reads it; until then a checkpoint does nothing. This query reads it.
  int64_t pageSize = 4096;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT page_size FROM pragma_page_size(), (SELECT count(*) FROM sqlite_master)", -1,
                         &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    pageSize = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  walLimitFrames_ = kWalLimitBytes / (pageSize + 24);  // a frame is a page and its 24-byte header

  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  // The thread is made with the stop signals blocked, so that they always
  // reach the loop's thread and interrupt its poll.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void Checkpointer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void Checkpointer::committed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requested_;
  }
  wake_.notify_one();
}

CheckpointStats Checkpointer::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void Checkpointer::run() {
  uint64_t answered = 0;  // commits that a finished or running checkpoint covers
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || requested_ != answered; });
      if (stopping_) return;
      answered = requested_;
      stats_.running = true;
    }
    const auto began = std::chrono::steady_clock::now();
    int walFrames = 0;
    int copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied);
    if (rc == SQLITE_OK && walFrames > walLimitFrames_) {
      rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, &walFrames, &copied);
    }
    const int64_t micros = microsSince(began);
    const bool failed = rc != SQLITE_OK && rc != SQLITE_BUSY;
    if (failed) logLine("WARN", "database: checkpoint: %s", sqlite3_errmsg(db_));
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.checkpoints;
    if (failed) ++stats_.failures;
    stats_.totalMicros += micros;
    stats_.lastMicros = micros;
    stats_.maxMicros = std::max(stats_.maxMicros, micros);
    stats_.lastWalFrames = walFrames;
    stats_.running = false;
  }
}
