// admin_crowd: does the operator get into the admin panel past a crowd of
// slow clients from many addresses? The tool starts brimwhirl-server with the
// panel on every address and a password, lets N loopback addresses
// (127.0.1.1 and on) each hold connections that send the start of a request
// and never finish it, reopened as soon as the server closes them, and asks
// GET /api/status once a second from another address (127.0.0.2), sending
// the request a while after connecting as a remote operator does. It prints
// how many of the operator's requests were answered within the time-out,
// the slowest answer, the crowd's opens a second and the share of a core the
// server's process used meanwhile.
//
//   admin_crowd --server <brimwhirl-server> [--addresses 400] [--per-address 1]
//               [--asks 20] [--send-after-ms 100] [--timeout-ms 5000] [--silent 1]
//               [--operator whole|together|pieces|post-body]
//
// --silent 1: the crowd's connections send nothing at all.
// --operator: how the operator asks (each counted by its requests answered):
//   whole      GET /api/status in one piece (the default);
//   together   GET /api/status, /api/users and /api/news on three connections
//              at once, as the panel's page and a browser do;
//   pieces     GET /api/status one byte at a time over 400 ms;
//   post-body  POST /api/properties with an empty change, its body 20 ms
//              after its head.
//
// Everything is bounded: the addresses (at most 4,000), the asks (at most
// 600), every wait. Exit status 0 when at least 95 % were answered, 1
// otherwise, 2 for a bad command line or a server that did not start.
#include "server/websocket_codec.h"
#include "tests/client/http.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/client/trickle_crowd.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxAddresses = 4000;
constexpr int kMaxAsks = 600;
constexpr int kMaxPerAddress = 16;
constexpr int64_t kAskEveryMs = 1000;
constexpr const char* kPassword = "crowd-Pw0rd";

struct Options {
  std::string server;
  int addresses = 400;
  int perAddress = 1;
  int asks = 20;
  int sendAfterMs = 100;
  int timeoutMs = 5000;
  bool silent = false;          // the crowd sends nothing at all
  std::string shape = "whole";  // how the operator asks (see the top of this file)
};

// The operator's requests per ask.
int requestsPerAsk(const Options& o) { return o.shape == "together" ? 3 : 1; }

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--server")
      o.server = v;
    else if (a == "--addresses")
      o.addresses = std::atoi(v.c_str());
    else if (a == "--per-address")
      o.perAddress = std::atoi(v.c_str());
    else if (a == "--asks")
      o.asks = std::atoi(v.c_str());
    else if (a == "--send-after-ms")
      o.sendAfterMs = std::atoi(v.c_str());
    else if (a == "--silent")
      o.silent = v == "1";
    else if (a == "--timeout-ms")
      o.timeoutMs = std::atoi(v.c_str());
    else if (a == "--operator")
      o.shape = v;
    else
      return false;
  }
  return !o.server.empty() && o.addresses >= 0 && o.addresses <= kMaxAddresses && o.perAddress >= 1 &&
         o.perAddress <= kMaxPerAddress && o.asks >= 1 && o.asks <= kMaxAsks && o.sendAfterMs >= 0 &&
         o.sendAfterMs <= 60000 && o.timeoutMs >= 1 && o.timeoutMs <= 60000 &&
         (o.shape == "whole" || o.shape == "together" || o.shape == "pieces" || o.shape == "post-body");
}

