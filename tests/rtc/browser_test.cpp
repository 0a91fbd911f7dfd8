// End to end with a real browser: headless chromium loads a page from a
// small HTTP responder on loopback, opens the channels "tcp" (ordered,
// reliable) and "udp" (unordered, no retransmissions), posts its offer, gets
// our answer, and has its messages echoed on both channels; it reports by
// requesting /result. Skipped when chromium is not installed; every wait is
// bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "rtc/rtc.h"

namespace {

using namespace std::chrono_literals;

const char* const kChromium = "/usr/bin/chromium";

// The page: echoes are checked by content; a 100,000-byte message checks
// that SCTP fragments and puts long messages back together both ways.
const char* const kPage = R"HTML(<!doctype html><html><body><script>
const report = (t) => fetch("/result?" + encodeURIComponent(t));
const timer = setTimeout(() => report("timeout " + JSON.stringify(seen)), 20000);
const seen = { binary: false, text: false, big: false, udp: false };
function done() {
  if (!(seen.binary && seen.text && seen.big && seen.udp)) return;
  clearTimeout(timer);
  tcp.close();
  setTimeout(() => { pc.close(); report("ok"); }, 500);
}
const pc = new RTCPeerConnection();
const tcp = pc.createDataChannel("tcp");
const udp = pc.createDataChannel("udp", { ordered: false, maxRetransmits: 0 });
tcp.binaryType = "arraybuffer";
udp.binaryType = "arraybuffer";
const big = new Uint8Array(100000);
for (let i = 0; i < big.length; ++i) big[i] = (i * 7) & 255;
tcp.onopen = () => { tcp.send(new Uint8Array([1, 2, 3, 4])); tcp.send("hello"); tcp.send(big); };
tcp.onmessage = (e) => {
  if (typeof e.data === "string") { seen.text = e.data === "echo:hello"; }
  else {
    const a = new Uint8Array(e.data);
    if (a.length === 4) seen.binary = a[0] === 1 && a[3] === 4;
    if (a.length === big.length) seen.big = a.every((v, i) => v === big[i]);
  }
  done();
};
let pings = 0;
udp.onopen = () => {
  const ping = () => { if (!seen.udp && pings++ < 50) { udp.send(new Uint8Array([9, 8, 7])); setTimeout(ping, 100); } };
  ping();
};
udp.onmessage = (e) => { const a = new Uint8Array(e.data); seen.udp = a.length === 3 && a[0] === 9; done(); };
pc.onconnectionstatechange = () => { if (pc.connectionState === "failed") report("failed"); };
(async () => {
  await pc.setLocalDescription(await pc.createOffer());
  const r = await fetch("/offer", { method: "POST", body: pc.localDescription.sdp });
  if (!r.ok) { report("offer refused " + r.status); return; }
  await pc.setRemoteDescription({ type: "answer", sdp: await r.text() });
})().catch((e) => report("error " + e));
</script></body></html>)HTML";

// What the server side saw, written on the layer's thread.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::string result;
  bool gathered = false;
  std::set<std::string> labels;
  std::optional<rtc::Reliability> udpReliability, tcpReliability;
  bool tcpClosed = false;
  std::optional<rtc::PeerConnection::State> finalState;
  std::optional<std::string> remoteAddress;
};

