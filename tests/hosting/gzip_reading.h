// Reading gzip files back in tests: with the system's own zcat, and with an
// in-process decoder that also reads a stream whose end is not written yet.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>

#include "foundation/files.h"

// Everything zcat prints for the file (its messages included).
inline std::string zcat(const std::string& path) {
  std::string out;
  FILE* pipe = ::popen(("zcat '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The text of a gzip stream as far as it can be decoded: a stream still
// being written (no end, no trailer) gives everything up to its last flush.
inline std::string gunzipPrefix(const std::string& path) {
  std::string compressed;
  if (!readFile(path, compressed)) return "unreadable";
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return "inflateInit2 failed";
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_SYNC_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}
