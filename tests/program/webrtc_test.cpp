// Web clients over WebRTC against the running program, with headless
// chromium as the client.
//
// WebRTC only: the test plays the master server on loopback. It relays the
// page's offer as an "rtcoffer" query from an address that the settings name
// as a master and hands the "rtcanswer" back to the page, which then gets the
// greeting over "tcp", has a datagram echoed over "udp", and either closes its
// connection or falls silent.
//
// WebSocket with WebRTC datagrams: the page sends its offer on channel 2 of
// its WebSocket and gets the answer there; its stream stays on the WebSocket
// and its datagrams move to "udp" until it closes the peer connection.
//
// Without chromium the tests fail: the setup script installs it. Every wait
// is bounded.
#include "foundation/json.h"
#include "tests/client/browser.h"
#include "tests/client/server_process.h"
#include "tests/client/udp_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace testclient;

namespace {

// The page: a WebRTC-only client. "mode" in the query: "close" closes the
// connection after the echo, "silent" sends nothing after the greeting.
// What both pages share: the report, the little-endian reader, a datagram
// (number, sequence, command, flags 0, length, payload), the test of an echo
// from the server, and a reader that cuts stream bytes into frames.
const char* const kPageStart = R"HTML(<!doctype html><html><body><script>
const report = (t) => fetch("/result?" + encodeURIComponent(t));
const le32 = (a, o) => (a[o] | (a[o + 1] << 8) | (a[o + 2] << 16) | (a[o + 3] << 24)) >>> 0;
function datagram(number, seq, command, payload) {
  const d = new Uint8Array(17 + payload.length);
  const v = new DataView(d.buffer);
  v.setUint32(0, number, true); v.setUint32(4, seq, true); v.setUint32(8, command, true);
  d[12] = 0; v.setUint32(13, payload.length, true); d.set(payload, 17);
  return d;
}
const isEcho = (a, number, text) => a.length >= 17 && le32(a, 0) === number && le32(a, 8) === 4 &&
  (a[12] & 1) && new TextDecoder().decode(a.slice(17)) === text;
function frameReader(onFrame) {
  let stream = new Uint8Array(0);
  return (chunk) => {
    const joined = new Uint8Array(stream.length + chunk.length);
    joined.set(stream); joined.set(chunk, stream.length); stream = joined;
    while (stream.length >= 9 && stream.length >= 9 + le32(stream, 5)) {
      const payload = stream.slice(9, 9 + le32(stream, 5));
      onFrame(le32(stream, 0) | 0, payload);
      stream = stream.slice(9 + payload.length);
    }
  };
}
)HTML";

const std::string kRelayPage = std::string(kPageStart) + R"HTML(
const mode = new URLSearchParams(location.search).get("mode");
const pc = new RTCPeerConnection();
const tcp = pc.createDataChannel("tcp");
const udp = pc.createDataChannel("udp", { ordered: false, maxRetransmits: 0 });
tcp.binaryType = "arraybuffer";
udp.binaryType = "arraybuffer";
let number = 0, seq = 0, echoed = false;
function ping() {
  if (echoed || seq >= 100) return;
  if (udp.readyState === "open") udp.send(datagram(number, ++seq, 4, new TextEncoder().encode("ping")));
  setTimeout(ping, 100);
}
const readStream = frameReader((command, payload) => {
  if (command !== 1 || number) return;
  number = le32(payload, 0);
  report("greeting " + number);
  if (mode !== "silent") ping();
});
tcp.onmessage = (e) => readStream(new Uint8Array(e.data));
udp.onmessage = (e) => {
  if (echoed || !isEcho(new Uint8Array(e.data), number, "ping")) return;
  echoed = true;
  report("echo");
  if (mode === "close") setTimeout(() => pc.close(), 200);
};
tcp.onclose = () => report("tcp closed");
pc.onconnectionstatechange = () => report("state " + pc.connectionState);
(async () => {
  await pc.setLocalDescription(await pc.createOffer());
  const r = await fetch("/offer", { method: "POST", body: pc.localDescription.sdp });
  if (!r.ok) { report("offer refused " + r.status); return; }
  await pc.setRemoteDescription({ type: "answer", sdp: await r.text() });
})().catch((e) => report("error " + e));
</script></body></html>)HTML";

