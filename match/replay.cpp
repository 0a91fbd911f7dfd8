// The replay reader: loading the image and answering questions by time.
//
// Image: "BWLR", u8 version 1, u32 header length h, h bytes of header text,
// then records back to back: u8 kind, u64 record time, u16 payload length d,
// d bytes of payload (layouts in recorder.cpp). The walk stops at a head or
// payload cut short; a record of a known kind whose payload is too short for
// it is skipped; unknown kinds are skipped.
//
// The rule that keeps it correct: the frames stay in record order and are
// searched by a bounds-safe binary search (a damaged image with frames out of
// order gives some frame, never a read outside the list); every sum of times
// read from the image saturates; and the re-simulation cache (current, next,
// cachedFrame) is only ever filled from a frame of the list, so it is
// emptied whenever the frames or the config change.
#include "match/replay.h"

#include <algorithm>
#include <utility>

#include "match/codec.h"
#include "match/recorder.h"

namespace match {
namespace {

constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;
constexpr std::uint8_t kPausedBit = 1;
// Positions further apart than this between two States are a jump (a
// restart), not a movement, and are not interpolated.
constexpr double kJumpDistance = 60.0;
constexpr double kGroundY = -45.0;
// Three seconds before the kick-off is where playing begins.
constexpr std::int64_t kLeadInMicros = 3000000;

std::int64_t satAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}
std::int64_t satSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}
std::int64_t clampTime(std::int64_t t) { return std::clamp(t, -kReplayTimeLimit, kReplayTimeLimit); }

// The largest multiple of step not above t (t within kReplayTimeLimit).
std::int64_t floorToStep(std::int64_t t, std::int64_t step) {
  std::int64_t r = t % step;
  if (r < 0) r += step;
  return t - r;
}

// Index of the last element whose key is at or before x, 0 when none; a
// binary search that stays inside [0, n) whatever order the keys are in.
template <typename Key>
std::size_t lastAtOrBefore(std::size_t n, std::int64_t x, Key key) {
  std::size_t lo = 0, hi = n;  // first index whose key is after x lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (key(mid) <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? 0 : lo - 1;
}

// Number of elements whose key is at or before x, for sorted keys.
template <typename Key>
std::size_t countAtOrBefore(std::size_t n, std::int64_t x, Key key) {
  const std::size_t i = lastAtOrBefore(n, x, key);
  return (n == 0 || key(i) > x) ? 0 : i + 1;
}

// Sorts by a time key, records of equal time keeping their file order. (A
// sort of (key, position) pairs: std::stable_sort's temporary buffer trips
// the address sanitizer of the toolchain we build with.)
template <typename T, typename Key>
void stableSortBy(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::int64_t, std::size_t>> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = {key(items[i]), i};
  std::sort(order.begin(), order.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& o : order) sorted.push_back(std::move(items[o.second]));
  items.swap(sorted);
}

double lerp(double a, double b, double h) { return a + (b - a) * h; }

bool jumped(double ax, double ay, double bx, double by) {
  return bx - ax > kJumpDistance || ax - bx > kJumpDistance || by - ay > kJumpDistance || ay - by > kJumpDistance;
}

// Interpolates a position; across a jump it takes the nearer State's values.
void nearerOrLerp(double ax, double ay, double bx, double by, double h, double& x, double& y) {
  if (!jumped(ax, ay, bx, by)) {
    x = lerp(ax, bx, h);
    y = lerp(ay, by, h);
  } else if (h >= 0.5) {
    x = bx;
    y = by;
  } else {
    x = ax;
    y = ay;
  }
}

}  // namespace

void Replay::reset() {
  header.clear();
  config = Config{};
  stepMicros = kStepMicros;
  frames.clear();
  for (InputList& list : inputs) list.clear();
  events.clear();
  messages.clear();
  duration = 0;
  current = State{};
  next = State{};
  cachedFrame = 0;
  cacheValid = 0;
}

