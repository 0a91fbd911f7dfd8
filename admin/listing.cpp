// Master-server listing without name resolution: it announces nothing, but
// the masters that the "masterServer" setting names by a literal address
// ("ip:port", "[ipv6]:port" or an address alone on port 27010,
// comma-separated) are trusted senders, so their
// relayed queries skip the query limit and may carry WebRTC offers, and the
// "minimum" of their "info" messages sets the game's minimum client version.
// Masters named by a host name stay untrusted until the listing resolves
// names. Every "info" query, from a master or not, gets the server's name and
// player count back on the path it came.
#include "admin/listing.h"

#include "foundation/endpoint.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <string>

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

const std::string kFramePrefix("\xff\xff\xff\xff", 4);

// True when one entry of the setting is a literal address equal to the
// sender. Both sides are compared in the IPv4-mapped form in which the
// dual-stack game socket reports IPv4 senders: same length, same bytes.
bool isLiteralMaster(const std::string& masters, const net::Endpoint& sender) {
  const net::Endpoint from = sender.mapped();
  size_t at = 0;
  while (at <= masters.size()) {
    size_t end = masters.find(',', at);
    if (end == std::string::npos) end = masters.size();
    const std::string entry = trimmed(masters.substr(at, end - at));
    at = end + 1;
    // "[v6]:port", "host:port", or a host alone on the default port; an
    // IPv6 address without brackets is a host alone, its last group no port.
    std::string host = entry;
    std::string portText = "27010";
    if (!entry.empty() && entry.front() == '[') {
      const size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      host = entry.substr(1, close - 1);
      if (entry.size() > close + 2 && entry[close + 1] == ':') portText = entry.substr(close + 2);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      const size_t colon = entry.find(':');
      host = entry.substr(0, colon);
      portText = entry.substr(colon + 1);
    }
    if (portText.empty()) continue;
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) continue;
    const long port = std::stol(portText);
    net::Endpoint master;
    if (port < 1 || port > 65535 || !net::parseEndpoint(host, static_cast<uint16_t>(port), master)) continue;
    if (master.mapped() == from) return true;
  }
  return false;
}

// True when a datagram from this address comes from a master.
bool fromMaster(const Server& server, const net::Endpoint& sender) {
  if (server.settings == nullptr) return false;
  return isLiteralMaster(server.settings->server().get("masterServer").asString(std::string()), sender);
}

}  // namespace

Listing::Listing(Server& server) : server_(server) {
  server_.tickHooks.push_back([](Server&) {});
  server_.queryTrusted = [&server](const net::Endpoint& sender) { return fromMaster(server, sender); };
  server_.queryHandlers.push_back([this](Server& s, const Peer& peer, const std::string& type,
                                         const std::string& body) { onPeerMessage(s, peer, type, body); });
}

void Listing::onPeerMessage(Server& server, const Peer& peer, const std::string& type, const std::string& body) {
  Json message(Json::Object);
  if (!body.empty() && (!Json::parse(body, message) || message.type != Json::Object)) return;
  if (type != "info") return;

  // Only a plain datagram from a master may set the minimum: a query that
  // came through a session or over WebRTC names no master.
  const bool plain = peer.session == nullptr && peer.streamSession == nullptr && peer.rtcId == 0;
  if (message.has("minimum") && plain && fromMaster(server, peer.endpoint)) {
    const std::string minimum = message.get("minimum").asString(std::string());
    if (minimum != server.minimumVersion) {
      server.minimumVersion = minimum;
      logLine("INFO", "the game's minimum version: %s", minimum.empty() ? "none" : minimum.c_str());
    }
  }

  Json reply(Json::Object);
  reply["t"] = message.get("t").asInt(0);
  reply["name"] =
      server.settings == nullptr ? std::string() : server.settings->server().get("serverName").asString(std::string());
  reply["players"] = server.onlinePlayers().size();
  server.sendToPeer(peer, kFramePrefix + "info\n" + reply.dump());
}

void Listing::bye() {}
