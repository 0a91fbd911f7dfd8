// The web version's transport from a real browser: headless chromium loads a
// page from a small HTTP responder on loopback, opens a WebSocket to the
// running program's web port, takes the greeting on channel 0, sends a start
// command cut over two messages and a JSON command on channel 0 and an echo
// datagram on channel 1, closes with status 1000 once everything came back,
// and reports by requesting /result. Without chromium the test fails: the
// setup script installs it.
#include "tests/client/browser.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace testclient;

namespace {

// The script frames each command as a little-endian 32-bit command, one type byte, a little-endian
// 32-bit length and the payload, and puts a channel byte in front of every WebSocket message.
// Channel 0 bytes are appended to stream and cut into frames once 9 + length bytes are there.
// Command 1 supplies the number and triggers the sends; the start frame is split at byte 5 to
// cross a message boundary. An echo counts only if its first word matches the number and the word
// at offset 8 is 4. report() sends once, whether from the 40 s timer or onclose.
const char* const kPage = R"HTML(<!doctype html><html><body><script>
let reported = false;
const report = (t) => { if (!reported) { reported = true; fetch("/result?" + encodeURIComponent(t)); } };
const seen = { number: 0, start: false, echo: "" };
const timer = setTimeout(() => report("timeout " + JSON.stringify(seen)), 40000);
const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
const bytes = (s) => Array.from(new TextEncoder().encode(s));
const frame = (command, type, payload) => [...le32(command), type, ...le32(payload.length), ...payload];
const ws = new WebSocket("ws://127.0.0.1:WEB_PORT");
ws.binaryType = "arraybuffer";
const send = (channel, data) => ws.send(new Uint8Array([channel, ...data]));
let stream = new Uint8Array(0);
function finished() {
  if (!seen.start || seen.echo === "") return;
  clearTimeout(timer);
  ws.close(1000, "done");
}
function onFrame(command, type, payload) {
  if (command === 1) {
    seen.number = new DataView(payload.buffer).getUint32(0, true);
    const start = frame(0, 1, le32(0));
    send(0, start.slice(0, 5));
    send(0, start.slice(5));
    send(0, frame(4321, 3, bytes('{"browser":"chromium"}')));
    const p = bytes("web");
    send(1, [...le32(seen.number), ...le32(1), ...le32(4), 0, ...le32(p.length), ...p]);
  } else if (command === 0) {
    seen.start = true;
  }
}
ws.onmessage = (e) => {
  const a = new Uint8Array(e.data);
  if (a.length === 0) return;
  if (a[0] === 0) {
    const joined = new Uint8Array(stream.length + a.length - 1);
    joined.set(stream);
    joined.set(a.subarray(1), stream.length);
    stream = joined;
    while (stream.length >= 9) {
      const view = new DataView(stream.buffer, stream.byteOffset);
      const length = view.getUint32(5, true);
      if (stream.length < 9 + length) break;
      onFrame(view.getInt32(0, true), stream[4], stream.slice(9, 9 + length));
      stream = stream.slice(9 + length);
    }
  } else if (a[0] === 1 && a.length >= 18) {
    const d = a.slice(1);
    const view = new DataView(d.buffer);
    if (view.getUint32(0, true) === seen.number && view.getUint32(8, true) === 4)
      seen.echo = new TextDecoder().decode(d.slice(17, 17 + view.getInt32(13, true)));
  }
  finished();
};
ws.onclose = (e) => report((seen.start && seen.echo !== "" ? "ok " : "closed ") + e.code + " " + JSON.stringify(seen));
</script></body></html>)HTML";

// Passes only if chromium closes with 1000 after seeing both the start reply and the echo.
TEST(BrowserWebSocket, ChromiumTalksToTheWebPort) {
  ASSERT_TRUE(Chromium::installed()) << "chromium is not installed at " << Chromium::kPath
                                     << " (scripts/setup installs Debian's chromium)";

  // Port 0 turns the admin and webrtc listeners off, so the log holds only the web port's traffic.
  ServerProcess server(withWebPort());
  ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
  ASSERT_TRUE(server.start()) << server.error();
  // The browser is started only once the web port accepts, so the page's first connect does not
  // fail.
  ASSERT_TRUE(waitTcpListening(server.webPort(), 5000)) << server.log();

  std::string page = kPage;
  page.replace(page.find("WEB_PORT"), 8, std::to_string(server.webPort()));
  ResultBox result;
  // /page.html gets the page; any other target goes to result.take, and the reply is 404 when take
  // refuses it.
  HttpResponder http([&](const std::string&, const std::string& target, const std::string&, int* status) {
    if (target == "/page.html") return page;
    if (!result.take(target)) *status = 404;
    return std::string();
  });
  ASSERT_NE(http.port(), 0);

  Chromium browser;
  ASSERT_TRUE(browser.start("http://127.0.0.1:" + std::to_string(http.port()) + "/page.html"));
  // The 90 s wait leaves room beyond the page's own 40 s timeout report.
  const std::string report = result.wait(std::chrono::seconds(90));
  browser.stop();

  // The prefix "ok 1000 " appears only when onclose saw the start reply, the echo and close code
  // 1000.
  ASSERT_EQ(report.rfind("ok 1000 ", 0), 0u) << "page reported \"" << report << "\"\nchromium said:\n"
                                             << browser.log() << "\nserver said:\n"
                                             << server.log();
  EXPECT_NE(report.find(R"("start":true)"), std::string::npos) << report;
  EXPECT_NE(report.find(R"("echo":"web")"), std::string::npos) << report;
  // A greeting number of 0 would print "number":0, so this proves the greeting carried a nonzero
  // number.
  EXPECT_EQ(report.find(R"("number":0,)"), std::string::npos) << report;
  // The 4321 command is logged with its JSON payload, showing the server read the channel 0 frame
  // intact.
  EXPECT_TRUE(server.waitForLog(R"( web: unhandled command 4321 (type 3): {"browser":"chromium"})", 3000))
      << server.log();
  EXPECT_TRUE(server.waitForLog(" web: datagrams on its web stream", 3000)) << server.log();
  EXPECT_TRUE(server.waitForLog(" web disconnected (client closed)", 3000)) << server.log();
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

}  // namespace