bool Replay::load(const std::uint8_t* data, std::size_t size) {
  reset();
  if (data == nullptr || size <= kReplayHead) return false;
  if (data[0] != 'B' || data[1] != 'W' || data[2] != 'L' || data[3] != 'R' || data[4] != kReplayVersion) return false;
  ByteReader head(data + 5, 4);
  const std::uint32_t h = head.u32();
  if (h > size - kReplayHead) return false;
  header.assign(reinterpret_cast<const char*>(data + kReplayHead), h);

  ByteReader in(data + kReplayHead + h, size - kReplayHead - h);
  while (in.remaining() >= kRecordHead) {
    const std::uint8_t kind = in.u8();
    const std::int64_t r = clampTime(in.i64());
    const std::size_t d = in.u16();
    if (in.remaining() < d) break;
    const std::uint8_t* p = in.cursor;
    in.cursor += d;
    duration = std::max(duration, r);
    ByteReader payload(p, d);
    switch (kind) {
      case kRecordSnapshot: {
        if (d < 11) break;
        ReplayFrame f;
        f.recordTime = r;
        f.matchClock = clampTime(payload.i64());
        f.status = payload.u8();
        f.powerUpsLeft[0] = payload.u8();
        f.powerUpsLeft[1] = payload.u8();
        if (readState(payload.cursor, payload.remaining(), f.state) == 0) break;
        if (f.state.time != clampTime(f.state.time)) break;  // no match runs that long
        frames.push_back(f);
        break;
      }
      case kRecordInput: {
        if (d < 12) break;
        const int seat = payload.u8() & 3;
        InputEvent e;
        e.time = payload.i64();
        e.keys = payload.u8();
        e.actions = payload.u8();
        e.powerUp = payload.u8();
        inputs[seat].push_back(e);
        break;
      }
      case kRecordEvent: {
        if (d < 11) break;
        ReplayEvent e;
        e.recordTime = r;
        e.event.time = payload.i64();
        e.event.kind = static_cast<EventKind>(payload.u8());
        e.event.player = payload.u8();
        e.event.arg = payload.u8();
        events.push_back(e);
        break;
      }
      case kRecordWatchers: {
        if (d < 2) break;
        messages.push_back({r, kMessageWatchers, 0, payload.u16(), {}});
        break;
      }
      case kRecordChat:
      case kRecordTyping:
      case kRecordEmote: {
        if (d < 2) break;
        ReplayMessage m{r, kind, payload.u8() & 3, 0, {}};
        const std::uint8_t b = payload.u8();
        if (kind == kRecordChat) {
          if (payload.remaining() < b) break;
          m.text.assign(reinterpret_cast<const char*>(payload.cursor), b);
        } else {
          m.value = b;
        }
        messages.push_back(std::move(m));
        break;
      }
      default:
        break;
    }
  }
  if (frames.empty()) return false;

  for (InputList& list : inputs) stableSortBy(list, [](const InputEvent& e) { return e.time; });
  stableSortBy(events, [](const ReplayEvent& e) { return e.event.time; });
  stableSortBy(messages, [](const ReplayMessage& m) { return m.recordTime; });
  return true;
}

void Replay::setConfig(const Config& c) {
  config = c;
  stepMicros = config.stepMicros();
  cacheValid = 0;
}

std::size_t Replay::frameAt(std::int64_t recordTime) const {
  return lastAtOrBefore(frames.size(), recordTime, [this](std::size_t i) { return frames[i].recordTime; });
}

std::size_t Replay::frameAtMatchTime(std::int64_t t) const {
  return lastAtOrBefore(frames.size(), t, [this](std::size_t i) { return frames[i].state.time; });
}

