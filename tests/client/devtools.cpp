// The DevTools client (see devtools.h): the WebSocket under it, the command
// and answer matching, the events it handles, and the page helpers.
#include "tests/client/devtools.h"

#include "tests/client/socket_io.h"
#include "tests/client/stream_client.h"
#include "tests/client/websocket_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace testclient {

namespace {

// Opcode 0 marks a continuation frame of a fragmented message. The other opcodes come from the
// WebSocket client header.
constexpr uint8_t kOpContinuation = 0;
// Each frame send has its own bound, separate from the caller's deadline.
constexpr int kSendTimeoutMs = 5000;
// Screenshots of a large page are a few megabytes of base64.
constexpr size_t kMaxMessageBytes = 64u << 20;

// The buffer holds 4 output characters per 3 input bytes, rounded up, plus the terminating NUL
// that EVP_EncodeBlock writes. For example, a 16-byte nonce needs 4*6+1 = 25 bytes, and the result
// is trimmed to n = 24.
std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock always writes whole 3-byte groups, counting padding as zeros. For example,
// "QQ==" gives n = 3, and the two '=' bring the size down to 1. Invalid input yields an empty
// string.
std::string unbase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t size = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // the padding decodes as zeros
  out.resize(size);
  return out;
}

}  // namespace

// A JSON string literal is also a valid JavaScript string literal, with quotes and escapes. This
// is how selectors and text are embedded in the expressions evaluated below.
std::string jsString(const std::string& text) { return Json(text).dump(); }

DevTools::~DevTools() { close(); }

// Clearing the buffer keeps leftover frame bytes from being read on a later connection.
void DevTools::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  buffer_.clear();
}

// The steps share one deadline and run in order: TCP connect, WebSocket upgrade, listing targets
// at browser level, attaching to the first page, then enabling domains on that page's session.
bool DevTools::connect(uint16_t port, const std::string& path, int timeoutMs) {
  close();
  const int64_t deadline = steadyMs() + timeoutMs;
  socket_ = connectTcp("127.0.0.1", port, timeoutMs);
  if (socket_ < 0) return false;
  // The handshake key is 16 random bytes in base64, as the WebSocket protocol asks.
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + base64(nonce, sizeof nonce) +
      "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!sendAll(socket_, toBytes(request), remainingMs(deadline))) return false;
  size_t end;
  // Reads until the end of the response headers. Bytes after them may already be frames, so they
  // stay in buffer_.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    uint8_t chunk[4096];
    const ssize_t n = receiveSome(socket_, chunk, sizeof chunk, deadline);
    if (n <= 0) return false;
    buffer_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
  }
  // The status line must be 101 (Switching Protocols).
  if (buffer_.rfind("HTTP/1.1 101", 0) != 0) return false;
  // Drops only the headers and keeps any frame bytes that followed them.
  buffer_.erase(0, end + 4);

  // An empty session addresses the browser itself, since no page is attached yet.
  const std::optional<Json> targets = send("Target.getTargets", Json(Json::Object), "", remainingMs(deadline));
  if (!targets) return false;
  std::string targetId;
  for (const Json& info : targets->get("targetInfos").items)
    if (info.get("type").asString("") == "page") {
      targetId = info.get("targetId").asString("");
      break;
    }
  if (targetId.empty()) return false;
  Json attach(Json::Object);
  attach["targetId"] = targetId;
  // In flattened mode the page's commands and events travel over this same socket, tagged with
  // sessionId.
  attach["flatten"] = true;
  const std::optional<Json> attached = send("Target.attachToTarget", attach, "", remainingMs(deadline));
  if (!attached) return false;
  session_ = attached->get("sessionId").asString("");
  // These domains produce the events handleEvent uses: load and dialog events from Page, console
  // calls and exceptions from Runtime, and log entries from Log.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"})
    if (!call(domain, Json(Json::Object), remainingMs(deadline))) return false;
  return true;
}

std::optional<Json> DevTools::call(const std::string& method, const Json& params, int timeoutMs) {
  return send(method, params, session_, timeoutMs);
}

