// HTTP helpers of the end-to-end tests (see http.h).
#include "tests/client/http.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/client/socket_io.h"
#include "tests/client/stream_client.h"

extern char** environ;

namespace testclient {

namespace {

// ASCII-only lower-casing of a copy; header names are stored through it and the transfer-encoding
// value is compared through it, so "Chunked" matches "chunked".
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Strips spaces, tabs, CR and LF from both ends; a text made only of these gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

namespace {

// The body of a chunked response as sent; false when the chunks are not
// whole (the body then stays as received).
bool dechunk(const std::string& raw, std::string& out) {
  out.clear();
  size_t at = 0;
  for (;;) {
    const size_t lineEnd = raw.find("\r\n", at);
    if (lineEnd == std::string::npos) return false;
    size_t size = 0;
    try {
      // Each chunk line starts with a hex size; stoul stops at the first non-hex character, so
      // "1a;ext" reads as 26, while a line with no hex digits throws and fails the whole decode.
      size = std::stoul(raw.substr(at, lineEnd - at), nullptr, 16);
    } catch (...) {
      return false;
    }
    at = lineEnd + 2;
    // The zero chunk must be followed at once by the closing CRLF, so a body with trailer headers
    // is left undecoded.
    if (size == 0) return raw.compare(at, 2, "\r\n") == 0;
    // Requires the chunk and its two ending bytes, without checking that those bytes are CRLF.
    // Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello", moves to 10, reads size 0 and returns
    // true.
    if (raw.size() < at + size + 2) return false;
    out.append(raw, at, size);
    at += size + 2;
  }
}

}  // namespace

HttpReply parseHttpReply(const std::string& bytes) { return parseHttpReply(bytes, true); }

HttpReply parseHttpReply(const std::string& bytes, bool decodeChunks) {
  HttpReply reply;
  reply.raw = bytes;
  const size_t end = bytes.find("\r\n\r\n");
  // Only an HTTP/1.1 status line with a complete header block is parsed; anything else keeps
  // status 0 with just raw set.
  if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  const size_t lineEnd = bytes.find("\r\n");
  reply.status = std::atoi(bytes.substr(9, 3).c_str());
  // The phrase starts after "HTTP/1.1 200 " (13 bytes); a status line of 13 bytes or fewer gives
  // an empty reason.
  reply.reason = bytes.substr(13, lineEnd > 13 ? lineEnd - 13 : 0);
  size_t at = lineEnd + 2;
  while (at < end) {
    const size_t next = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, next - at);
    const size_t colon = line.find(':');
    // Lines without a colon are skipped, and a repeated header keeps its last value.
    if (colon != std::string::npos) reply.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    at = next + 2;
  }
  // Everything after the blank line, including bytes of any later response on the same connection.
  reply.body = bytes.substr(end + 4);
  std::string decoded;
  if (decodeChunks && lower(reply.header("transfer-encoding")) == "chunked" && dechunk(reply.body, decoded))
    reply.body = std::move(decoded);
  return reply;
}

HttpReply curl(const std::vector<std::string>& args) {
  // -i puts the status line and headers in the output so it parses as a response; --max-time
  // bounds how long the read below waits.
  std::vector<std::string> all{"curl", "-sS", "-i", "--max-time", "10"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into all, which is not changed again before execvp.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return {};
  }
  // The child's stdout becomes the pipe; stderr is inherited, where -sS prints curl's errors. 127
  // is the exit when curl cannot be run.
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent has closed its write end, so read sees end of file once curl exits.
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipeFds[0]);
  // Reaps the child so no zombie remains; its exit status is not used.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return parseHttpReply(out, false);  // curl has taken the chunks apart
}

RawHttp::RawHttp(uint16_t port, const std::string& sourceIp) : socket_(connectTcp("127.0.0.1", port, 3000, sourceIp)) {}

RawHttp::~RawHttp() {
  if (socket_ >= 0) ::close(socket_);
}

bool RawHttp::send(const std::string& bytes) { return sendAll(socket_, Bytes(bytes.begin(), bytes.end()), 5000); }

void RawHttp::halfClose() {
  if (socket_ >= 0) ::shutdown(socket_, SHUT_WR);
}

bool RawHttp::readUntilClosed(int timeoutMs) {
  if (socket_ < 0) return false;
  // The bytes received so far stay in received_ even when this returns false.
  const int64_t deadline = steadyMs() + timeoutMs;
  uint8_t buffer[8192];
  while (!closed_) {
    // Cleared first so that only what this receive leaves in errno decides reset_ when the end
    // comes.
    errno = 0;
    const ssize_t n = receiveSome(socket_, buffer, sizeof buffer, deadline);
    if (n < 0) return false;
    if (n == 0) {
      closed_ = true;
      reset_ = errno == ECONNRESET || errno == EPIPE;
    }
    received_.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return true;
}

bool RawHttp::quietFor(int quietMs) {
  if (socket_ < 0 || closed_) return false;
  uint8_t buffer[8192];
  const ssize_t n = receiveSome(socket_, buffer, sizeof buffer, steadyMs() + quietMs);
  if (n > 0) received_.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  if (n == 0) closed_ = true;
  // True only when the receive returned negative, i.e. nothing came by the deadline; any bytes or
  // an end of file make it false, and the bytes are kept.
  return n < 0;
}

std::string httpRequest(const std::string& method, const std::string& target, const std::string& headers,
                        const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
  // No Content-Length without a body. Example: ("POST", "/x", "", "ab") gives "POST /x
  // HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nab".
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace testclient