std::int64_t Replay::startTime() const {
  if (frames.empty()) return 0;
  const std::int64_t m =
      std::max<std::int64_t>(0, satSub(satAdd(config.introMicros, config.countdownMicros), kLeadInMicros));
  const ReplayFrame& f = frames[frameAtMatchTime(m)];
  const std::int64_t t = satAdd(f.recordTime, std::max<std::int64_t>(0, satSub(m, f.matchClock)));
  return std::max(std::min(t, duration), frames.front().recordTime);
}

std::int64_t Replay::matchTimeAt(std::int64_t x) const {
  if (frames.empty()) return 0;
  const std::size_t i = frameAt(x);
  const ReplayFrame& f = frames[i];
  std::int64_t t = f.matchClock;
  if (!(f.status & kPausedBit)) t = satAdd(t, std::max<std::int64_t>(0, satSub(x, f.recordTime)));
  if (i + 1 < frames.size()) t = std::min(t, frames[i + 1].matchClock);
  return t;
}

void Replay::advanceFrom(State& state, std::int64_t fromTime, std::int64_t until) const {
  const InputList* lists[kSeats] = {&inputs[0], &inputs[1], &inputs[2], &inputs[3]};
  advance(state, config, lists, std::min(clampTime(until), fromTime + kMaxResimulationMicros), nullptr);
}

void Replay::simulateTo(std::int64_t t) {
  if (frames.empty()) return;
  t = clampTime(t);
  const std::size_t d = frameAtMatchTime(t);
  const State& frame = frames[d].state;
  if (!cacheValid || static_cast<std::int64_t>(d) != cachedFrame || t < current.time) {
    current = next = frame;
    cachedFrame = static_cast<std::int64_t>(d);
    cacheValid = 1;
  }
  if (t != current.time) {
    if (t == next.time)
      current = next;
    else
      advanceFrom(current, frame.time, t);
  } else if (current.time < next.time) {
    return;  // the cache already fits
  }
  const std::int64_t e = current.time + stepMicros;
  if (d + 1 < frames.size() && frames[d + 1].state.time == e) {
    next = frames[d + 1].state;
  } else {
    next = current;
    advanceFrom(next, frame.time, e);
  }
}

void Replay::view(std::int64_t x, ReplayView& out, std::uint8_t& status, std::uint8_t powerUpsLeft[2]) {
  out = ReplayView{};
  status = 0;
  powerUpsLeft[0] = powerUpsLeft[1] = 0;
  if (frames.empty()) return;
  const ReplayFrame& f = frames[frameAt(x)];
  status = f.status;
  powerUpsLeft[0] = f.powerUpsLeft[0];
  powerUpsLeft[1] = f.powerUpsLeft[1];

  const std::int64_t t = clampTime(matchTimeAt(x));
  simulateTo(floorToStep(t, stepMicros));
  double h = 0;
  if (current.time < next.time) {
    h = static_cast<double>(t - current.time) / static_cast<double>(next.time - current.time);
    if (!(h > 0)) h = 0;
    if (h > 1) h = 1;
  }
  for (std::int64_t& stamp : out.times) stamp = t;
  out.state = current;

  for (int k = 0; k < kSlots; ++k) {
    const PlayerState& a = current.players[k];
    const PlayerState& b = next.players[k];
    if (jumped(a.x, a.y, b.x, b.y)) {
      out.playerX[k] = a.x;
      out.playerY[k] = a.y;
    } else {
      out.playerX[k] = lerp(a.x, b.x, h);
      out.playerY[k] = lerp(a.y, b.y, h);
    }
    if (out.playerY[k] < kGroundY) out.playerY[k] = kGroundY;
    out.playerVY[k] = a.vy;
  }
  for (int k = 0; k < 2; ++k) {
    const PlayerState& a = current.players[k];
    const PlayerState& b = next.players[k];
    nearerOrLerp(a.cloneX, a.cloneY, b.cloneX, b.cloneY, h, out.cloneX[k], out.cloneY[k]);
    out.keeperY[k] = lerp(a.keeperY, b.keeperY, h);
  }
  nearerOrLerp(current.ballX, current.ballY, next.ballX, next.ballY, h, out.ballX, out.ballY);
  if (config.preciseSimulation) {
    const double m = config.ballSize == 1.0f ? 0.0 : 10.0 * (static_cast<double>(config.ballSize) - 1.0);
    if (out.ballY < m - 60) out.ballY = m - 60;
  }
  out.ballVX = current.ballVX;
  out.ballVY = current.ballVY;
}

