// End to end with a real browser: headless chromium loads a page from a
// small HTTP responder on loopback, opens the channels "tcp" (ordered,
// reliable) and "udp" (unordered, no retransmissions), posts its offer, gets
// our answer, and has its messages echoed on both channels; it reports by
// requesting /result. Skipped when chromium is not installed; every wait is
// bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "rtc/rtc.h"
#include "tests/client/browser.h"

namespace {

using namespace std::chrono_literals;

// The page: echoes are checked by content; a 100,000-byte message checks
// that SCTP fragments and puts long messages back together both ways.
const char* const kPage = R"HTML(<!doctype html><html><body><script>
const report = (t) => fetch("/result?" + encodeURIComponent(t));
const timer = setTimeout(() => report("timeout " + JSON.stringify(seen)), 40000);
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
  // Guards every field below; each handler locks it before writing and calls notify_all on
  // changed, which wakes the test thread waiting on a predicate.
  std::mutex mutex;
  std::condition_variable changed;
  // Filled from the page's /result request and empty until the page reports, which is what the
  // first wait in the test body polls for.
  std::string result;
  // Set only on GatheringState::Complete; the /offer handler waits for it before returning the
  // answer.
  bool gathered = false;
  std::set<std::string> labels;
  // Reliability of the channel labelled "udp" and of any other label, recorded as each channel is
  // announced.
  std::optional<rtc::Reliability> udpReliability, tcpReliability;
  bool tcpClosed = false;
  // Only Closed or Failed are stored, so an empty value means the connection had not ended when
  // the waits gave up.
  std::optional<rtc::PeerConnection::State> finalState;
  // Read through a weak pointer when a channel arrives, so it holds the address the peer had
  // selected by that moment.
  std::optional<std::string> remoteAddress;
};

