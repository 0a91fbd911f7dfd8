// Randomness: the process-wide Mersenne Twister for game decisions, and the
// system's random device for anything a player must not guess (generated
// passwords, tickets, replay ids).
//
// Both are created on first use and used on the main thread only (no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

// The process-wide standard MT19937, seeded once from the random device.
std::mt19937& rng();
// The next output of rng().
uint32_t random32();
// One fresh value of the shared system random device.
uint32_t randomDeviceValue();
// n characters of "abcdefghijklmnopqrstuvwxyz0123456789", each picked by a
// fresh random-device value modulo 36. n = 0 gives "".
std::string randomToken(size_t n);
