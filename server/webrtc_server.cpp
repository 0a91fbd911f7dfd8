// WebRTC in the server: start from the settings, the relayed offers of the
// master servers and the routing of answers, and the peer events that turn
// data channels into Session stream and datagram traffic.
//
// Tables (Server members): rtcOffers holds, per connection id, the master
// that relayed the offer and its own offer id, until the answer is sent or
// the connection closes; rtcAddresses holds the client address the master
// named, until the "tcp" channel opens or the connection goes. Everything
// here runs on the main thread, called from WebRtc::handlePoll or from the
// text-query path of Server::onDatagram.
#include "server/webrtc_server.h"

#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <memory>

namespace {

// The session that a connection id stands for: a WebSocket session by its
// own id, or a WebRTC session by its connection id.
Session* sessionOfConnection(Server& server, uint64_t id) {
  return id < kFirstRtcId ? server.findSession(id) : server.findRtcSession(id);
}

void onAnswer(Server& server, uint64_t id, const std::string& sdp) {
  const auto relayed = server.rtcOffers.find(id);
  if (relayed != server.rtcOffers.end()) {
    server.sendUdp(relayed->second.relay, rtcAnswerDatagram(relayed->second.offerId, sdp));
    server.rtcOffers.erase(relayed);
    return;
  }
  Session* session = server.findSession(id);
  if (session == nullptr) return;
  wsBinaryMessage(session->output, kWsChannelSignal, reinterpret_cast<const uint8_t*>(sdp.data()), sdp.size());
  server.markWork(*session);
}

void openSession(Server& server, uint64_t id, const std::string& address) {
  if (server.findRtcSession(id) != nullptr) return;
  auto session = std::make_unique<Session>();
  session->id = server.nextSessionId++;
  session->rtcId = id;
  session->web = true;
  session->forwardedAddress = rtcClientAddress(address);
  session->lastTraffic = session->lastStreamRead = nowMillis();
  session->connectedAt = nowSeconds();
  session->number = server.newSessionNumber();
  logLine("INFO", "%s connected (WebRTC)", sessionLabel(*session).c_str());
  server.rtcAddresses.erase(id);
  Session& added = *session;
  server.addSession(session.release());
  server.limitConnections(added);
  server.greet(added);
}

void onOpen(Server& server, uint64_t id, const std::string& label, const std::string& address) {
  if (label == "udp") {
    if (Session* session = sessionOfConnection(server, id)) startPathAfresh(*session);
  } else if (label == "tcp" && id >= kFirstRtcId) {
    openSession(server, id, address);
  }
}

void onReliable(Server& server, uint64_t id, const uint8_t* data, size_t length) {
  Session* session = server.findRtcSession(id);
  if (session == nullptr) return;
  session->input.insert(session->input.end(), data, data + length);
  session->lastTraffic = session->lastStreamRead = nowMillis();
  server.readFrames(*session);
}

void onClosed(Server& server, uint64_t id) {
  server.rtcOffers.erase(id);
  server.rtcAddresses.erase(id);
  if (id >= kFirstRtcId) {
    if (Session* session = server.findRtcSession(id)) server.disconnect(*session, "client closed");
    return;
  }
  if (Session* session = server.findSession(id))
    logLine("INFO", "%s: data channel closed", sessionLabel(*session).c_str());
}

}  // namespace

WebRtc::Callbacks webRtcCallbacks(Server& server) {
  WebRtc::Callbacks callbacks;
  callbacks.onAnswer = [&server](uint64_t id, const std::string& sdp) { onAnswer(server, id, sdp); };
  callbacks.onOpen = [&server](uint64_t id, const std::string& label, const std::string& address) {
    onOpen(server, id, label, address);
  };
  callbacks.onUnreliable = [&server](uint64_t id, const uint8_t* data, size_t length) {
    server.onRtcDatagram(id, data, length);
  };
  callbacks.onReliable = [&server](uint64_t id, const uint8_t* data, size_t length) {
    onReliable(server, id, data, length);
  };
  callbacks.onClosed = [&server](uint64_t id) { onClosed(server, id); };
  return callbacks;
}

