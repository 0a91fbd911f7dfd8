// MissBudget: how many datagrams with a session number that no session has
// one source address may send before its datagrams stop reaching sessions.
//
// The session number is the only secret of a datagram path. A sender that
// tries numbers at random hits a live one only by sweeping a good part of
// the 31-bit space, so each source address gets a token bucket of misses:
// kBurst, refilled at kRatePerSecond. Once it is empty the address is
// blocked for kBlockMs, and the datagram path (datagram.cpp) then lets its
// datagrams reach nothing but a path the address already holds and the
// sessions whose stream comes from that same address (so that a neighbour
// behind a shared address who spends the budget closes no one's first
// path). A sender (address and port) that misses during the block is a
// guesser: it reaches no session until the block ends. An honest client's
// first datagram comes from a port that never missed. At most kMaxGuessers
// guessers are kept per block; once there are that many, every sender of
// the address counts as one until the block ends.
//
// So one address tries at most kRatePerSecond numbers a second, paced at
// the refill; a faster one gets kBurst per kBlockMs, and during the block
// kMaxGuessers more, one per port, on the sessions of its own address. At
// 64 a second a guesser needs about 31 hours on average to hit one of 300
// sessions. An honest client misses only with a number whose session has
// just ended, a few datagrams at most.
//
// An address is its IPv4 address (an IPv4-mapped IPv6 one counted as IPv4),
// or for IPv6 its /64, so a network cannot dodge it by cycling addresses;
// the port counts only for the guessers. The table keeps at most
// kMaxAddresses addresses: a new one pushes out the one that entered first,
// so a spray from more addresses than that costs a bounded amount of memory
// (and gives each of them no more than its own budget each time it enters
// again). Times are steady milliseconds.
#pragma once

#include "foundation/endpoint.h"
#include "foundation/rate_limiter.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class MissBudget {
 public:
  static constexpr double kRatePerSecond = 64;
  static constexpr double kBurst = 128;
  static constexpr int64_t kBlockMs = 10000;
  // Guessing ports kept per blocked address: 32 of 4 bytes.
  static constexpr size_t kMaxGuessers = 32;
  // About 80 bytes an address with its map node, and 128 more for the
  // guessers of a blocked one: about 1.7 MiB at the most.
  static constexpr size_t kMaxAddresses = 8192;
  static_assert(kBurst >= kRatePerSecond, "the burst covers a second of the rate");

  // The key of the sender's address: IPv4 as 0xffffffff'xxxxxxxx (no IPv6
  // unicast /64 begins with ff), IPv6 as its first 8 bytes.
  static uint64_t keyOf(const net::Endpoint& from);
  // The tag of a sender: its whole address and its port.
  static uint32_t senderOf(const net::Endpoint& from);

  // Counts one miss of the address; it becomes blocked when its budget is
  // spent, and the sender of the miss that spent it is a guesser. A miss
  // while blocked marks its sender as a guesser and changes nothing else.
  void miss(uint64_t key, uint32_t sender, int64_t nowMs);
  // Whether the address is blocked now.
  bool blocked(uint64_t key, int64_t nowMs) const;
  // Whether the sender reaches no session now: its address is blocked and
  // it guessed during the block, or the block has kMaxGuessers guessers.
  bool closedTo(uint64_t key, uint32_t sender, int64_t nowMs) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    RateLimiter::Bucket misses;      // a fresh bucket is full
    int64_t blockedUntilMs = 0;      // 0: not blocked
    std::vector<uint32_t> guessers;  // senders that missed during this block, at most kMaxGuessers
  };
  Entry& entryOf(uint64_t key);

  std::unordered_map<uint64_t, Entry> entries_;
  std::vector<uint64_t> order_;  // keys in the order they entered, a ring once full
  size_t oldest_ = 0;            // the ring's oldest key once order_ is full
};
