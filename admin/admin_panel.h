// The admin web panel and its HTTP server, as the process start-up sees
// them: the panel joins the poll loop and the tick, and its HTTP server is
// told a port. This build serves no pages yet: a port of 0 leaves the panel
// off as configured, and any other port is reported as unavailable so that an
// operator never believes a panel is listening when none is.
#pragma once

#include "server/poll_source.h"

#include <cstdint>
#include <string>

class Server;

namespace http {

// The panel's HTTP server; it owns no socket until it serves pages.
class Server {
 public:
  explicit Server(std::string name) : name_(std::move(name)) {}
  // Port 0 leaves the server off; false whenever nothing listens.
  bool listen(uint16_t port);
  bool listening() const { return false; }

 private:
  std::string name_;
};

}  // namespace http

class AdminPanel : public PollSource {
 public:
  // Adds itself to the server's poll sources and a tick hook.
  AdminPanel(::Server& server, std::string pageFile);
  ~AdminPanel() override;
  AdminPanel(const AdminPanel&) = delete;
  AdminPanel& operator=(const AdminPanel&) = delete;

  void collectPoll(std::vector<pollfd>& fds) override;
  void handlePoll(const pollfd* fds, size_t count) override;

  http::Server http{"admin panel"};
  const std::string& pageFile() const { return pageFile_; }

 private:
  ::Server& server_;
  std::string pageFile_;
};
