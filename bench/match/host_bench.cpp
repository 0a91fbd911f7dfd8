// How many matches one core can host: the cost of one update period of a
// running match at the default tick rate (30 per second), counting each
// seat's input packet of that period, the stepping, and the snapshot
// encoding for every seat. "matches_per_core" is the number of such matches
// whose updates one core keeps up with. Also the codec on its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "match/codec.h"
#include "match/host.h"
#include "match/state.h"

namespace {

using namespace match;

constexpr int kTickRate = 30;

// The packet a seat sends in one period: a key change, now and then a jump
// or a kick, stamped at the match clock.
Bytes seatPacket(std::uint32_t sequence, std::int64_t matchClock, int seat, std::uint64_t period) {
  InputPacket p;
  p.clientTime = matchClock;
  p.echo = sequence;
  p.delayMs = 40;
  InputEntry e;
  e.sequence = sequence;
  e.hasEvent = 1;
  const std::uint8_t keys = static_cast<std::uint8_t>(((period / 20) + seat) % 3);
  const std::uint8_t actions = period % 7 == 0 ? 4 : period % 11 == 0 ? 8 : 0;
  e.event = InputEvent{matchClock, keys, actions, 0, sequence};
  p.entries.push_back(e);
  Bytes b;
  encodeInputPacket(p, 0, b);
  return b;
}

void runHost(benchmark::State& bench, const Config& config) {
  std::size_t sent = 0;
  HostCallbacks callbacks;
  callbacks.send = [&sent](int, int, const Bytes& payload) { sent += payload.size(); };
  HostLimits limits;
  limits.tickRate = kTickRate;
  Host host(config, limits, std::move(callbacks));
  std::int64_t now = 1000000;
  host.start(now);
  std::uint32_t sequence = 1;
  std::uint64_t period = 0;
  std::vector<Bytes> packets(host.seatCount());
  for (auto _ : bench) {
    // Building the packets is counted too (a little work the real server
    // does not do), so the figure errs on the low side.
    for (int seat = 0; seat < host.seatCount(); ++seat) {
      packets[seat] = seatPacket(sequence, host.matchTime(now), seat, period);
    }
    for (int seat = 0; seat < host.seatCount(); ++seat) {
      host.receiveInputs(seat, packets[seat].data(), packets[seat].size(), now);
    }
    host.poll(now);
    now += host.stepMicros;
    ++sequence;
    ++period;
  }
  benchmark::DoNotOptimize(sent);
  bench.counters["matches_per_core"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) / kTickRate, benchmark::Counter::kIsRate);
  bench.counters["bytes_per_update"] = static_cast<double>(sent) / static_cast<double>(bench.iterations());
}

Config untimed() {
  Config c;
  c.timed = 0;  // the match runs as long as the benchmark does
  return c;
}

void BM_HostTwoSeats(benchmark::State& bench) { runHost(bench, untimed()); }
BENCHMARK(BM_HostTwoSeats);

void BM_HostFourSeatsArena(benchmark::State& bench) {
  Config c = untimed();
  c.arena = 1;
  runHost(bench, c);
}
BENCHMARK(BM_HostFourSeatsArena);

void BM_HostFourSeatsKeepers(benchmark::State& bench) {
  Config c = untimed();
  c.keepers = 1;
  runHost(bench, c);
}
BENCHMARK(BM_HostFourSeatsKeepers);

void BM_EncodeSnapshot(benchmark::State& bench) {
  Snapshot s;
  Config c;
  c.arena = 1;
  s.state = initialState(c);
  for (int i = 0; i < 40; ++i) s.inputs.push_back(RelayedInput{i % 4, InputEvent{i * 16667, 1, 0, 0, 0}});
  Bytes out;
  for (auto _ : bench) {
    encodeSnapshot(s, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeSnapshot);

void BM_DecodeInputPacket(benchmark::State& bench) {
  InputPacket p;
  p.withRecords = true;
  for (int i = 0; i < 8; ++i) {
    InputEntry e;
    e.sequence = 100 + i;
    e.hasEvent = 1;
    e.event = InputEvent{1000000 + i * 16667, 1, 4, 0, e.sequence};
    e.hasRecord = 1;
    e.record.stamp = 5000000 + i * 1000;
    e.record.counter = i;
    p.entries.push_back(e);
  }
  Bytes b;
  encodeInputPacket(p, 0, b);
  InputPacket out;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(decodeInputPacket(b.data(), b.size(), out));
  }
}
BENCHMARK(BM_DecodeInputPacket);

}  // namespace

BENCHMARK_MAIN();