void rtcOfferQuery(Server& server, const Peer& peer, const std::string& key, const std::string& value) {
  if (key != "rtcoffer" || peer.session != nullptr || peer.streamSession != nullptr || peer.rtcId != 0) return;
  if (!server.webRtc || !server.queryTrusted || !server.queryTrusted(peer.endpoint)) return;
  Json offer;
  if (!Json::parse(value, offer) || offer.type != Json::Object || offer.get("sdp").type != Json::String) return;

  WebRtc& webRtc = *server.webRtc;
  if (webRtc.connections.size() >= WebRtc::kMaxConnections) {
    logLine("WARN", "webrtc: %zu connections, an offer from %s not answered", webRtc.connections.size(),
            peer.endpoint.text().c_str());
    return;
  }
  const std::string from = offer.get("from").asString(std::string());
  if (!from.empty()) {
    size_t pending = 0;
    for (auto it = server.rtcAddresses.begin(); it != server.rtcAddresses.end();) {
      if (webRtc.connections.count(it->first) == 0) {
        it = server.rtcAddresses.erase(it);
        continue;
      }
      if (it->second == from) ++pending;
      ++it;
    }
    if (pending >= kMaxPendingRtcOffersPerAddress) {
      logLine("WARN", "webrtc: %s has %zu connections, its offer not answered", from.c_str(), pending);
      return;
    }
  }
  const uint64_t id = server.nextRtcId++;
  Server::RtcOffer& entry = server.rtcOffers[id];
  entry.relay = peer.endpoint;
  entry.offerId = offer.get("id").asInt(0);
  if (!from.empty()) server.rtcAddresses[id] = from;
  webRtc.offer(id, offer.get("sdp").asString(std::string()));
  // An offer the layer refused leaves no connection, so no closing would
  // ever erase its entries: they go now.
  if (webRtc.connections.count(id) == 0) {
    server.rtcOffers.erase(id);
    server.rtcAddresses.erase(id);
  }
}

std::string rtcAnswerDatagram(int64_t offerId, const std::string& sdp) {
  Json answer(Json::Object);
  answer["id"] = Json(offerId);
  answer["sdp"] = Json(sdp);
  std::string datagram("\xFF\xFF\xFF\xFFrtcanswer\n");
  datagram += answer.dump();
  return datagram;
}

std::string rtcClientAddress(const std::string& address) {
  const size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host.empty() ? std::string("?") : host;
}

void Server::startWebRtc() {
  const int64_t configured = settings != nullptr ? settings->server().get("webRtcPort").asInt(0) : 0;
  if (configured < 1 || configured > 65535) {
    logLine("INFO", "no WebRTC for the web version (webrtc-port=0)");
    return;
  }
  auto transport = std::make_unique<WebRtc>(webRtcCallbacks(*this));
  const std::string address = settings->server().get("webRtcAddress").asString(std::string());
  if (!transport->start(static_cast<uint16_t>(configured), address)) return;
  if (webRtc) {
    pollSources.erase(std::remove(pollSources.begin(), pollSources.end(), static_cast<PollSource*>(webRtc.get())),
                      pollSources.end());
  }
  webRtc = std::move(transport);
  pollSources.push_back(webRtc.get());
  queryHandlers.push_back(rtcOfferQuery);
}

void Server::onRtcDatagram(uint64_t id, const uint8_t* data, size_t size) {
  Peer peer;
  if (id >= kFirstRtcId) {
    if (Session* session = findRtcSession(id)) {
      peer.endpoint = session->address;
      peer.session = session;
    } else {
      peer.rtcId = id;
    }
  } else {
    Session* session = findSession(id);
    if (session == nullptr) return;
    peer.endpoint = session->address;
    peer.session = session;
  }
  onDatagram(data, size, peer);
}
