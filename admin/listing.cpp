// The listing's work on the main thread (setting, schedule, datagrams) and
// the body of its resolver threads. See listing.h for the datagram layout
// and the threading rule.
#include "admin/listing.h"

#include "admin/master_address.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Heartbeats leave when more than this many seconds passed since the last
// broadcast, so every 10 s at the one-second tick.
constexpr int64_t kHeartbeatAfterSec = 9;
// A master's name is looked up again when this many seconds passed since
// the start of its last lookup.
constexpr int64_t kResolveEverySec = 300;
// The longest minimum version taken from a master: it is logged and sent
// back to clients, so a broken or spoofed master must not make it large.
constexpr size_t kMaxVersionBytes = 32;

const std::string kFramePrefix("\xff\xff\xff\xff", 4);

std::string serverSetting(const Server& server, const char* key) {
  if (server.settings == nullptr) return std::string();
  return server.settings->server().get(key).asString(std::string());
}

// Empty (no minimum), or digits and dots with at least one digit.
bool isVersionText(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() > kMaxVersionBytes || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  return text.find_first_of("0123456789") != std::string::npos;
}

// A datagram that came as a plain UDP datagram, not through a session's
// channels or a WebRTC connection: only such a sender can be a master.
bool plainDatagram(const Peer& peer) {
  return peer.session == nullptr && peer.streamSession == nullptr && peer.rtcId == 0;
}

}  // namespace

Listing::Listing(Server& server, Resolver resolver)
    : server_(server), resolver_(resolver ? std::move(resolver) : Resolver(resolveMasterHost)) {
  server_.tickHooks.push_back([this](Server&, int64_t nowMs) { tick(nowMs / 1000); });
  server_.queryTrusted = [this](const net::Endpoint& sender) { return findMaster(sender) >= 0; };
  server_.queryHandlers.push_back([this](Server& s, const Peer& peer, const std::string& type,
                                         const std::string& body) { onPeerMessage(s, peer, type, body); });
}

void Listing::tick(int64_t nowSec) {
  const std::string setting = serverSetting(server_, "masterServer");
  if (setting != masterSetting_) {
    // Masters that go are told nothing; a resolution of theirs that still
    // runs writes into a record that only its thread holds now.
    masterSetting_ = setting;
    masters_.clear();
    for (const std::string& entry : splitMasterSetting(setting)) masters_.push_back(Master{entry});
  }
  if (masters_.empty()) return;

  for (Master& master : masters_) {
    bool due = false;
    bool failed = false;
    {
      std::lock_guard<std::mutex> lock(master.resolved->mutex);
      failed = master.resolved->failed;
      master.resolved->failed = false;
      due = !master.resolved->resolving &&
            (master.lastResolveSec == 0 || nowSec - master.lastResolveSec > kResolveEverySec - 1);
    }
    if (failed) logLine("WARN", "master server %s: address not found", master.host.c_str());
    if (!due) continue;
    master.lastResolveSec = nowSec;
    resolve(master);
  }

  // Masters not found yet are passed over, so the first broadcast after the
  // start reaches nobody; a challenge is answered at once anyway.
  if (nowSec - lastHeartbeatSec_ > kHeartbeatAfterSec) broadcast("heartbeat", nowSec);
}

void Listing::resolve(Master& master) {
  std::shared_ptr<Resolved> resolved = master.resolved;
  {
    std::lock_guard<std::mutex> lock(resolved->mutex);
    resolved->resolving = true;
  }
  try {
    std::thread([host = master.host, resolved, resolver = resolver_]() {
      std::optional<net::Endpoint> endpoint;
      try {
        if (const std::optional<MasterAddress> address = splitMasterEntry(host))
          endpoint = pickMasterEndpoint(resolver(address->host, address->port));
      } catch (...) {
        endpoint.reset();  // a resolver that throws found nothing
      }
      std::lock_guard<std::mutex> lock(resolved->mutex);
      resolved->endpoint = endpoint.value_or(net::Endpoint{});
      resolved->found = endpoint.has_value();
      resolved->failed = !endpoint.has_value();
      resolved->resolving = false;
    }).detach();
  } catch (const std::system_error& error) {
    // No thread: the previous address stays, and the next try is due in
    // the usual 300 s.
    {
      std::lock_guard<std::mutex> lock(resolved->mutex);
      resolved->resolving = false;
    }
    logLine("WARN", "master server %s: no resolver thread (%s)", master.host.c_str(), error.what());
  }
}

void Listing::send(const Master& master, const char* type) {
  net::Endpoint to;
  {
    std::lock_guard<std::mutex> lock(master.resolved->mutex);
    if (!master.resolved->found) return;
    to = master.resolved->endpoint;
  }
  Json body(Json::Object);
  body["port"] = static_cast<int64_t>(server_.gamePort);
  body["webPort"] = static_cast<int64_t>(server_.webPort);
  const std::string webUrl = serverSetting(server_, "webUrl");
  if (!webUrl.empty()) body["webUrl"] = webUrl;
  if (server_.webRtc) body["webrtc"] = true;
  body["challenge"] = static_cast<int64_t>(master.challenge);
  server_.sendUdp(to, kFramePrefix + type + "\n" + body.dump());
}

void Listing::broadcast(const char* type, int64_t nowSec) {
  lastHeartbeatSec_ = nowSec;
  for (const Master& master : masters_) send(master, type);
}

void Listing::bye() { broadcast("bye", nowSeconds()); }

int Listing::findMaster(const net::Endpoint& sender) const {
  for (size_t i = 0; i < masters_.size(); ++i) {
    Resolved& resolved = *masters_[i].resolved;
    std::lock_guard<std::mutex> lock(resolved.mutex);
    if (resolved.found && resolved.endpoint == sender) return static_cast<int>(i);
  }
  return -1;
}

bool Listing::resolving() const {
  for (const Master& master : masters_) {
    std::lock_guard<std::mutex> lock(master.resolved->mutex);
    if (master.resolved->resolving) return true;
  }
  return false;
}

void Listing::onPeerMessage(Server& server, const Peer& peer, const std::string& type, const std::string& body) {
  Json message(Json::Object);
  if (!body.empty() && (!Json::parse(body, message) || message.type != Json::Object)) return;

  if (type == "challenge") {
    const int master = plainDatagram(peer) ? findMaster(peer.endpoint) : -1;
    if (master < 0) return;
    // The low 32 bits: -1 is sent back as 4294967295.
    masters_[static_cast<size_t>(master)].challenge = static_cast<uint32_t>(message.get("challenge").asInt(0));
    send(masters_[static_cast<size_t>(master)], "heartbeat");
    return;
  }
  if (type != "info") return;

  if (message.has("minimum") && plainDatagram(peer) && findMaster(peer.endpoint) >= 0) {
    const std::string minimum = message.get("minimum").asString(std::string());
    if (isVersionText(minimum) && minimum != server.minimumVersion) {
      server.minimumVersion = minimum;
      logLine("INFO", "the game's minimum version: %s", minimum.empty() ? "none" : minimum.c_str());
    }
  }

  Json reply(Json::Object);
  reply["t"] = message.get("t").asInt(0);
  reply["name"] = serverSetting(server, "serverName");
  reply["players"] = static_cast<int64_t>(server.onlinePlayers().size());
  server.sendToPeer(peer, kFramePrefix + "info\n" + reply.dump());
}