std::optional<Json> DevTools::send(const std::string& method, const Json& params, const std::string& session,
                                   int timeoutMs) {
  // post returns 0 for failure, so 0 is never a command id.
  const int64_t id = post(method, params, session);
  if (id == 0) return std::nullopt;
  return awaitAnswer(method, {id}, steadyMs() + timeoutMs);
}

int64_t DevTools::post(const std::string& method, const Json& params, const std::string& session) {
  error_.clear();
  if (socket_ < 0) {
    error_ = "not connected";
    return 0;
  }
  const int64_t id = nextId_++;
  Json command(Json::Object);
  command["id"] = id;
  command["method"] = method;
  command["params"] = params;
  if (!session.empty()) command["sessionId"] = session;
  if (!sendAll(socket_, wsClientFrame(kWsText, toBytes(command.dump())), kSendTimeoutMs)) {
    error_ = "send failed";
    return 0;
  }
  return id;
}

// Reads messages until one whose id is in `ids`. Events that arrive meanwhile are handled, so
// dialogs and auth challenges are answered during the wait.
std::optional<Json> DevTools::awaitAnswer(const std::string& method, const std::vector<int64_t>& ids,
                                          int64_t deadlineMs) {
  std::string text;
  while (readMessage(text, deadlineMs)) {
    Json message;
    if (!Json::parse(text, message)) continue;
    if (message.has("method")) {
      handleEvent(message);
      continue;
    }
    // Else the answer of a command sent from an event, or of one given up on.
    if (std::find(ids.begin(), ids.end(), message.get("id").asInt(0)) == ids.end()) continue;
    if (message.has("error")) {
      // An error answer ends the wait, and its message goes into error_.
      error_ = method + ": " + message.get("error").get("message").asString("error");
      return std::nullopt;
    }
    return message.get("result");
  }
  // Reached when the deadline passes, the browser closes, or a frame is refused.
  error_ = method + ": no answer";
  return std::nullopt;
}

