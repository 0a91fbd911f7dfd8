// Pinger: a logged-in player who asks for the players online (command
// 5613) every intervalMs on a thread of its own, as a waiting game app does,
// and keeps each round trip: how long the server's loop kept a player
// waiting while something else went on. A ping that is late is sent as soon
// as the one before it was answered; one unanswered within 5 s ends the
// pinging and counts as unanswered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/stream_client.h"

namespace testclient {

class Pinger {
 public:
  static constexpr int kEveryMs = 50;

  // Connects to the game port and signs up under name; pings start at once
  // when that worked (ok()).
  Pinger(uint16_t gamePort, const std::string& name, int intervalMs = kEveryMs);
  // Takes a connection that is open (and logged in, as the caller chose)
  // and starts pinging.
  explicit Pinger(std::unique_ptr<StreamClient> client, int intervalMs = kEveryMs);
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  bool ok() const { return ok_; }
  // Stops pinging (the round trips stay).
  void stop();
  // Round trips so far in microseconds, in the order sent.
  std::vector<int64_t> roundTripsUs() const;
  // Pings answered so far.
  size_t answered() const;
  // Pings that got no reply within 5 s (at most one: it ends the pinging).
  int64_t unanswered() const { return unanswered_; }
  // The round trip below which a share p (0.99: p99) of those so far lie,
  // in ms; 0 when there is none.
  double percentileMs(double p) const;
  double longestMs() const { return percentileMs(1.0); }
  // Forgets the round trips so far (after a warm-up).
  void clear();

 private:
  void start();
  void run();

  std::unique_ptr<StreamClient> client_;
  const int intervalMs_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> unanswered_{0};
  mutable std::mutex mutex_;
  std::vector<int64_t> roundTripsUs_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace testclient
