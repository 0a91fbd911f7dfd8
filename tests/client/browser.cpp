// The HTTP responder, the report box and the chromium process of browser
// tests.
#include "tests/client/browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/foundation/temp_dir.h"

namespace testclient {

HttpResponder::HttpResponder(Handler handler) : handler_(std::move(handler)) {
  // Binds loopback with port 0 so the kernel picks a free port, then reads it back with
  // getsockname; if any step fails the constructor returns without starting the accept thread.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { acceptLoop(); });
}

HttpResponder::~HttpResponder() {
  // Setting stop_ first lets the accept loop leave within its 100 ms poll and each serve loop
  // leave before its next recv; the accept thread is joined before the workers so no new worker is
  // added while they are joined.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(workersMutex_);
  for (auto& t : workers_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

void HttpResponder::acceptLoop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms poll timeout is what lets the loop notice stop_ without a connection arriving.
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(workersMutex_);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

// One request per connection: reads until the headers and a Content-Length body are in, e.g.
// headers ending at 100 with Content-Length 10 stop at 114 bytes; each recv waits at most 5
// seconds.
void HttpResponder::serve(int client) {
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request;
  char buffer[65536];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  while (!stop_) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = request.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      auto at = request.find("Content-Length: ");
      // Only these two spellings of the header are recognised; without one the body length is
      // taken as 0.
      if (at == std::string::npos) at = request.find("content-length: ");
      if (at != std::string::npos && at < headerEnd) contentLength = std::stoul(request.substr(at + 16));
    }
    if (request.size() >= headerEnd + 4 + contentLength) break;
  }
  // A request whose headers never completed gets no response; the socket is just closed.
  if (headerEnd != std::string::npos) {
    const std::string line = request.substr(0, request.find("\r\n"));
    const std::string method = line.substr(0, line.find(' '));
    // From "GET /a.html HTTP/1.1" the method is GET and the target /a.html; the handler may change
    // the status from 200.
    std::string target = line.size() > method.size() ? line.substr(method.size() + 1) : std::string();
    target = target.substr(0, target.find(' '));
    int status = 200;
    const std::string body = handler_(method, target, request.substr(headerEnd + 4), &status);
    const std::string response =
        "HTTP/1.1 " + std::to_string(status) +
        " X\r\nContent-Type: " + (target.find(".html") != std::string::npos ? "text/html" : "text/plain") +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
  }
  ::close(client);
}

// Turns each %XY with two hex digits into that byte, e.g. "%41" into "A"; any other percent sign
// is copied as it stands, and "+" is not turned into a space.
std::string percentDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ResultBox::take(const std::string& target) {
  static const std::string kPrefix = "/result?";
  // Only targets starting with /result? are taken; the decoded query replaces any earlier result
  // and wakes the waiters.
  if (target.rfind(kPrefix, 0) != 0) return false;
  std::lock_guard lock(mutex_);
  result_ = percentDecode(target.substr(kPrefix.size()));
  changed_.notify_all();
  return true;
}

std::string ResultBox::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns as soon as a result is present, at once if one came earlier, since nothing clears it;
  // on timeout the empty string comes back.
  changed_.wait_for(lock, timeout, [&] { return !result_.empty(); });
  return result_;
}

bool Chromium::installed() { return ::access(kPath, X_OK) == 0; }

Chromium::~Chromium() {
  stop();
  removeProfile();
}

bool Chromium::start(const std::string& url, const std::vector<std::string>& extraFlags) {
  // A browser and profile left from an earlier start are ended first, so each start has a fresh
  // profile folder.
  stop();
  removeProfile();
  profile_ = makeTestFolder("brim-chromium-");
  if (profile_.empty()) return false;
  logPath_ = profile_ + "/chromium.log";
  std::vector<std::string> args = {kPath,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   // On a busy machine a page must not be
                                   // treated as hidden and slowed down.
                                   "--disable-background-timer-throttling",
                                   "--disable-backgrounding-occluded-windows",
                                   "--disable-renderer-backgrounding",
                                   "--disable-hang-monitor",
                                   "--user-data-dir=" + profile_};
  args.insert(args.end(), extraFlags.begin(), extraFlags.end());
  args.push_back(url);
  // argv and envp are built before the fork, so the child only has to open the log, redirect and
  // exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its temporary files go into the profile too, so none outlive the test.
  const std::string tmp = profile_ + "/tmp";
  std::filesystem::create_directory(tmp);
  std::vector<std::string> env;
  // The inherited environment is copied with any TMPDIR dropped and replaced by the profile's own
  // tmp folder.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + tmp);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group, so that stop() ends every chromium process
    // The child's stdout and stderr go to chromium.log in the profile, read back by log(); if exec
    // fails the child exits with 127.
    int out = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(kPath, argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, in case the child has not run yet
  return true;
}

void Chromium::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Chromium::removeProfile() {
  if (profile_.empty()) return;
  // Helpers of the browser may still be going away; the profile goes when it can.
  std::error_code ignored;
  // Up to 20 tries 100 ms apart, about two seconds, after which the folder may be left behind.
  for (int i = 0; i < 20 && std::filesystem::exists(profile_, ignored); ++i) {
    std::filesystem::remove_all(profile_, ignored);
    if (std::filesystem::exists(profile_, ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  profile_.clear();
}

bool Chromium::devTools(uint16_t& port, std::string& path, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The file's first value is the port and the second the browser's path; it is polled every 50 ms
  // until both read well or the deadline passes, with at least one try even for a zero timeout.
  do {
    std::ifstream in(profile_ + "/DevToolsActivePort");
    int number = 0;
    if (in >> number >> path && number > 0 && number < 65536 && !path.empty()) {
      port = static_cast<uint16_t>(number);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string Chromium::log(size_t maxBytes) const {
  std::ifstream in(logPath_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At most maxBytes from the start of the log; an unreadable log gives an empty string.
  return text.substr(0, maxBytes);
}

}  // namespace testclient
