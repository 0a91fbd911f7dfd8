// Reading and writing a realistic document (an account record with its
// free-form state, about 5 KB) with our Json and, side by side, with
// nlohmann-json (std::map objects and insertion-ordered objects), plus the
// cost of member lookups, with a count of the allocations they make.
#include "bench/allocation_count.h"
#include "foundation/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <new>
#include <string>

namespace {

const char* const kDocument = R"({
  "id": 1048576, "username": "ayse_kaya", "formerNames": ["ayse", "aysek", "kaya99"],
  "country": "TR", "language": "tr", "device": "android 14; SM-A546E", "version": "3.41.2",
  "createdAt": 1701234567, "lastLoginAt": 1765700000, "lastSeenAt": 1765703600,
  "lastIp": "203.0.113.54", "gold": 152340, "diamond": 870, "supporters": 12,
  "points": 18233, "win": 1432, "lose": 1201, "draw": 377, "goalsFor": 9821, "goalsAgainst": 9012,
  "rating": 1587.25, "winRate": 0.47733333333333333, "banned": false, "muted": null,
  "preferences": {"sound": true, "music": false, "vibration": true, "quality": "high",
    "controls": {"layout": 2, "joystickSize": 1.15, "buttonOpacity": 0.8, "leftHanded": false},
    "chat": {"filter": true, "quickMessages": ["Nice!", "Oops", "Good game", "Wow \u00e7ok iyi"]}},
  "purchases": [
    {"product": "gold_pack_small", "price": 0.99, "currency": "USD", "time": 1702000000, "receipt": "GPA.3312-4421-1180-55231"},
    {"product": "diamond_pack_large", "price": 19.99, "currency": "USD", "time": 1712000000, "receipt": "GPA.3391-0021-7720-19083"},
    {"product": "season_pass", "price": 4.99, "currency": "EUR", "time": 1725000000, "receipt": "GPA.3307-8812-5531-00912"}
  ],
  "powerups": {"freeze": 3, "goallarge": 0, "goalsmall": 5, "movereverse": 1, "playerup": 7,
    "invisibility": 2, "clone": 0, "ballfreeze": 4, "plustime": 1, "powershot": 9, "explodeBall": 2},
  "skills": {"speed": 4, "shot": 5, "jump": 3, "control": 6, "stamina": 2, "points": 11},
  "state": {
    "friends": {"list": [2001, 2002, 2017, 3311, 40404, 51234, 60001, 71717], "requests": [88001, 88002],
      "blocked": [99999]},
    "missions": {"day": 20435, "items": [
      {"id": "win3", "progress": 2, "target": 3, "reward": {"gold": 300}, "done": false},
      {"id": "score10", "progress": 10, "target": 10, "reward": {"diamond": 5}, "done": true},
      {"id": "play5", "progress": 4, "target": 5, "reward": {"gold": 150, "xp": 40}, "done": false}]},
    "wheel": {"lastSpin": 1765690000, "spinsToday": 1, "history": [120, 0, 500, 50, 75]},
    "inbox": [
      {"id": 9001, "from": "system", "title": "Sezon \u00f6d\u00fcl\u00fc", "body": "Tebrikler! Sezonu 12. s\u0131rada bitirdin.", "gold": 2500, "read": false, "time": 1765000000},
      {"id": 9002, "from": "team", "title": "Team match tonight", "body": "Be online at 21:00, we play \"Kartallar\".", "read": true, "time": 1765100000},
      {"id": 9003, "from": "admin", "title": "Maintenance", "body": "Servers restart at 04:00 UTC.\nThanks for playing!", "read": true, "time": 1765200000}
    ],
    "specials": {"doubleGold": 1765800000, "noAds": 1799999999},
    "seasonRecord": {"season": 14, "bestRank": 12, "points": 2210, "rewardsTaken": [1, 2, 3, 5]},
    "takeFive": {"round": 3, "wins": 2, "entries": 4, "lastPlayed": 1765650000},
    "teamMatch": {"teamId": "t_8812", "role": "member", "joined": 1760000000, "contributions": 315},
    "robot": {"level": 7, "wins": 40, "losses": 12, "lastLevelUp": 1764000000},
    "stats": {"matches": [
      {"id": 700001, "league": 3, "result": "win", "score": [3, 1], "duration": 180.0, "opponent": 2017},
      {"id": 700002, "league": 3, "result": "lose", "score": [0, 2], "duration": 180.0, "opponent": 40404},
      {"id": 700003, "league": 5, "result": "draw", "score": [2, 2], "duration": 240.5, "opponent": 51234},
      {"id": 700004, "league": 1, "result": "win", "score": [5, 4], "duration": 300.0, "opponent": 3311}
    ], "averageGoals": 2.3456789, "longestStreak": 9}
  },
  "settingsOverride": {"server": {"port": 27015, "webPort": 8080, "adminPort": 0, "masterServer": "master.example.net:27010",
    "storePrices": {"gold_pack_small": 0.99, "gold_pack_large": 9.99}, "serverOnly": [true, 1, -1, 1e-3, 2.5e10]},
    "game": {"season": true, "playerRooms": false, "matchLengthSeconds": 180, "gravity": 1.0, "ballSpeed": 1.05}}
})";

