// DevTools: a test's hands on a headless chromium through its remote
// debugging protocol, spoken over a WebSocket on loopback (RFC 6455 text
// frames, written here on their own). The browser is started with
// "--remote-debugging-port=0" (Chromium::kDevToolsFlag); it then names its
// port and path in DevToolsActivePort in its profile (Chromium::devTools).
//
// One connection to the browser; the test works on one page target, attached
// in flat mode, so every command carries that target's session id. A call
// sends {"id", "method", "params", "sessionId"} and waits for the answer of
// that id; events that arrive meanwhile are handled at once:
//   Fetch.requestPaused        continued unchanged (Fetch is on only to
//                              answer password challenges)
//   Fetch.authRequired         answered with the credentials, when set,
//                              else cancelled; counted
//   Page.javascriptDialogOpening  accepted (confirm() says yes)
//   Runtime.consoleAPICalled of type "error", Runtime.exceptionThrown and
//   Log.entryAdded of level "error"   kept as error texts
//   Page.loadEventFired        counted
// Every wait is bounded by the time the caller gives. The default bounds are
// generous: a browser on a machine that is doing other work may take seconds
// to answer, and a test that passes never waits them out.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testclient {

class DevTools {
 public:
  DevTools() = default;
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // Opens the browser's DevTools socket at 127.0.0.1:port with the path,
  // attaches to its first page and turns on the Page, Runtime and Log
  // events. False when any step fails within the time.
  bool connect(uint16_t port, const std::string& path, int timeoutMs = 30000);
  void close();

  // One command on the page: the "result" of its answer, or none on an
  // error answer (error() says which) or when no answer came in time.
  std::optional<Json> call(const std::string& method, const Json& params = Json(Json::Object), int timeoutMs = 30000);
  const std::string& error() const { return error_; }

  // Answers every password challenge with these credentials (HTTP Basic).
  bool setCredentials(const std::string& user, const std::string& password);
  // Loads the URL and waits for its load event.
  bool navigate(const std::string& url, int timeoutMs = 60000);
  // The value of the expression (promises awaited); none when it threw.
  std::optional<Json> evaluate(const std::string& expression, int timeoutMs = 30000);
  // Evaluates the expression until it is true; false when the time ran out
  // (error() then says whether it was ever evaluated and the last answer).
  bool waitFor(const std::string& expression, int timeoutMs = 30000);
  // A real mouse click at the centre of the first element the CSS selector
  // finds, after scrolling it into view; false when there is none.
  bool click(const std::string& selector);
  // Types the text into the element (focused first), replacing its value,
  // and fires its input and change events.
  bool fill(const std::string& selector, const std::string& text);
  // A PNG of the page as it stands, written to the path. Drawing the whole
  // page is the slowest thing a busy browser is asked: when no answer came
  // within the time, the request is made once more and the answer of either
  // is taken.
  bool screenshot(const std::string& path, int timeoutMs = 45000);

  // Errors the page reported (console errors, uncaught exceptions, failed
  // loads), in order.
  const std::vector<std::string>& consoleErrors() const { return consoleErrors_; }
  void clearConsoleErrors() { consoleErrors_.clear(); }
  // Password challenges seen so far.
  int authChallenges() const { return authChallenges_; }
  int loads() const { return loads_; }

 private:
  // A browser-level command (no session id).
  std::optional<Json> send(const std::string& method, const Json& params, const std::string& session, int timeoutMs);
  // Sends the command; its id, or 0 when it could not be sent.
  int64_t post(const std::string& method, const Json& params, const std::string& session);
  // The "result" of the first answer to one of the ids, handling events
  // meanwhile; none on an error answer or when none came by the deadline.
  std::optional<Json> awaitAnswer(const std::string& method, const std::vector<int64_t>& ids, int64_t deadlineMs);
  // Reads one whole message; false when none came in time or the socket broke.
  bool readMessage(std::string& out, int64_t deadlineMs);
  void handleEvent(const Json& message);

  int socket_ = -1;
  int64_t nextId_ = 1;
  std::string session_;  // the page's session id
  std::string buffer_;   // bytes received, not yet cut into frames
  std::string error_;
  std::string user_;
  std::string password_;
  bool credentials_ = false;
  std::vector<std::string> consoleErrors_;
  int authChallenges_ = 0;
  int loads_ = 0;
};

// A JSON string literal of the text, for building expressions.
std::string jsString(const std::string& text);

}  // namespace testclient