void Replay::recentStates(std::int64_t t, int n, std::vector<State>& out) const {
  out.clear();
  if (frames.empty() || n <= 0) return;
  t = floorToStep(clampTime(t), stepMicros);
  const std::int64_t s0 = t - stepMicros * (n - 1);
  const ReplayFrame& f = frames[frameAtMatchTime(s0)];
  State s = f.state;
  advanceFrom(s, f.state.time, s0);
  while (out.size() < static_cast<std::size_t>(n)) {
    out.push_back(s);
    if (s.time >= t) break;
    const std::int64_t before = s.time;
    advanceFrom(s, f.state.time, s.time + stepMicros);
    if (s.time == before) break;
  }
}

void Replay::eventsBetween(std::int64_t a, std::int64_t b, std::vector<Event>& out) const {
  out.clear();
  auto key = [this](std::size_t i) { return events[i].event.time; };
  const std::size_t from = countAtOrBefore(events.size(), a, key);
  const std::size_t to = countAtOrBefore(events.size(), b, key);
  for (std::size_t i = from; i < to; ++i) out.push_back(events[i].event);
}

void Replay::messagesBetween(std::int64_t a, std::int64_t b, std::vector<ReplayMessage>& out) const {
  out.clear();
  auto key = [this](std::size_t i) { return messages[i].recordTime; };
  const std::size_t from = countAtOrBefore(messages.size(), a, key);
  const std::size_t to = countAtOrBefore(messages.size(), b, key);
  for (std::size_t i = from; i < to; ++i) out.push_back(messages[i]);
}

std::uint32_t Replay::watchersAt(std::int64_t x) const {
  const ReplayMessage* m = lastMessage(x, 0, 1u << kMessageWatchers);
  return m ? static_cast<std::uint32_t>(m->value) : 0;
}

const Event* Replay::lastEvent(std::int64_t t, std::uint8_t kind, int player, int arg) const {
  std::size_t i = countAtOrBefore(events.size(), t, [this](std::size_t k) { return events[k].event.time; });
  while (i-- > 0) {
    const Event& e = events[i].event;
    if (static_cast<std::uint8_t>(e.kind) == kind && (player < 0 || e.player == player) && (arg < 0 || e.arg == arg))
      return &e;
  }
  return nullptr;
}

const ReplayMessage* Replay::lastMessage(std::int64_t x, int seat, std::uint32_t kindMask) const {
  std::size_t i = countAtOrBefore(messages.size(), x, [this](std::size_t k) { return messages[k].recordTime; });
  while (i-- > 0) {
    const ReplayMessage& m = messages[i];
    if (m.seat == seat && m.kind < 32 && ((kindMask >> m.kind) & 1)) return &m;
  }
  return nullptr;
}

std::int64_t Replay::pauseStartAt(std::int64_t x) const {
  if (frames.empty()) return -1;
  std::size_t i = frameAt(x);
  if (!(frames[i].status & kPausedBit) || x < frames[i].recordTime) return -1;
  while (i > 0 && (frames[i - 1].status & kPausedBit)) --i;
  return frames[i].recordTime;
}

std::vector<ReplayGoal> Replay::goals() const {
  std::vector<ReplayGoal> out;
  for (const ReplayEvent& e : events)
    if (e.event.kind == EventKind::Goal) out.push_back({e.recordTime, static_cast<std::int8_t>(e.event.player)});
  return out;
}

}  // namespace match
