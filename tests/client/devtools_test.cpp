// The DevTools harness against headless chromium and a page served on
// loopback: navigation, evaluation, a real click that changes the page,
// console errors and uncaught exceptions collected, confirm() accepted, and
// a screenshot written as a PNG. Without chromium the test fails: the setup
// script installs it.
#include "tests/client/devtools.h"
#include "tests/client/browser.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace testclient;

namespace {

const char* const kPage = R"HTML(<!doctype html><html><body>
<button id="b" style="margin:200px">press</button><p id="out"></p>
<script>
document.getElementById("b").addEventListener("click", () => {
  document.getElementById("out").textContent = confirm("sure?") ? "yes" : "no";
  console.error("pressed", 3);
});
</script></body></html>)HTML";

TEST(DevToolsTest, DrivesAPageInHeadlessChromium) {
  ASSERT_TRUE(Chromium::installed()) << "chromium is missing: run scripts/setup";
  HttpResponder responder(
      [](const std::string&, const std::string&, const std::string&, int*) { return std::string(kPage); });
  ASSERT_NE(responder.port(), 0);
  Chromium browser;
  ASSERT_TRUE(browser.start("about:blank", {Chromium::kDevToolsFlag}));
  uint16_t port = 0;
  std::string path;
  ASSERT_TRUE(browser.devTools(port, path)) << browser.log();
  DevTools tools;
  ASSERT_TRUE(tools.connect(port, path)) << tools.error();

  ASSERT_TRUE(tools.navigate("http://127.0.0.1:" + std::to_string(responder.port()) + "/page.html")) << tools.error();
  const auto sum = tools.evaluate("Promise.resolve(20 + 22)");
  ASSERT_TRUE(sum.has_value()) << tools.error();
  EXPECT_EQ(sum->asInt(0), 42);
  EXPECT_FALSE(tools.evaluate("nosuchname.x").has_value());

  ASSERT_TRUE(tools.click("#b")) << tools.error();
  EXPECT_TRUE(tools.waitFor("document.getElementById('out').textContent === 'yes'"));
  EXPECT_FALSE(tools.click("#none"));
  ASSERT_TRUE(tools.evaluate("setTimeout(() => { throw new Error('late'); }, 0); 1").has_value());
  EXPECT_TRUE(tools.waitFor("true"));
  // The exception's event comes when the browser gets to run the timer: on a
  // busy machine that may take a while, so it is waited for (bounded).
  for (const int64_t until = steadyMs() + 30000; tools.consoleErrors().size() < 2 && steadyMs() < until;)
    tools.evaluate("new Promise(r => setTimeout(r, 100))");
  ASSERT_EQ(tools.consoleErrors().size(), 2u);
  EXPECT_EQ(tools.consoleErrors()[0], "console.error: \"pressed\" 3");
  EXPECT_NE(tools.consoleErrors()[1].find("late"), std::string::npos) << tools.consoleErrors()[1];

  const std::string shot = (std::filesystem::temp_directory_path() / "devtools-test.png").string();
  ASSERT_TRUE(tools.screenshot(shot)) << tools.error();
  std::ifstream in(shot, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  std::filesystem::remove(shot);
}

}  // namespace