// Processor time of the process so far (user and system), in seconds; 0
// when /proc cannot be read.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: admin_crowd --server <brimwhirl-server> [--addresses 400] [--per-address 1] [--asks 20] "
        "[--send-after-ms 100] [--timeout-ms 5000] [--silent 1] [--operator whole|together|pieces|post-body]\n");
    return 2;
  }
  testclient::ServerOptions so;
  so.binary = o.server;
  so.adminPort = true;
  testclient::ServerProcess server(so);
  if (!server.writeFile("server.properties", std::string("webrtc-port=0\nmaster-server=\nadmin-password=") + kPassword +
                                                 "\nadmin-address=0.0.0.0\n") ||
      !server.start()) {
    std::fprintf(stderr, "admin_crowd: the server did not start: %s\n", server.error().c_str());
    return 2;
  }
  const uint16_t port = server.adminPort();
  const std::string credentials = std::string("operator:") + kPassword;
  const std::string authorization =
      "Authorization: Basic " + base64Encode(credentials.data(), credentials.size()) + "\r\n";
  const std::string request = testclient::httpRequest("GET", "/api/status", authorization);
  const std::string post =
      testclient::httpRequest("POST", "/api/properties", authorization, R"({"set":{},"remove":[]})");
  const size_t head = post.find("\r\n\r\n") + 4;
  // The operator's ask: its requests answered, the time of the slowest.
  auto ask = [&](int64_t& took) {
    if (o.shape == "together")
      return testclient::askAtOnce(port, "127.0.0.2",
                                   {request, testclient::httpRequest("GET", "/api/users", authorization),
                                    testclient::httpRequest("GET", "/api/news", authorization)},
                                   o.sendAfterMs, o.timeoutMs, &took);
    int status = 0;
    if (o.shape == "pieces") {
      const std::vector<std::string> bytes = testclient::bytesOf(request);
      status = testclient::askInPieces(port, "127.0.0.2", bytes, o.sendAfterMs,
                                       400 / static_cast<int>(bytes.size() - 1), o.timeoutMs, &took);
    } else if (o.shape == "post-body") {
      status = testclient::askInPieces(port, "127.0.0.2", {post.substr(0, head), post.substr(head)}, o.sendAfterMs, 20,
                                       o.timeoutMs, &took);
    } else {
      status = testclient::askAfter(port, "127.0.0.2", request, o.sendAfterMs, o.timeoutMs, &took);
    }
    return status == 200 ? 1 : 0;
  };

  testclient::TrickleCrowd::Options crowdOptions;
  crowdOptions.sources = testclient::loopbackAddresses(o.addresses);
  crowdOptions.perSource = o.perAddress;
  if (o.silent) crowdOptions.start.clear();
  crowdOptions.maxRunMs = static_cast<int64_t>(o.asks) * kAskEveryMs + o.timeoutMs + 10000;
  testclient::TrickleCrowd crowd(port, crowdOptions);
  // The crowd is up once every connection was opened and has had a second.
  while (!crowd.allOpened()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const int64_t started = testclient::steadyMs();
  const int64_t opensBefore = crowd.opens();
  const double cpuBefore = cpuSeconds(server.pid());
  int answered = 0;
  std::vector<int64_t> tookMs;
  for (int a = 0; a < o.asks; ++a) {
    const int64_t at = testclient::steadyMs();
    int64_t took = 0;
    const int got = ask(took);
    answered += got;
    if (got == requestsPerAsk(o)) tookMs.push_back(took);
    std::printf("ask %d: %d of %d answered after %lld ms\n", a + 1, got, requestsPerAsk(o),
                static_cast<long long>(took));
    std::fflush(stdout);
    const int64_t next = at + kAskEveryMs - testclient::steadyMs();
    if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(next));
  }
  const double seconds = static_cast<double>(testclient::steadyMs() - started) / 1000.0;
  const double cpuShare = (cpuSeconds(server.pid()) - cpuBefore) / seconds;
  std::sort(tookMs.begin(), tookMs.end());
  std::printf(
      "%saddresses %d x %d, operator %s, sent %d ms after the connect: %d of %d answered within %d ms; slowest %lld "
      "ms, median %lld ms; the crowd opened %.0f connections a second; the server used %.2f of a core\n",
      o.silent ? "silent " : "", o.addresses, o.perAddress, o.shape.c_str(), o.sendAfterMs, answered,
      o.asks * requestsPerAsk(o), o.timeoutMs, static_cast<long long>(tookMs.empty() ? 0 : tookMs.back()),
      static_cast<long long>(tookMs.empty() ? 0 : tookMs[tookMs.size() / 2]),
      static_cast<double>(crowd.opens() - opensBefore) / seconds, cpuShare);
  const bool ok = answered * 100 >= o.asks * requestsPerAsk(o) * 95;
  if (!server.running()) {
    std::fprintf(stderr, "admin_crowd: the server ended\n");
    return 1;
  }
  return ok ? 0 : 1;
}