// The page of a WebSocket client that moves its datagrams to WebRTC.
const std::string kWebSocketPage = std::string(kPageStart) + R"HTML(
const ws = new WebSocket("ws://127.0.0.1:WEB_PORT");
ws.binaryType = "arraybuffer";
const send = (channel, data) => { const m = new Uint8Array(data.length + 1); m[0] = channel; m.set(data, 1); ws.send(m); };
let number = 0, seq = 0, pc = null, udp = null, udpEcho = false, wsEcho = false;
function ping() {
  if (udpEcho || seq >= 100) return;
  if (udp.readyState === "open") udp.send(datagram(number, ++seq, 4, new TextEncoder().encode("rtc")));
  setTimeout(ping, 100);
}
async function startRtc() {
  pc = new RTCPeerConnection();
  pc.createDataChannel("tcp");
  udp = pc.createDataChannel("udp", { ordered: false, maxRetransmits: 0 });
  udp.binaryType = "arraybuffer";
  udp.onopen = ping;
  udp.onmessage = (e) => {
    if (udpEcho || !isEcho(new Uint8Array(e.data), number, "rtc")) return;
    udpEcho = true;
    report("udp echo");
    pc.close();
    // The WebSocket carries the datagrams again once the peer is gone.
    setTimeout(() => send(1, datagram(number, ++seq, 4, new TextEncoder().encode("ws"))), 1000);
  };
  await pc.setLocalDescription(await pc.createOffer());
  send(2, new TextEncoder().encode(pc.localDescription.sdp));
}
const readStream = frameReader((command, payload) => {
  if (command !== 1 || number) return;
  number = le32(payload, 0);
  report("greeting " + number);
  startRtc().catch((err) => report("error " + err));
});
ws.onmessage = (e) => {
  const a = new Uint8Array(e.data);
  if (a.length === 0) return;
  const rest = a.slice(1);
  if (a[0] === 0) {
    readStream(rest);
  } else if (a[0] === 1) {
    if (!udpEcho || wsEcho || !isEcho(rest, number, "ws")) return;
    wsEcho = true;
    report("ws echo");
    ws.close(1000, "done");
  } else if (a[0] === 2) {
    report("answer");
    pc.setRemoteDescription({ type: "answer", sdp: new TextDecoder().decode(rest) }).catch((err) => report("error " + err));
  }
};
ws.onclose = (e) => report("ws closed " + e.code);
</script></body></html>)HTML";

// Every "/result?<text>" a page requested, in order.
class Reports {
 public:
  bool take(const std::string& target) {
    static const std::string kPrefix = "/result?";
    if (target.rfind(kPrefix, 0) != 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(percentDecode(target.substr(kPrefix.size())));
    changed_.notify_all();
    return true;
  }
  // True once a report beginning with text came within the time.
  bool waitFor(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& t : texts_)
        if (t.rfind(text, 0) == 0) return true;
      return false;
    });
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& t : texts_) out += t + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

std::string offerValue(const std::string& sdp, int64_t id) {
  Json value(Json::Object);
  value["sdp"] = Json(sdp);
  value["from"] = Json("198.51.100.7");
  value["id"] = Json(id);
  return value.dump();
}

class WebRtcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Chromium::installed()) << "chromium is not installed at " << Chromium::kPath
                                       << " (scripts/setup installs Debian's chromium)";
    rtcPort = pickFreePort(true);
    ASSERT_NE(rtcPort, 0);
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=" + std::to_string(rtcPort) +
                                                          "\nwebrtc-address=127.0.0.1\nmaster-server=127.0.0.1:" +
                                                          std::to_string(master.port()) + "\n"));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.waitForLog("webrtc: the web version on UDP", 5000)) << server.log();
    // Offers count from the master once the server has resolved it.
    ASSERT_NE(master.challenge(server.gamePort(), 1, 10000), "") << server.log();
    master.dropHeartbeats();
  }
  void TearDown() override {
    if (!server.running()) return;
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  }

  // The page's offer goes to the server as a master would relay it; a
  // stranger's copy of it first, which must stay unanswered.
  std::string relay(const std::string& sdp, int* status) {
    std::lock_guard<std::mutex> lock(relayMutex);
    UdpPeer stranger;
    stranger.sendQuery(server.gamePort(), "rtcoffer", offerValue(sdp, 99));
    strangerAnswered = !stranger.receive(500).empty();
    master.sendQuery(server.gamePort(), "rtcoffer", offerValue(sdp, 4242));
    const std::string reply = master.receive(10000);
    const std::string head("\xFF\xFF\xFF\xFFrtcanswer\n");
    Json answer;
    if (reply.compare(0, head.size(), head) != 0 || !Json::parse(reply.substr(head.size()), answer)) {
      *status = 502;
      return "no answer: " + reply;
    }
    answerId = answer.get("id").asInt(-1);
    return answer.get("sdp").asString("");
  }

  HttpResponder::Handler handler(const std::string& page) {
    return [this, page](const std::string& method, const std::string& target, const std::string& body,
                        int* status) -> std::string {
      if (target.rfind("/page.html", 0) == 0) return page;
      if (reports.take(target)) return "";
      if (method == "POST" && target == "/offer") return relay(body, status);
      *status = 404;
      return "";
    };
  }

  std::string failureText(Chromium& browser) {
    return "page reported:\n" + reports.all() + "chromium said:\n" + browser.log() + "\nserver said:\n" + server.log();
  }

  UdpPeer master;
  ServerProcess server{withWebPort()};
  uint16_t rtcPort = 0;
  Reports reports;
  std::mutex relayMutex;
  bool strangerAnswered = false;
  int64_t answerId = 0;
};

