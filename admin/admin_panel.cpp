// The admin panel's place in the process: a poll source and a tick hook that
// stay registered for the server's whole life. The panel removes itself from
// the poll sources when it goes, so the loop never asks a destroyed source.
#include "admin/admin_panel.h"

#include "foundation/log.h"
#include "server/server.h"

#include <algorithm>

namespace http {

bool Server::listen(uint16_t port) {
  if (port == 0) {
    logLine("INFO", "%s off (port 0)", name_.c_str());
    return false;
  }
  logLine("WARN", "%s: this build serves no pages, port %u stays closed", name_.c_str(), static_cast<unsigned>(port));
  return false;
}

}  // namespace http

AdminPanel::AdminPanel(::Server& server, std::string pageFile) : server_(server), pageFile_(std::move(pageFile)) {
  server_.pollSources.push_back(this);
  server_.tickHooks.push_back([](::Server&, int64_t) {});
}

AdminPanel::~AdminPanel() {
  auto& sources = server_.pollSources;
  sources.erase(std::remove(sources.begin(), sources.end(), static_cast<PollSource*>(this)), sources.end());
}

void AdminPanel::collectPoll(std::vector<pollfd>&) {}

void AdminPanel::handlePoll(const pollfd*, size_t) {}
