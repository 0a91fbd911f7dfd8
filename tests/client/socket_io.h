// Deadline-bounded work on the test client's non-blocking TCP sockets,
// shared by the stream and WebSocket clients: connecting, sending everything,
// and reading what arrives. Nothing here waits past the time it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/client/wire.h"

namespace testclient {

// Milliseconds left until deadlineMs (steady clock), never below 0.
int remainingMs(int64_t deadlineMs);

// A non-blocking TCP socket (no Nagle delay) connected to ip:port within
// timeoutMs, bound first to sourceIp when that is not empty; -1 on failure.
int connectTcp(const std::string& ip, uint16_t port, int timeoutMs, const std::string& sourceIp = "");

// Sends every byte, waiting for room up to timeoutMs in all; false when the
// connection broke or the time ran out.
bool sendAll(int socket, const Bytes& bytes, int timeoutMs);

// Waits until deadlineMs for bytes and reads what came into buffer: the
// count (> 0), 0 when the peer closed the connection (or it broke), -1 when
// nothing came in time.
ssize_t receiveSome(int socket, uint8_t* buffer, size_t size, int64_t deadlineMs);

}  // namespace testclient
