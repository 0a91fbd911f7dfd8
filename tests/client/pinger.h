// Pinger: a player's game connection that asks for the players online
// (command 5613) every 50 ms on a thread of its own, as a measure of how
// long the server's loop keeps a player waiting while other clients load
// it. Each ping's time to its reply is kept; a ping not answered within 5 s
// counts as unanswered and ends the pinging.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/client/stream_client.h"

namespace testclient {

class Pinger {
 public:
  static constexpr int kEveryMs = 50;

  // Takes a connection that is open (and logged in, as the caller chose)
  // and starts pinging.
  explicit Pinger(std::unique_ptr<StreamClient> client);
  // Stops pinging.
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  void stop();
  // Replies so far, and the share-th of their times in ms (0.99: the time
  // 99 % of them took at most); -1 without any.
  size_t answered() const;
  double percentileMs(double share) const;
  double longestMs() const { return percentileMs(1.0); }
  bool unanswered() const { return unanswered_; }

 private:
  void run();

  std::unique_ptr<StreamClient> client_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> unanswered_{false};
  mutable std::mutex mutex_;
  std::vector<int64_t> tookUs_;
  std::thread thread_;
};

}  // namespace testclient
