// PostFlood: connections that post whole requests to an HTTP server as fast
// as it answers them, as a crowd of clients behind a proxy does. Each sends
// its request, reads the response until the server closes, counts the
// response's status and connects again at once. One thread of its own drives
// them all over non-blocking sockets until the object goes (or maxRunMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testclient {

class PostFlood {
 public:
  struct Options {
    std::vector<std::string> requests;   // connection i sends requests[i % size], whole, each time
    int connections = 200;               // connections open at once
    std::string sourceIp = "127.0.0.1";  // the local address they bind to
    int64_t maxRunMs = 60000;
  };

  PostFlood(uint16_t port, Options options);
  // Stops the thread and closes every connection.
  ~PostFlood();
  PostFlood(const PostFlood&) = delete;
  PostFlood& operator=(const PostFlood&) = delete;

  // Stops posting; the counts stay.
  void stop();
  // Responses so far by status; 0 counts connections closed (or broken)
  // without a status line.
  std::map<int, int64_t> statuses() const;
  // Responses of the status so far.
  int64_t count(int status) const;

 private:
  enum class State { Closed, Connecting, Sending, Reading };
  struct Slot {
    int fd = -1;
    State state = State::Closed;
    size_t request = 0;  // index into options_.requests
    size_t sent = 0;     // bytes of the request sent so far
    std::string head;    // the first bytes of the response (up to its status line)
  };

  void run();
  void open(Slot& slot);
  // Counts the slot's response (if it was reading) and closes it.
  void finish(Slot& slot);

  const uint16_t port_;
  const Options options_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<int, int64_t> statuses_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace testclient
