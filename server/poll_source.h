// The base of objects that own sockets of their own and want them served by
// the server's poll loop (the admin panel's HTTP server, the WebRTC
// transport). Each pass, Server::run asks every source for its poll entries,
// waits on them together with its own epoll set (one ppoll), and hands back
// exactly those entries, in the same order, with their results. A source
// with many sockets makes every pass visit them all: keep the entries few.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

class PollSource {
 public:
  virtual ~PollSource() = default;
  // Append one entry per socket to watch, with the events wanted.
  virtual void collectPoll(std::vector<pollfd>& fds) = 0;
  // The entries appended in this pass's collectPoll, with their results;
  // called once per pass whose poll did not fail, also after a time-out.
  virtual void handlePoll(const pollfd* fds, size_t count) = 0;
};
