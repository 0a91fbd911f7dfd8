// HTTP for end-to-end tests of the admin panel: curl run as a process (a
// real client, as operators use), and raw requests on a plain socket for
// what curl cannot send (a request in pieces, a half-close, a flood of
// connections). Every wait is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testclient {

struct HttpReply {
  int status = 0;                              // 0 when no response was read
  std::string reason;                          // the status line's phrase
  std::map<std::string, std::string> headers;  // lower-case name -> value
  std::string body;
  std::string raw;  // everything received

  // The header's value; empty when absent.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Reads one response from its bytes (status 0 when there is no status line).
// A chunked body is put back together (left as received when its chunks are
// not whole), unless decodeChunks is false (curl's output, already whole).
HttpReply parseHttpReply(const std::string& bytes);
HttpReply parseHttpReply(const std::string& bytes, bool decodeChunks);

// Runs curl -sS -i --max-time 10 with the arguments and reads its output as
// one response.
HttpReply curl(const std::vector<std::string>& args);

// One TCP connection to 127.0.0.1:port driven by hand, from sourceIp (a
// loopback address) when it is given.
class RawHttp {
 public:
  explicit RawHttp(uint16_t port, const std::string& sourceIp = "");
  ~RawHttp();
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  bool connected() const { return socket_ >= 0; }
  bool send(const std::string& bytes);
  // Shuts the sending side: the server reads the end of the request.
  void halfClose();
  // Everything received until the server closes (true) or timeoutMs passed
  // (false); the bytes are in received().
  bool readUntilClosed(int timeoutMs);
  // True when nothing arrives and the connection stays open for quietMs.
  bool quietFor(int quietMs);
  const std::string& received() const { return received_; }
  // The connection ended with a reset (the server closed it with bytes of
  // the client's unread), not with the server's end of file.
  bool reset() const { return reset_; }
  HttpReply reply() const { return parseHttpReply(received_); }

 private:
  int socket_ = -1;
  bool closed_ = false;
  bool reset_ = false;
  std::string received_;
};

// A request text: the request line, "Host: localhost", the extra header
// lines (each ending in CRLF), Content-Length when there is a body, a blank
// line and the body.
std::string httpRequest(const std::string& method, const std::string& target, const std::string& headers = "",
                        const std::string& body = "");

}  // namespace testclient