class HttpResponder {
 public:
  using Handler = std::function<std::string(const std::string& method, const std::string& target, const std::string& body,
                                            int* status)>;
  explicit HttpResponder(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~HttpResponder() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      workers_.emplace_back([this, client] { serve(client); });
    }
  }
  void serve(int client) {
    timeval tv{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    while (!stop_) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
      if (headerEnd == std::string::npos) {
        headerEnd = request.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        auto at = request.find("Content-Length: ");
        if (at == std::string::npos) at = request.find("content-length: ");
        if (at != std::string::npos && at < headerEnd) contentLength = std::stoul(request.substr(at + 16));
      }
      if (request.size() >= headerEnd + 4 + contentLength) break;
    }
    if (headerEnd != std::string::npos) {
      std::string line = request.substr(0, request.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      std::string target = line.substr(method.size() + 1);
      target = target.substr(0, target.find(' '));
      int status = 200;
      std::string body = handler_(method, target, request.substr(headerEnd + 4), &status);
      std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " +
                             (target.find(".html") != std::string::npos ? "text/html" : "text/plain") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      send(client, response.data(), response.size(), MSG_NOSIGNAL);
    }
    close(client);
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST(BrowserTest, ChromiumEchoesOverReliableAndUnreliableChannels) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";

  rtc::InitLogger(getenv("BRIM_RTC_LOG") ? rtc::LogLevel::Verbose : rtc::LogLevel::Warning,
                  [](rtc::LogLevel, std::string text) { fprintf(stderr, "rtc: %s\n", text.c_str()); });
  Observed seen;
  std::shared_ptr<rtc::PeerConnection> pc;
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;

  auto handler = [&](const std::string& method, const std::string& target, const std::string& body,
                     int* status) -> std::string {
    if (target == "/page.html") return kPage;
    if (target.rfind("/result?", 0) == 0) {
      std::lock_guard lock(seen.mutex);
      seen.result = percentDecode(target.substr(8));
      seen.changed.notify_all();
      return "";
    }
    if (method == "POST" && target == "/offer") {
      rtc::Configuration config;
      config.bindAddress = "127.0.0.1";
      config.enableIceUdpMux = true;
      config.portRangeBegin = config.portRangeEnd = 0;
      auto peer = std::make_shared<rtc::PeerConnection>(config);
      {
        std::lock_guard lock(seen.mutex);
        pc = peer;
      }
      peer->onGatheringStateChange([&](rtc::PeerConnection::GatheringState s) {
        if (s != rtc::PeerConnection::GatheringState::Complete) return;
        std::lock_guard lock(seen.mutex);
        seen.gathered = true;
        seen.changed.notify_all();
      });
      peer->onStateChange([&](rtc::PeerConnection::State s) {
        if (s != rtc::PeerConnection::State::Closed && s != rtc::PeerConnection::State::Failed) return;
        std::lock_guard lock(seen.mutex);
        seen.finalState = s;
        seen.changed.notify_all();
      });
      peer->onDataChannel([&, weak = std::weak_ptr<rtc::PeerConnection>(peer)](std::shared_ptr<rtc::DataChannel> dc) {
        std::weak_ptr<rtc::DataChannel> channel = dc;
        {
          std::lock_guard lock(seen.mutex);
          seen.labels.insert(dc->label());
          (dc->label() == "udp" ? seen.udpReliability : seen.tcpReliability) = dc->reliability();
          if (auto p = weak.lock()) seen.remoteAddress = p->remoteAddress();
          channels.push_back(dc);
        }
        dc->onMessage(
            [channel](rtc::binary data) {
              if (auto c = channel.lock()) c->send(data);
            },
            [channel](std::string text) {
              if (auto c = channel.lock()) c->send("echo:" + text);
            });
        if (dc->label() == "tcp") {
          dc->onClosed([&] {
            std::lock_guard lock(seen.mutex);
            seen.tcpClosed = true;
            seen.changed.notify_all();
          });
        }
      });
      try {
        peer->setRemoteDescription(rtc::Description(body, rtc::Description::Type::Offer));
      } catch (const std::exception& e) {
        *status = 400;
        return e.what();
      }
      std::unique_lock lock(seen.mutex);
      if (!seen.changed.wait_for(lock, 5s, [&] { return seen.gathered; })) {
        *status = 500;
        return "no answer";
      }
      return std::string(*peer->localDescription());
    }
    *status = 404;
    return "";
  };

  HttpResponder http(handler);
  std::string profile = std::filesystem::temp_directory_path() / ("brim-rtc-chromium-XXXXXX");
  ASSERT_NE(mkdtemp(profile.data()), nullptr);
  std::string logPath = profile + "/chromium.log";
  std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/page.html";

  pid_t browser = fork();
  ASSERT_GE(browser, 0);
  if (browser == 0) {
    setpgid(0, 0);  // its own group, so the test can end every chromium process
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::string dataDir = "--user-data-dir=" + profile;
    execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--no-first-run", "--allow-loopback-in-peer-connection",
          "--disable-features=WebRtcHideLocalIpsWithMdns", dataDir.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(browser, browser);  // also here, in case the child has not run yet

  {
    std::unique_lock lock(seen.mutex);
    seen.changed.wait_for(lock, 45s, [&] { return !seen.result.empty(); });
    // The page closed "tcp" and then the connection before reporting.
    seen.changed.wait_for(lock, 10s, [&] { return seen.tcpClosed && seen.finalState.has_value(); });
  }
  kill(-browser, SIGKILL);
  waitpid(browser, nullptr, 0);
  // Callables take seen.mutex: silence them before reading the results.
  std::shared_ptr<rtc::PeerConnection> server;
  {
    std::lock_guard lock(seen.mutex);
    server = pc;
  }
  if (server) {
    server->resetCallbacks();
    server->close();
  }
  rtc::Cleanup().wait();

  std::lock_guard lock(seen.mutex);
  for (auto& c : channels) c->resetCallbacks();
  if (seen.result != "ok") {
    std::ifstream log(logPath);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "page reported \"" << seen.result << "\"; chromium said:\n" << text.substr(0, 4000);
  }
  EXPECT_EQ(seen.labels, (std::set<std::string>{"tcp", "udp"}));
  ASSERT_TRUE(seen.udpReliability && seen.tcpReliability);
  EXPECT_TRUE(seen.udpReliability->unordered);
  EXPECT_EQ(seen.udpReliability->maxRetransmits, std::optional<uint32_t>(0));
  EXPECT_FALSE(seen.tcpReliability->unordered);
  EXPECT_FALSE(seen.tcpReliability->maxRetransmits || seen.tcpReliability->maxPacketLifeTime);
  ASSERT_TRUE(seen.remoteAddress.has_value());
  EXPECT_EQ(seen.remoteAddress->rfind("127.0.0.1:", 0), 0u) << *seen.remoteAddress;
  EXPECT_TRUE(seen.tcpClosed) << "the browser's close of \"tcp\" did not reach us";
  EXPECT_EQ(seen.finalState, std::optional(rtc::PeerConnection::State::Closed));
  // Chromium's helpers may still be going away; the profile goes when it can.
  std::error_code ignored;
  for (int i = 0; i < 20 && std::filesystem::exists(profile); ++i) {
    std::filesystem::remove_all(profile, ignored);
    if (std::filesystem::exists(profile)) std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
