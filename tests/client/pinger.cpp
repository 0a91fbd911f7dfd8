// The pinging player; see pinger.h.
#include "tests/client/pinger.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/json.h"

namespace testclient {

namespace {

int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Pinger::Pinger(std::unique_ptr<StreamClient> client) : client_(std::move(client)) {
  thread_ = std::thread([this] { run(); });
}

Pinger::~Pinger() { stop(); }

void Pinger::stop() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

void Pinger::run() {
  auto next = std::chrono::steady_clock::now();
  while (!quit_) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(kEveryMs);
    const int64_t sentUs = steadyUs();
    if (!client_->sendJson(5613, Json(Json::Object)) || !client_->waitFor(5613, 5000)) {
      unanswered_ = true;
      return;
    }
    const int64_t took = steadyUs() - sentUs;
    std::lock_guard<std::mutex> lock(mutex_);
    tookUs_.push_back(took);
  }
}

size_t Pinger::answered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tookUs_.size();
}

double Pinger::percentileMs(double share) const {
  std::vector<int64_t> sorted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sorted = tookUs_;
  }
  if (sorted.empty()) return -1;
  std::sort(sorted.begin(), sorted.end());
  // The smallest time that share of the pings took at most.
  const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  const size_t at = std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1;
  return static_cast<double>(sorted[at]) / 1000.0;
}

}  // namespace testclient
