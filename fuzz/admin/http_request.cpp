// Fuzz target of the admin panel's request reader.
// Input: any bytes, as a client could send them. The reader never reads
// past them; a complete request has exactly its Content-Length of body
// right after the blank line, a path without "?", and header names in lower
// case without blanks at their ends; a head is refused as too large exactly
// when its blank line begins past kMaxHeaderBytes (or cannot begin by then)
// or more than kMaxHeaderLines lines come before it; a body is refused as
// too large only once its head is whole; and what is needed, once known,
// is the whole request's size. The same bytes searched in pieces give the
// same result as searched whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/http_server.h"

namespace {

size_t lineEnds(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::Request request;
  size_t needed = 0;
  const http::Parse result = http::parseRequest(input, request, needed);
  const size_t headerEnd = input.find("\r\n\r\n");
  const bool blankInTime = headerEnd != std::string_view::npos && headerEnd <= http::kMaxHeaderBytes;
  // Line ends before the blank line's last one, or in what may still be the head.
  const size_t lines =
      blankInTime ? lineEnds(input.substr(0, headerEnd + 2)) : lineEnds(input.substr(0, http::kMaxHeaderBytes + 4));
  const bool tooManyLines = lines > http::kMaxHeaderLines;
  switch (result) {
    case http::Parse::HeaderTooLarge:
      if (blankInTime && !tooManyLines) std::abort();
      if (!blankInTime && !tooManyLines && size <= http::kMaxHeaderBytes) std::abort();
      break;
    case http::Parse::Incomplete:
      if (tooManyLines) std::abort();
      if (!blankInTime && size > http::kMaxHeaderBytes + 3) std::abort();
      if (blankInTime && (needed == 0 || needed <= size)) std::abort();
      break;
    case http::Parse::BodyTooLarge:
      if (!blankInTime || tooManyLines) std::abort();
      break;
    case http::Parse::Complete:
      if (!blankInTime || tooManyLines || needed != headerEnd + 4 + request.body.size() || needed > size) std::abort();
      if (request.body.size() > http::kMaxBodyBytes) std::abort();
      if (input.substr(headerEnd + 4, request.body.size()) != request.body) std::abort();
      if (request.path.find('?') != std::string::npos) std::abort();
      for (const auto& [name, value] : request.headers) {
        if (http::trim(name) != name || http::trim(value) != value) std::abort();
        for (const char c : name)
          if (c >= 'A' && c <= 'Z') std::abort();
      }
      break;
  }
  // Searched in pieces (the first byte's value picks their size).
  if (size > 0) {
    const size_t piece = 1 + data[0] % 64;
    http::HeadScan scan;
    http::Parse pieces = http::Parse::Incomplete;
    for (size_t at = 0; at < size && pieces == http::Parse::Incomplete;) {
      at = std::min(size, at + piece);
      pieces = http::scanHead(input.substr(0, at), scan);
    }
    http::HeadScan once;
    if (pieces != http::scanHead(input, once)) std::abort();
    if (pieces == http::Parse::Complete && scan.end != once.end) std::abort();
  }
  return 0;
}
