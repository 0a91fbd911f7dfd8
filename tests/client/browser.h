// Browser tests with Debian's chromium: a small HTTP responder on loopback
// that serves the test page and takes the page's report, and the browser
// itself, headless, with a fresh profile, in a process group of its own so
// that every process it starts is ended with it.
//
// The page reports by requesting "/result?<text>"; ResultBox keeps that text
// and lets the test wait for it. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testclient {

// Answers each HTTP request on 127.0.0.1 (one thread per connection) with
// what the handler returns; the handler may set another status. Content
// type text/html for targets with ".html", else text/plain.
class HttpResponder {
 public:
  using Handler = std::function<std::string(const std::string& method, const std::string& target,
                                            const std::string& body, int* status)>;
  explicit HttpResponder(Handler handler);
  ~HttpResponder();
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;
  // 0 when the listening socket could not be opened.
  uint16_t port() const { return port_; }

 private:
  void acceptLoop();
  void serve(int client);

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex workersMutex_;
  std::vector<std::thread> workers_;
};

// "%41" -> "A"; "+" stays as it is (the page uses encodeURIComponent).
std::string percentDecode(const std::string& text);

// The text a page reported through "/result?<text>".
class ResultBox {
 public:
  // True when the target was a report (then it is kept).
  bool take(const std::string& target);
  // The report, or empty when none came within the time.
  std::string wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string result_;
};

// Debian's chromium, headless, on one URL.
class Chromium {
 public:
  static constexpr const char* kPath = "/usr/bin/chromium";
  static bool installed();
  // Extra flags for pages that use WebRTC on loopback: loopback candidates
  // allowed, and real addresses instead of mDNS names.
  inline static const std::vector<std::string> kWebRtcFlags = {"--allow-loopback-in-peer-connection",
                                                               "--disable-features=WebRtcHideLocalIpsWithMdns"};

  // The flag that opens the remote debugging protocol on a free port (see
  // devtools.h).
  static constexpr const char* kDevToolsFlag = "--remote-debugging-port=0";

  Chromium() = default;
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Starts it with the usual quiet flags, a fresh --user-data-dir and the
  // extra flags; its output goes to log(). False when it could not start.
  bool start(const std::string& url, const std::vector<std::string>& extraFlags = {});
  // Ends the browser and every process of its group. The profile, with the
  // browser's log, goes with the object.
  void stop();
  // Started with kDevToolsFlag: the port and path of the browser's DevTools
  // socket, which it names in its profile once it listens. False when it
  // did not within the time.
  bool devTools(uint16_t& port, std::string& path, int timeoutMs = 60000) const;
  // What the browser wrote (cut to maxBytes).
  std::string log(size_t maxBytes = 4000) const;

 private:
  void removeProfile();

  pid_t pid_ = -1;
  std::string profile_;
  std::string logPath_;
};

}  // namespace testclient