TEST(BrowserTest, ChromiumEchoesOverReliableAndUnreliableChannels) {
  // Skipping rather than failing keeps the suite usable on hosts without the browser.
  if (!testclient::Chromium::installed()) GTEST_SKIP() << "chromium is not installed";

  // Setting BRIM_RTC_LOG to any value, even an empty one, turns on verbose logging; every line
  // goes to stderr with an "rtc: " prefix.
  rtc::InitLogger(getenv("BRIM_RTC_LOG") ? rtc::LogLevel::Verbose : rtc::LogLevel::Warning,
                  [](rtc::LogLevel, std::string text) { fprintf(stderr, "rtc: %s\n", text.c_str()); });
  Observed seen;
  // Written by the /offer handler under seen.mutex and read the same way at teardown.
  std::shared_ptr<rtc::PeerConnection> pc;
  // Holds strong references to every announced channel, while the echo handlers capture only weak
  // ones, so a channel's own callback never keeps that channel alive.
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;

  // Serves the page, its result report and its offer; status is written only for errors, so the
  // responder's default status applies otherwise.
  auto handler = [&](const std::string& method, const std::string& target, const std::string& body,
                     int* status) -> std::string {
    if (target == "/page.html") return kPage;
    // rfind at position 0 is a prefix test; substr(8) drops the eight characters of "/result?"
    // before the page's text is percent-decoded.
    if (target.rfind("/result?", 0) == 0) {
      std::lock_guard lock(seen.mutex);
      seen.result = testclient::percentDecode(target.substr(8));
      seen.changed.notify_all();
      return "";
    }
    if (method == "POST" && target == "/offer") {
      rtc::Configuration config;
      config.bindAddress = "127.0.0.1";
      config.enableIceUdpMux = true;
      config.portRangeBegin = config.portRangeEnd = 0;
      // A fresh peer for each posted offer; the handler returns only once that peer's answer is
      // complete.
      auto peer = std::make_shared<rtc::PeerConnection>(config);
      {
        std::lock_guard lock(seen.mutex);
        pc = peer;
      }
      // These handlers capture seen by reference, which is why the teardown resets every callback
      // before the test returns.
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
      // The weak pointer keeps the peer from owning a callback that owns the peer.
      peer->onDataChannel([&, weak = std::weak_ptr<rtc::PeerConnection>(peer)](std::shared_ptr<rtc::DataChannel> dc) {
        std::weak_ptr<rtc::DataChannel> channel = dc;
        {
          std::lock_guard lock(seen.mutex);
          seen.labels.insert(dc->label());
          (dc->label() == "udp" ? seen.udpReliability : seen.tcpReliability) = dc->reliability();
          if (auto p = weak.lock()) seen.remoteAddress = p->remoteAddress();
          channels.push_back(dc);
        }
        // Binary payloads are echoed unchanged and text gets an "echo:" prefix, which is exactly
        // what the page checks, including its 100,000-byte message.
        dc->onMessage(
            [channel](rtc::binary data) {
              if (auto c = channel.lock()) c->send(data);
            },
            [channel](std::string text) {
              if (auto c = channel.lock()) c->send("echo:" + text);
            });
        // Only "tcp" gets a close handler because the page closes that channel itself before
        // closing the connection.
        if (dc->label() == "tcp") {
          dc->onClosed([&] {
            std::lock_guard lock(seen.mutex);
            seen.tcpClosed = true;
            seen.changed.notify_all();
          });
        }
      });
      // A refused offer throws; its message becomes a 400 body, and the page then reports "offer
      // refused 400".
      try {
        peer->setRemoteDescription(rtc::Description(body, rtc::Description::Type::Offer));
      } catch (const std::exception& e) {
        *status = 400;
        return e.what();
      }
      std::unique_lock lock(seen.mutex);
      // wait_for releases seen.mutex while waiting, which lets the gathering handler set gathered;
      // after 20 s without it the page receives a 500.
      if (!seen.changed.wait_for(lock, 20s, [&] { return seen.gathered; })) {
        *status = 500;
        return "no answer";
      }
      // Reached only after gathering completed, so the answer text already carries the candidates.
      return std::string(*peer->localDescription());
    }
    *status = 404;
    // Any other target, such as a favicon request, ends here with the 404 set just above.
    return "";
  };

  testclient::HttpResponder http(handler);
  // A zero port means the responder has no listening socket for the browser to reach.
  ASSERT_NE(http.port(), 0);
  testclient::Chromium browser;
  ASSERT_TRUE(browser.start("http://127.0.0.1:" + std::to_string(http.port()) + "/page.html",
                            testclient::Chromium::kWebRtcFlags));

  {
    std::unique_lock lock(seen.mutex);
    // The 90 s bound outlasts the page's own 40 s timer, so a stalled page still reports "timeout"
    // together with its seen flags.
    seen.changed.wait_for(lock, 90s, [&] { return !seen.result.empty(); });
    // The page closed "tcp" and then the connection before reporting.
    seen.changed.wait_for(lock, 10s, [&] { return seen.tcpClosed && seen.finalState.has_value(); });
  }
  // Stopped first so no further requests or packets arrive while the server peer is torn down.
  browser.stop();
  // Callables take seen.mutex: silence them before reading the results.
  std::shared_ptr<rtc::PeerConnection> server;
  {
    std::lock_guard lock(seen.mutex);
    server = pc;
  }
  if (server) {
    // Because callbacks are reset first, this close cannot set finalState or tcpClosed, so the
    // checks below see only what the browser's own close caused.
    server->resetCallbacks();
    server->close();
  }
  // Waits for the library's cleanup to finish before any result is read.
  rtc::Cleanup().wait();

  std::lock_guard lock(seen.mutex);
  // The tcp close handler references seen, so every channel's handlers are dropped, under the
  // lock, before seen leaves scope.
  for (auto& c : channels) c->resetCallbacks();
  // The chromium log is attached only when the page did not report "ok".
  if (seen.result != "ok")
    ADD_FAILURE() << "page reported \"" << seen.result << "\"; chromium said:\n" << browser.log();
  EXPECT_EQ(seen.labels, (std::set<std::string>{"tcp", "udp"}));
  ASSERT_TRUE(seen.udpReliability && seen.tcpReliability);
  EXPECT_TRUE(seen.udpReliability->unordered);
  // Mirrors the page's udp options: ordered false and maxRetransmits 0.
  EXPECT_EQ(seen.udpReliability->maxRetransmits, std::optional<uint32_t>(0));
  EXPECT_FALSE(seen.tcpReliability->unordered);
  // The page gave "tcp" no options, so neither a retransmit limit nor a lifetime limit may appear.
  EXPECT_FALSE(seen.tcpReliability->maxRetransmits || seen.tcpReliability->maxPacketLifeTime);
  ASSERT_TRUE(seen.remoteAddress.has_value());
  // A prefix test, so only the loopback address is checked and the port may be anything.
  EXPECT_EQ(seen.remoteAddress->rfind("127.0.0.1:", 0), 0u) << *seen.remoteAddress;
  EXPECT_TRUE(seen.tcpClosed) << "the browser's close of \"tcp\" did not reach us";
  // Closed rather than Failed shows that the browser's pc.close() arrived as an orderly shutdown.
  EXPECT_EQ(seen.finalState, std::optional(rtc::PeerConnection::State::Closed));
}

}  // namespace
