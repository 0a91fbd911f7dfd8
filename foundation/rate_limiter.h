// RateLimiter: token buckets for 65,536 address slots plus one global bucket,
// in constant memory (1 MiB) whatever the number of senders.
//
// A request first takes a token from its slot's bucket, then one from the
// global bucket. A key's slot is the low 16 bits of the 32-bit FNV-1a hash of
// its bytes: for an address, the bytes by which a sender counts
// (Endpoint::senderBytes: IPv4, or an IPv6 /64; never the port). Keys
// that share a slot share a bucket. Times are wall-clock milliseconds.
//
// The table of slots comes zeroed from the system (calloc), and a bucket of
// zero bytes is a bucket never used: no slot is written before its first
// request, so a limiter costs no time to make and its pages stay unmapped
// until addresses that fall in them send.
#pragma once

#include "foundation/endpoint.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

struct RateLimiter {
  struct Bucket {
    double tokens = 0;   // tokens left after the last admitted request
    int64_t lastMs = 0;  // time of the last admitted request; 0 = never used (full)
  };
  // A zeroed block of Buckets is a block of fresh ones.
  static_assert(std::is_trivially_copyable_v<Bucket> && std::is_trivially_destructible_v<Bucket>);

  static constexpr size_t kSlots = 65536;

  // The kSlots buckets of the slots, allocated once and never grown.
  class Table {
   public:
    Table();  // zeroed: every bucket never used; std::bad_alloc when there is no memory
    Bucket& operator[](size_t slot) { return slots_[slot]; }
    const Bucket& operator[](size_t slot) const { return slots_[slot]; }
    static constexpr size_t size() { return kSlots; }

   private:
    struct Free {
      void operator()(Bucket* block) const { std::free(block); }
    };
    std::unique_ptr<Bucket[], Free> slots_;
  };

  // Rates in tokens per second, bursts in tokens.
  RateLimiter(double rate, double burst, double globalRate, double globalBurst);

  // True when the request is admitted. A request refused by its slot leaves
  // the global bucket alone; one refused by the global bucket has still spent
  // its slot's token.
  bool allow(const net::Endpoint& from, int64_t nowMs);
  bool allow(uint16_t slot, int64_t nowMs);
  bool allow(const std::string& key, int64_t nowMs);
  // Takes cost tokens from the slot's bucket alone, leaving the global one
  // untouched: for a limit under which one sender must not use up everyone
  // else's share.
  bool takeFromSlot(uint16_t slot, double cost, int64_t nowMs);

  // The rule of one bucket: refill by the time since the last admitted
  // request (capped at burst), then admit when at least cost tokens are
  // there. A refusal changes nothing.
  static bool take(Bucket& bucket, double rate, double burst, int64_t nowMs, double cost = 1);
  // What the bucket holds at nowMs: its tokens refilled since its last
  // admitted request, at most burst (burst for a bucket never used).
  static double available(const Bucket& bucket, double rate, double burst, int64_t nowMs);
  // Milliseconds until the bucket holds cost (0: it does now), rounded up.
  static int64_t waitFor(const Bucket& bucket, double rate, double burst, int64_t nowMs, double cost);

  // The slot a key draws on.
  static uint16_t slotOf(const net::Endpoint& from);
  static uint16_t slotOf(const std::string& key);

  double rate;         // tokens per second of each slot's bucket
  double burst;        // capacity of each slot's bucket
  double globalRate;   // tokens per second of the global bucket
  double globalBurst;  // capacity of the global bucket
  Bucket global;
  Table buckets;
};
