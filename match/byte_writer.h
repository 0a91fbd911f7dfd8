// Little-endian writers shared by the codec and the recorder: every
// multi-byte field of the match payloads and of the replay image goes
// through these, so both formats agree on byte order by construction.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace match {

inline void put8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }

inline void putLE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  out.insert(out.end(), b, b + bytes);
}
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) { putLE(out, v, 2); }
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) { putLE(out, v, 4); }
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) { putLE(out, v, 8); }
// Writes v little-endian over the four bytes at `at`.
inline void store32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putI64(std::vector<std::uint8_t>& out, std::int64_t v) { put64(out, static_cast<std::uint64_t>(v)); }

inline void putF32(std::vector<std::uint8_t>& out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put32(out, bits);
}
inline void putF64(std::vector<std::uint8_t>& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  put64(out, bits);
}

}  // namespace match
