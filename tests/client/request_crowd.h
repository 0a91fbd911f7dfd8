// RequestCrowd: clients that send whole HTTP requests over and over, as a
// crowd of scripts does: each sends its request the moment it connects,
// reads the response until the server closes, and connects again. Threads
// of their own drive them (blocking sends and reads, each bounded); every
// connection goes to 127.0.0.1 from the loopback address of its turn.
//
// The sources are taken in turn: round after round over every address,
// each thread its own share of them, until the rounds are done or the time
// is up. What came back is counted by status; a connection whose request
// could not be sent whole, or that ended with a reset instead of the
// server's end of file, counts as reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testclient {

class RequestCrowd {
 public:
  struct Options {
    std::vector<std::string> sources;  // loopback addresses, taken in turn
    std::string request;               // sent whole on every connection
    int threads = 8;
    int rounds = 1;  // times each source sends it (0: until the time is up)
    int64_t maxRunMs = 30000;
    int readTimeoutMs = 5000;  // for each response
  };

  RequestCrowd(uint16_t port, Options options);
  // Waits for every thread (each ends its request at the latest after its
  // read time-out).
  ~RequestCrowd();
  RequestCrowd(const RequestCrowd&) = delete;
  RequestCrowd& operator=(const RequestCrowd&) = delete;

  // Stops after each thread's current request.
  void stop();
  // Waits until every round was sent (or the time ran out).
  void wait();
  // Requests answered with the status (0: no response), and those reset.
  std::map<int, int64_t> statuses() const;
  int64_t resets() const { return resets_; }
  int64_t sent() const { return sent_; }

 private:
  void run(size_t first);

  const uint16_t port_;
  const Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> sent_{0};
  std::atomic<int64_t> resets_{0};
  mutable std::mutex mutex_;
  std::map<int, int64_t> statuses_;
  std::vector<std::thread> threads_;
};

}  // namespace testclient
