// The access rule of the HTTP server (Server::authorize, see http_server.h).
//
// Who may skip the password: only a request made directly on this machine.
// A proxy on this machine (nginx in front of the panel, a TLS terminator)
// also connects from loopback, often with Host localhost, so a request that
// carries any forwarding header is treated as coming from outside; and once
// a password is set, even a direct local request needs it unless the
// operator trusts this machine's users (trustLocalhost).
//
// Wrong passwords are counted per client address: the peer's, or for a
// loopback peer the address the operator's proxy names in the header the
// setting gives (else every client behind the proxy would share one count);
// an IPv6 address counts by its /64 (Endpoint::senderText), as for the
// connections, so that one subscriber's network is one address.
// Only the hop that proxy appends counts: what a client wrote into the same
// header before it is never taken, so no client can choose its key. Past the
// limit that address gets 429 until its window ends, whatever password it
// sends. The wrong passwords of other addresses never refuse anyone: an
// address that sent none always has its password checked, so no crowd of
// addresses can lock the operator out. The count keeps at most
// kMaxWrongPasswordAddresses addresses; the wrong-password lines are summed
// up once a minute beyond the first few, and one line says when every
// address together sent many. Passwords are compared as SHA-256 digests in
// constant time, so neither the password's length nor how much of it matched
// shows in the time taken.
#include "admin/http_server.h"

#include "accounts/client_text.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "server/websocket_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace http {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kForwardingHeaders[] = {"x-real-ip", "x-forwarded-for", "x-forwarded-host", "forwarded", "via"};
// Client texts in log lines are cut to this.
constexpr size_t kMaxLoggedBytes = 200;

bool viaProxy(const Request& request) {
  for (const char* name : kForwardingHeaders)
    if (request.headers.count(name) != 0) return true;
  return false;
}

// Host without its port: "[::1]:8080" gives "[::1]", "localhost:8080"
// gives "localhost".
std::string hostName(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

// The text after the last separator (a list's last element: what the
// nearest proxy added).
std::string lastElement(const std::string& list, char separator) {
  const size_t at = list.rfind(separator);
  return trim(at == std::string::npos ? list : list.substr(at + 1));
}

// The address the operator's proxy on this machine names for its client in
// the header the setting gives: X-Real-IP whole, the last X-Forwarded-For
// entry or the last "for=" of Forwarded (the hop the proxy appended); empty
// when there is none or no header is set.
std::string proxiedAddress(const Request& request, const std::string& proxyHeader) {
  std::string named;
  if (proxyHeader == "x-real-ip") named = trim(request.header("x-real-ip"));
  if (proxyHeader == "x-forwarded-for") named = lastElement(request.header("x-forwarded-for"), ',');
  if (proxyHeader == "forwarded") {
    const std::string forwarded = toLower(lastElement(request.header("forwarded"), ','));
    const size_t at = forwarded.rfind("for=");
    if (at != std::string::npos) {
      named = forwarded.substr(at + 4, forwarded.find_first_of(";,", at) - (at + 4));
      named.erase(std::remove(named.begin(), named.end(), '"'), named.end());
      named = trim(named);
    }
  }
  return clientText(named, 45);
}

// The key of the wrong-password count: the sender text of the peer, or of
// the address its proxy named (a named text that is no address as it is).
std::string clientAddress(const Connection& connection, const Request& request, const std::string& proxyHeader) {
  if (connection.peer.isLoopback()) {
    const std::string named = proxiedAddress(request, proxyHeader);
    net::Endpoint endpoint;
    if (!named.empty()) return net::parseEndpoint(named, 0, endpoint) ? endpoint.senderText() : named;
  }
  return connection.peer.senderText();
}

// The peer for log lines, with the address its proxy named.
std::string peerLabel(const Connection& connection, const Request& request, const std::string& proxyHeader) {
  std::string label = connection.peer.text();
  if (connection.peer.isLoopback()) {
    const std::string named = proxiedAddress(request, proxyHeader);
    if (!named.empty()) label += " for " + named;
  }
  return label;
}

std::array<unsigned char, 32> digest(const std::string& text) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

bool samePassword(const std::string& given, const std::string& password) {
  const std::array<unsigned char, 32> a = digest(given);
  const std::array<unsigned char, 32> b = digest(password);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The password of "Basic <base64 of user:password>"; false without one.
bool basicPassword(const std::string& authorization, std::string& password) {
  static const std::string prefix = "Basic ";
  if (authorization.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string decoded = base64Decode(trim(authorization.substr(prefix.size())));
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  password = decoded.substr(colon + 1);
  return true;
}

}  // namespace

bool Server::authorize(Connection& connection, const Request& request, const std::string& password,
                       const std::string& offText, bool trustLocalhost) {
  const std::string host = toLower(request.header("host"));
  const std::string origin = toLower(request.header("origin"));
  if (request.method == "POST" && !origin.empty() && origin != "http://" + host) {
    logLine("WARN", "%s: %s: a POST from %s refused", name.c_str(), peerLabel(connection, request, proxyHeader).c_str(),
            clientText(origin, kMaxLoggedBytes).c_str());
    respond(connection, 403, kTextType, "cross-site request");
    return false;
  }

  const std::string local = hostName(host);
  const bool direct = loopbackOnly && connection.peer.isLoopback() && !viaProxy(request) &&
                      (local == "localhost" || local == "127.0.0.1" || local == "[::1]");
  if (direct && (password.empty() || trustLocalhost)) return true;
  if (password.empty()) {
    respond(connection, 403, kTextType, offText);
    return false;
  }

  const std::string address = clientAddress(connection, request, proxyHeader);
  const int64_t nowMs = passMs_ != 0 ? passMs_ : nowMillis();
  const int64_t nowSec = nowMs / 1000;
  if (!passwordCheckAllowed(address, nowSec)) {
    respond(connection, 429, kTextType, "too many wrong passwords, try again later");
    return false;
  }
  std::string given;
  if (basicPassword(request.header("authorization"), given)) {
    if (samePassword(given, password)) return true;
    noteWrongPassword(peerLabel(connection, request, proxyHeader), nowMs);
    countWrongPassword(address, nowMs);
  }
  respond(connection, 401, kTextType, "Şifre gerekli.", true);
  return false;
}

}  // namespace http
