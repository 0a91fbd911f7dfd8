// The crowd of whole requests; see request_crowd.h.
#include "tests/client/request_crowd.h"

#include "tests/client/http.h"
#include "tests/client/stream_client.h"

#include <algorithm>

namespace testclient {

// The thread count is options_.threads capped at the number of sources and never below one: 8
// threads over 3 sources start 3.
RequestCrowd::RequestCrowd(uint16_t port, Options options) : port_(port), options_(std::move(options)) {
  const size_t threads = std::max<size_t>(1, std::min<size_t>(options_.threads, options_.sources.size()));
  for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t] { run(t); });
}

RequestCrowd::~RequestCrowd() {
  stop();
  wait();
}

void RequestCrowd::stop() { stop_ = true; }

void RequestCrowd::wait() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

std::map<int, int64_t> RequestCrowd::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

void RequestCrowd::run(size_t first) {
  const int64_t deadline = steadyMs() + options_.maxRunMs;
  const size_t threads = std::max<size_t>(1, std::min<size_t>(options_.threads, options_.sources.size()));
  for (int round = 0; options_.rounds == 0 || round < options_.rounds; ++round) {
    // Each thread takes every threads-th source from its own index: with 3 threads over 7 sources,
    // thread 1 sends from sources 1 and 4 each round.
    for (size_t s = first; s < options_.sources.size(); s += threads) {
      // Stop and the deadline are checked only between connections, so a request under way ends by
      // its own read time-out.
      if (stop_ || steadyMs() >= deadline) return;
      RawHttp raw(port_, options_.sources[s]);
      ++sent_;
      const bool whole = raw.connected() && raw.send(options_.request);
      const bool closed = raw.readUntilClosed(options_.readTimeoutMs);
      if (!whole || raw.reset()) ++resets_;
      // Status 0 is counted only when the read did not end in a close and nothing arrived.
      const int status = closed || !raw.received().empty() ? raw.reply().status : 0;
      std::lock_guard<std::mutex> lock(mutex_);
      ++statuses_[status];
    }
  }
}

}  // namespace testclient