TEST_F(WebRtcProgram, RelayedOfferGreetingEchoAndClose) {
  HttpResponder http(handler(kRelayPage));
  Chromium browser;
  ASSERT_TRUE(browser.start("http://127.0.0.1:" + std::to_string(http.port()) + "/page.html?mode=close",
                            Chromium::kWebRtcFlags));
  ASSERT_TRUE(reports.waitFor("greeting ", 30000)) << failureText(browser);
  EXPECT_EQ(answerId, 4242) << "the answer carries the master's offer id";
  EXPECT_FALSE(strangerAnswered) << "an offer from an address that is not a master is ignored";
  EXPECT_TRUE(server.waitForLog("connected (WebRTC)", 5000)) << server.log();
  ASSERT_TRUE(reports.waitFor("echo", 15000)) << failureText(browser);
  // The page closed its connection: the session ends as closed by the client.
  EXPECT_TRUE(server.waitForLog("web disconnected (client closed)", 10000)) << failureText(browser);
  EXPECT_TRUE(server.running());
}

TEST_F(WebRtcProgram, ASilentPeerTimesOutAndItsConnectionCloses) {
  HttpResponder http(handler(kRelayPage));
  Chromium browser;
  ASSERT_TRUE(browser.start("http://127.0.0.1:" + std::to_string(http.port()) + "/page.html?mode=silent",
                            Chromium::kWebRtcFlags));
  ASSERT_TRUE(reports.waitFor("greeting ", 30000)) << failureText(browser);
  // Nothing arrives from the page any more: after the idle time the server
  // ends the session, and closing its connection reaches the browser.
  EXPECT_TRUE(server.waitForLog("web disconnected (timeout)", 30000)) << failureText(browser);
  EXPECT_TRUE(reports.waitFor("tcp closed", 15000)) << failureText(browser);
  EXPECT_TRUE(server.running());
}

TEST_F(WebRtcProgram, WebSocketOfferMovesDatagramsToTheDataChannel) {
  std::string page = kWebSocketPage;
  page.replace(page.find("WEB_PORT"), 8, std::to_string(server.webPort()));
  HttpResponder http(handler(page));
  Chromium browser;
  ASSERT_TRUE(browser.start("http://127.0.0.1:" + std::to_string(http.port()) + "/page.html", Chromium::kWebRtcFlags));
  ASSERT_TRUE(reports.waitFor("greeting ", 30000)) << failureText(browser);
  ASSERT_TRUE(reports.waitFor("answer", 15000)) << failureText(browser);
  ASSERT_TRUE(reports.waitFor("udp echo", 15000)) << failureText(browser);
  EXPECT_TRUE(server.waitForLog(" web: datagrams on its data channel", 3000)) << server.log();
  // The page closed its peer connection: the session stays on its
  // WebSocket, whose channel 1 carries the next echo.
  EXPECT_TRUE(server.waitForLog(" web: data channel closed", 10000)) << failureText(browser);
  ASSERT_TRUE(reports.waitFor("ws echo", 15000)) << failureText(browser);
  EXPECT_TRUE(reports.waitFor("ws closed 1000", 10000)) << failureText(browser);
  EXPECT_TRUE(server.waitForLog(" web disconnected (client closed)", 10000)) << failureText(browser);
  EXPECT_EQ(server.log().find("connected (WebRTC)"), std::string::npos) << "no session of its own";
  EXPECT_TRUE(server.running());
}

}  // namespace
