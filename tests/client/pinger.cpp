// The pinging player; see pinger.h.
#include "tests/client/pinger.h"

#include "foundation/clock.h"
#include "foundation/json.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace testclient {

namespace {

constexpr int32_t kCmdSignUp = 101;
constexpr int32_t kCmdOnlineCount = 5613;
// Each ping waits at most this long for its reply; one that waits longer ends run(), so stop() can
// take up to this long to return.
constexpr int kReplyTimeoutMs = 5000;

}  // namespace

Pinger::Pinger(uint16_t gamePort, const std::string& name, int intervalMs)
    : client_(std::make_unique<StreamClient>()), intervalMs_(intervalMs) {
  // When the connection fails, ok_ stays false and no thread starts; the destructor's stop() then
  // finds nothing to join.
  if (!client_->open(gamePort)) return;
  Json signUp(Json::Object);
  signUp["username"] = name;
  // Success is judged from the reply text: any reply not containing "ok" in quotes leaves the
  // pinger idle and not ok().
  if (client_->ask(kCmdSignUp, signUp).find("\"ok\"") == std::string::npos) return;
  start();
}

Pinger::Pinger(std::unique_ptr<StreamClient> client, int intervalMs)
    : client_(std::move(client)), intervalMs_(intervalMs) {
  start();
}

void Pinger::start() {
  // ok_ is a plain bool, set here before the thread exists, so readers of ok() see it without a
  // lock.
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

Pinger::~Pinger() { stop(); }

void Pinger::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<int64_t> Pinger::roundTripsUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return roundTripsUs_;
}

size_t Pinger::answered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return roundTripsUs_.size();
}

void Pinger::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  roundTripsUs_.clear();
}

double Pinger::percentileMs(double p) const {
  std::vector<int64_t> sorted = roundTripsUs();
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  // Worked example: 10 round trips and p 0.99 give ceil(9.9) = 10, the largest; p 0.5 gives rank
  // 5, the fifth smallest; p 0 gives rank 0, clamped to 1, the smallest.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

void Pinger::run() {
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    std::this_thread::sleep_until(next);
    // A late answer pushes the next deadline to now, so the next ping goes at once and missed
    // ticks are not made up in a burst.
    next = std::max(next + std::chrono::milliseconds(intervalMs_), std::chrono::steady_clock::now());
    const int64_t sentUs = steadyMicros();
    if (!client_->sendJson(kCmdOnlineCount, Json(Json::Object)) || !client_->waitFor(kCmdOnlineCount, kReplyTimeoutMs)) {
      ++unanswered_;
      // Leaving the loop ends pinging for good without setting stop_; the round trips gathered so
      // far stay readable.
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    roundTripsUs_.push_back(steadyMicros() - sentUs);
  }
}

}  // namespace testclient
