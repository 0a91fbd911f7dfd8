// Randomness: the process-wide Mersenne Twister for game decisions, and the
// operating system's random bytes for anything a player must not guess
// (generated passwords, tickets, replay ids, session numbers).
//
// The generator is created on first use and used on the main thread only (no
// lock); each thread draws its own block of secret bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

// The process-wide standard MT19937, seeded once from the random device.
std::mt19937& rng();
// The next output of rng().
uint32_t random32();
// Four fresh secret bytes of the operating system.
uint32_t randomDeviceValue();
// n characters of "abcdefghijklmnopqrstuvwxyz0123456789", each equally likely,
// from fresh secret bytes. n = 0 gives "".
std::string randomToken(size_t n);
