// Master-server listing without name resolution: it announces nothing and
// its text-query handler answers nothing, but the masters that the
// "masterServer" setting names by a literal address ("ip:port" or
// "[ipv6]:port", comma-separated) are trusted senders, so their relayed
// queries skip the query limit and may carry WebRTC offers. Masters named by
// a host name stay untrusted until the listing resolves names.
#include "admin/listing.h"

#include "foundation/endpoint.h"
#include "foundation/json.h"
#include "server/server.h"
#include "settings/settings.h"

#include <string>

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// True when one entry of the setting is a literal address equal to the sender.
bool isLiteralMaster(const std::string& masters, const net::Endpoint& sender) {
    const std::string senderText = sender.text();
    size_t at = 0;
    while (at <= masters.size()) {
        size_t end = masters.find(',', at);
        if (end == std::string::npos) end = masters.size();
        const std::string entry = trimmed(masters.substr(at, end - at));
        at = end + 1;
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos || colon + 1 >= entry.size()) continue;
        std::string host = entry.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const std::string portText = entry.substr(colon + 1);
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) continue;
        const long port = std::stol(portText);
        net::Endpoint master;
        if (port < 1 || port > 65535 || !net::parseEndpoint(host, static_cast<uint16_t>(port), master)) continue;
        if (master.text() == senderText) return true;
    }
    return false;
}

}  // namespace

Listing::Listing(Server& server) : server_(server) {
    server_.tickHooks.push_back([](Server&) {});
    server_.queryHandlers.push_back([](Server&, const Peer&, const std::string&, const std::string&) {});
    server_.queryTrusted = [&server](const net::Endpoint& sender) {
        if (server.settings == nullptr) return false;
        return isLiteralMaster(server.settings->server().get("masterServer").asString(std::string()), sender);
    };
}

void Listing::bye() {}
