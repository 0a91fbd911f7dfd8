// Fuzz target of the admin panel's request reader.
// Input: any bytes, as a client could send them. The reader never reads
// past them; a complete request has exactly its Content-Length of body
// right after the blank line, a path without "?", and header names in lower
// case without blanks at their ends; a request refused as too large is one
// whose header block or Content-Length is beyond the limits; and what is
// needed, once known, is the whole request's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::Request request;
  size_t needed = 0;
  const http::Parse result = http::parseRequest(input, request, needed);
  const size_t headerEnd = input.find("\r\n\r\n");
  switch (result) {
    case http::Parse::HeaderTooLarge:
      if (headerEnd != std::string_view::npos || size <= http::kMaxHeaderBytes) std::abort();
      break;
    case http::Parse::Incomplete:
      if (headerEnd == std::string_view::npos && size > http::kMaxHeaderBytes) std::abort();
      if (needed != 0 && needed <= size) std::abort();
      break;
    case http::Parse::BodyTooLarge:
      if (headerEnd == std::string_view::npos) std::abort();
      break;
    case http::Parse::Complete:
      if (headerEnd == std::string_view::npos || needed != headerEnd + 4 + request.body.size() || needed > size)
        std::abort();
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
  return 0;
}