const std::string& documentText() {
  // Built once, on the first call, by the lambda. The function-local static makes later calls
  // return the same string without parsing again, so this setup stays outside every timed loop.
  static const std::string text = [] {
    Json v;
    // A parse failure ends the program rather than letting any benchmark run on a partial
    // document.
    if (!Json::parse(kDocument, v, nullptr)) std::abort();
    return v.dump();  // the compact form, as stored and sent
  }();
  return text;
}

// The two libraries behind one face: read a text into a value, write it.
struct Ours {
  using Value = Json;
  // Aborts on a parse error, so a benchmark never times an empty or partial value.
  static Value read(const std::string& text) {
    Json v;
    if (!Json::parse(text, v, nullptr)) std::abort();
    return v;
  }
  static std::string write(const Value& v) { return v.dump(); }
};

// NJson is nlohmann::json (std::map objects, keys kept sorted) or nlohmann::ordered_json (keys in
// insertion order). Its parse throws on bad input instead of returning a flag.
template <class NJson>
struct Nlohmann {
  using Value = NJson;
  static Value read(const std::string& text) { return NJson::parse(text); }
  static std::string write(const Value& v) { return v.dump(); }
};

// Lib is one of the adapters above; all it needs is a Value type and static read and write.
template <class Lib>
void BM_Parse(benchmark::State& state) {
  const std::string& text = documentText();
  // Each pass parses the whole text into a fresh value. That value is destroyed at the end of the
  // pass, so its teardown is timed too.
  for (auto _ : state) {
    typename Lib::Value v = Lib::read(text);
    benchmark::DoNotOptimize(v);
  }
  // Throughput is iterations times the text length: for example, 10,000 passes over a 4,000-byte
  // text report 40 MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["docBytes"] = static_cast<double>(text.size());
}

template <class Lib>
void BM_Write(benchmark::State& state) {
  // The value is read once, before the loop, so only writing is timed.
  const typename Lib::Value v = Lib::read(documentText());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = Lib::write(v);
    // Sizes are summed pass by pass rather than multiplied at the end, so the byte total stays
    // correct even if outputs differed in length.
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Reads the way handlers do: a chain of gets with defaults, some keys absent.
void BM_LookupOurs(benchmark::State& state) {
  const Json v = Ours::read(documentText());
  // The count is process-wide and covers all passes together, not one pass. Divide it by the
  // iteration count to compare the two sides per lookup round.
  const size_t before = allocationCount;
  for (auto _ : state) {
    int64_t sum = v.get("gold").asInt(0);
    sum += v.get("state").get("robot").get("level").asInt(0);
    // The middle key is absent, so this chain measures lookups that pass through a missing member
    // and end at the default.
    sum += v.get("state").get("an absent member with a long name").get("x").asInt(1);
    sum += v.get("settingsOverride").get("server").get("port").asInt(1433);
    sum += v.get("missingTopLevelKeyThatIsLong").asInt(2);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs"] = static_cast<double>(allocationCount - before);
}

void BM_LookupNlohmann(benchmark::State& state) {
  const nlohmann::json v = Nlohmann<nlohmann::json>::read(documentText());
  const nlohmann::json null;
  // Mirrors the get chain on our side. A missing key or a non-object yields a reference to the one
  // shared null, so a miss allocates nothing and throws nothing. On a const value, operator[] with
  // a missing key would be undefined, and at() would throw.
  const auto get = [&null](const nlohmann::json& j, const char* key) -> const nlohmann::json& {
    if (!j.is_object()) return null;
    const auto it = j.find(key);
    return it == j.end() ? null : *it;
  };
  const size_t before = allocationCount;
  for (auto _ : state) {
    // The key is present and holds an integer, so get<int64_t> cannot throw here.
    int64_t sum = get(v, "gold").get<int64_t>();
    sum += get(get(get(v, "state"), "robot"), "level").get<int64_t>();
    const nlohmann::json& absent = get(get(get(v, "state"), "an absent member with a long name"), "x");
    // The chain ends at the shared null, so is_number_integer is false and 1 is added, matching
    // asInt(1) on our side.
    sum += absent.is_number_integer() ? absent.get<int64_t>() : 1;
    sum += get(get(get(v, "settingsOverride"), "server"), "port").get<int64_t>();
    const nlohmann::json& missing = get(v, "missingTopLevelKeyThatIsLong");
    // Same fallback as above, with default 2.
    sum += missing.is_number_integer() ? missing.get<int64_t>() : 2;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs"] = static_cast<double>(allocationCount - before);
}

// Parse and write each run three ways: ours, nlohmann with std::map objects, and nlohmann with
// insertion-ordered objects.
BENCHMARK_TEMPLATE(BM_Parse, Ours);
BENCHMARK_TEMPLATE(BM_Parse, Nlohmann<nlohmann::json>);
BENCHMARK_TEMPLATE(BM_Parse, Nlohmann<nlohmann::ordered_json>);
BENCHMARK_TEMPLATE(BM_Write, Ours);
BENCHMARK_TEMPLATE(BM_Write, Nlohmann<nlohmann::json>);
BENCHMARK_TEMPLATE(BM_Write, Nlohmann<nlohmann::ordered_json>);
// The lookup benchmarks are written out by hand, because the two libraries spell a defaulted
// lookup chain differently.
BENCHMARK(BM_LookupOurs);
BENCHMARK(BM_LookupNlohmann);

}  // namespace

BENCHMARK_MAIN();
