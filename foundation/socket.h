// The thin socket layer: POSIX calls under the names the server uses, and the
// one function that opens every listening socket.
//
// Rules the rest of the server relies on:
// - every socket is non-blocking; a read, write or accept that fails with an
//   error for which wouldBlock() is true is simply tried again later;
// - a peer that resets its connection never kills the process: startNetwork
//   ignores SIGPIPE, and sendSocket sends with MSG_NOSIGNAL as well;
// - listening sockets are dual-stack IPv6, so IPv4 peers show up as
//   IPv4-mapped addresses (net::Endpoint treats them as IPv4).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A socket handle; kNoSocket (-1) means there is none.
using Socket = int;
constexpr Socket kNoSocket = -1;

// One entry of a poll set: the socket, the events wanted, the events returned.
using PollFd = pollfd;

// Prepares the process for sockets (ignores SIGPIPE). Call once before any
// socket is made; true on success.
bool startNetwork();
// The counterpart of startNetwork; returns 0 (nothing to release on Linux).
int stopNetwork();

// Closes the socket unless it is kNoSocket; errors are ignored.
void closeSocket(Socket s);
// Switches the socket to non-blocking mode; true on success.
bool setNonBlocking(Socket s);
// The error code (errno) of the last failed socket call on this thread.
int lastSocketError();
// True for the would-block and interrupted codes (EAGAIN, EWOULDBLOCK,
// EINTR): the call is simply tried again later.
bool wouldBlock(int error);
// True for the errors of an accept that mean the process or the system ran
// out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the
// listener stays readable, so accepting again at once would only spin.
bool outOfResources(int error);
// Waits up to timeoutMs for events on the entries (poll()); returns poll's
// result: the number of ready entries, 0 on time-out, -1 on error (see
// lastSocketError; an interruption by a signal gives EINTR).
int pollSockets(PollFd* fds, size_t count, int timeoutMs);

// Sends on a connected socket without raising SIGPIPE; send()'s result.
ssize_t sendSocket(Socket s, const void* data, size_t size);
// Milliseconds since the kernel completed the handshake of an accepted TCP
// socket that has sent nothing yet: how long its client has been connected,
// the time it waited in the listen queue included (the kernel's time of the
// last send, which the handshake sets). 0 when the kernel does not say.
int64_t connectedForMs(Socket s);

// The listen backlog of the game's sockets: connections the kernel holds
// completed until the loop accepts them.
constexpr int kListenBacklog = 128;

// Opens a dual-stack IPv6 socket of type SOCK_STREAM (listening with the
// backlog, SO_REUSEADDR so a quick restart can bind again) or SOCK_DGRAM,
// bound to the any-address on port (0: the system picks one), non-blocking.
// On failure logs ERROR "socket(): error %d", "bind(%u): error %d" or
// "listen(%u): error %d" and returns kNoSocket, leaving nothing open.
Socket openListenSocket(int type, uint16_t port, int backlog = kListenBacklog);