// Builds one text message from one or more frames, answering pings and skipping other control
// frames along the way.
bool DevTools::readMessage(std::string& out, int64_t deadlineMs) {
  out.clear();
  for (;;) {
    // Cut whole frames off the front of the buffer.
    while (buffer_.size() >= 2) {
      const auto* b = reinterpret_cast<const uint8_t*>(buffer_.data());
      // Frame header: the FIN bit and the opcode sit in byte 0. Byte 1 holds a 7-bit length, where
      // 126 means a 16-bit length follows and 127 a 64-bit one. For example, 0x81 0x05 is a final
      // text frame of 5 bytes with a 2-byte head.
      const bool fin = (b[0] & 0x80) != 0;
      const uint8_t opcode = b[0] & 0x0F;
      uint64_t length = b[1] & 0x7F;
      size_t head = 2;
      if (length == 126) {
        // The extended length is not all here yet, so more is read first.
        if (buffer_.size() < 4) break;
        length = (uint64_t(b[2]) << 8) | b[3];
        head = 4;
      } else if (length == 127) {
        if (buffer_.size() < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | b[2 + i];
        head = 10;
      }
      if ((b[1] & 0x80) != 0 || length > kMaxMessageBytes) return false;  // a browser never masks
      // The frame is incomplete, so the loop waits for the rest.
      if (buffer_.size() < head + length) break;
      const std::string payload = buffer_.substr(head, length);
      buffer_.erase(0, head + length);
      // A close frame ends the read with false.
      if (opcode == kWsClose) return false;
      if (opcode == kWsPing) {
        // The pong echoes the ping's payload. Its send result is not checked.
        sendAll(socket_, wsClientFrame(kWsPong, toBytes(payload)), kSendTimeoutMs);
        continue;
      }
      // Binary and pong frames are skipped.
      if (opcode != kWsText && opcode != kOpContinuation) continue;
      out += payload;
      // The size limit also holds across fragments, not just for each frame.
      if (out.size() > kMaxMessageBytes) return false;
      if (fin) return true;
    }
    uint8_t chunk[65536];
    const ssize_t n = receiveSome(socket_, chunk, sizeof chunk, deadlineMs);
    if (n <= 0) return false;
    buffer_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
  }
}

void DevTools::handleEvent(const Json& message) {
  const std::string method = message.get("method").asString("");
  const Json& params = message.get("params");
  // Commands sent from here are not waited for: their answers are skipped.
  const auto reply = [&](const std::string& command, const Json& args) {
    Json frame(Json::Object);
    frame["id"] = nextId_++;
    frame["method"] = command;
    frame["params"] = args;
    // The event's session id is copied, so the command goes to the same page that raised the
    // event.
    if (message.has("sessionId")) frame["sessionId"] = message.get("sessionId");
    sendAll(socket_, wsClientFrame(kWsText, toBytes(frame.dump())), kSendTimeoutMs);
  };
  if (method == "Fetch.requestPaused") {
    Json args(Json::Object);
    // Fetch pauses each request once it is enabled. Every paused request is let through unchanged.
    args["requestId"] = params.get("requestId");
    reply("Fetch.continueRequest", args);
  } else if (method == "Fetch.authRequired") {
    // Challenges are counted either way. They are answered with the stored user and password only
    // after setCredentials.
    ++authChallenges_;
    Json args(Json::Object);
    args["requestId"] = params.get("requestId");
    Json& answer = args["authChallengeResponse"];
    answer["response"] = credentials_ ? "ProvideCredentials" : "CancelAuth";
    if (credentials_) {
      answer["username"] = user_;
      answer["password"] = password_;
    }
    reply("Fetch.continueWithAuth", args);
  } else if (method == "Page.javascriptDialogOpening") {
    Json args(Json::Object);
    // Every dialog is accepted, so an alert or confirm does not block the page.
    args["accept"] = true;
    reply("Page.handleJavaScriptDialog", args);
  } else if (method == "Page.loadEventFired") {
    // navigate compares this counter with its starting value.
    ++loads_;
  } else if (method == "Runtime.consoleAPICalled") {
    // Only console.error calls are collected.
    if (params.get("type").asString("") != "error") return;
    std::string text = "console.error:";
    for (const Json& arg : params.get("args").items)
      text += " " + (arg.has("value") ? arg.get("value").dump() : arg.get("description").asString("?"));
    consoleErrors_.push_back(text);
  } else if (method == "Runtime.exceptionThrown") {
    const Json& details = params.get("exceptionDetails");
    consoleErrors_.push_back("exception: " + details.get("text").asString("") + " " +
                             details.get("exception").get("description").asString(""));
  } else if (method == "Log.entryAdded") {
    const Json& entry = params.get("entry");
    if (entry.get("level").asString("") == "error")
      consoleErrors_.push_back("log: " + entry.get("text").asString("") + " " + entry.get("url").asString(""));
  }
}

bool DevTools::setCredentials(const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
  credentials_ = true;
  Json params(Json::Object);
  // With auth handling on and the pattern "*", every request pauses. That is why handleEvent
  // answers Fetch.requestPaused.
  params["handleAuthRequests"] = true;
  Json pattern(Json::Object);
  pattern["urlPattern"] = "*";
  params["patterns"].push(std::move(pattern));
  return call("Fetch.enable", params).has_value();
}

bool DevTools::navigate(const std::string& url, int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  // Any load event after this point ends the wait below, including one already queued behind the
  // command's answer.
  const int before = loads_;
  Json params(Json::Object);
  params["url"] = url;
  const std::optional<Json> result = call("Page.navigate", params, timeoutMs);
  if (!result) return false;
  // A non-empty errorText means the navigation failed even though the command was answered.
  if (!result->get("errorText").asString("").empty()) {
    error_ = result->get("errorText").asString("");
    return false;
  }
  std::string text;
  // Only events are handled while waiting. Any other message read here is dropped.
  while (loads_ == before) {
    if (!readMessage(text, deadline)) return false;
    Json message;
    if (Json::parse(text, message) && message.has("method")) handleEvent(message);
  }
  return true;
}

std::optional<Json> DevTools::evaluate(const std::string& expression, int timeoutMs) {
  Json params(Json::Object);
  params["expression"] = expression;
  // awaitPromise resolves async expressions, and returnByValue returns the result as a JSON value
  // instead of an object reference.
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  const std::optional<Json> result = call("Runtime.evaluate", params, timeoutMs);
  if (!result) return std::nullopt;
  if (result->has("exceptionDetails")) {
    const Json& details = result->get("exceptionDetails");
    // Prefers the exception's description, then the details text.
    error_ = details.get("exception").get("description").asString(details.get("text").asString("exception"));
    return std::nullopt;
  }
  return result->get("result").get("value");
}

bool DevTools::waitFor(const std::string& expression, int timeoutMs) {
  // One evaluation may wait at most kEvaluateTryMs: a renderer that was
  // busy (a redraw, a dialog being closed) is asked again instead of one
  // call taking the whole bound. The error says what the last answer was,
  // so a condition that stayed false is not mistaken for a silent browser.
  constexpr int kEvaluateTryMs = 10000;
  const int64_t started = steadyMs();
  const int64_t deadline = started + timeoutMs;
  bool answered = false;
  for (;;) {
    // Each try waits for at most the remaining time or 10 s, whichever is smaller. For example, a
    // 25 s bound allows tries of 10 s while more than that remains, then the rest.
    const int tryMs = static_cast<int>(std::min<int64_t>(remainingMs(deadline) + 1, kEvaluateTryMs));
    // `!!` turns any truthy result into true.
    const std::optional<Json> value = evaluate("!!(" + expression + ")", tryMs);
    if (value && value->asBool(false)) return true;
    answered = answered || value.has_value();
    // Saved before error_ is overwritten, so the final error can report it.
    const std::string last = value ? "false" : error_;
    // The check comes after the evaluation, so even a timeout of 0 evaluates once.
    if (steadyMs() >= deadline) {
      error_ = "not true after " + std::to_string(steadyMs() - started) + " ms (" +
               (answered ? "it was evaluated false" : "never evaluated") + "; last: " + last + ")";
      return false;
    }
    ::usleep(50000);
  }
}

bool DevTools::click(const std::string& selector) {
  // Scrolls the element to the centre of the view, then returns its midpoint in viewport
  // coordinates, which is what mouse events take.
  const std::optional<Json> box = evaluate("(() => { const e = document.querySelector(" + jsString(selector) +
                                           "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                                           " const r = e.getBoundingClientRect();"
                                           " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
  // Covers a missing element (null) and a failed evaluation alike.
  if (!box || box->type != Json::Object) {
    error_ = "no element " + selector;
    return false;
  }
  Json params(Json::Object);
  params["x"] = box->get("x").asDouble(0);
  params["y"] = box->get("y").asDouble(0);
  params["button"] = "left";
  params["clickCount"] = 1;
  // Move, press and release at one point, so hover handlers and click handlers both run. Only
  // `type` changes between the three calls.
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    params["type"] = type;
    if (!call("Input.dispatchMouseEvent", params)) return false;
  }
  return true;
}

bool DevTools::fill(const std::string& selector, const std::string& text) {
  // Sets the value directly and fires bubbling input and change events, so listeners on the
  // element or its ancestors see the change. No key events are sent.
  const std::optional<Json> done = evaluate(
      "(() => { const e = document.querySelector(" + jsString(selector) +
      "); if (!e) return false; e.focus(); e.value = " + jsString(text) +
      "; e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true}));"
      " return true; })()");
  return done && done->asBool(false);
}

bool DevTools::screenshot(const std::string& path, int timeoutMs) {
  Json params(Json::Object);
  params["format"] = "png";
  params["captureBeyondViewport"] = true;
  std::vector<int64_t> ids;
  std::optional<Json> shot;
  // Up to two attempts. The second waits on both ids, so a late answer to the first is still
  // accepted.
  for (int attempt = 0; attempt < 2 && !shot; ++attempt) {
    const int64_t id = post("Page.captureScreenshot", params, session_);
    if (id == 0) return false;
    ids.push_back(id);
    shot = awaitAnswer("Page.captureScreenshot", ids, steadyMs() + timeoutMs);
    if (!shot && error_ != "Page.captureScreenshot: no answer") return false;  // an error answer is final
  }
  if (!shot) return false;
  // The answer holds the PNG as base64.
  const std::string png = unbase64(shot->get("data").asString(""));
  std::ofstream out(path, std::ios::binary);
  out << png;
  // An empty image counts as failure, just as a failed write does.
  return !png.empty() && out.good();
}

}  // namespace testclient
