// Who sent a datagram or a text query, and the way an answer goes back.
// Built on the stack by each carrier and passed by const reference.
//
// Carrier                               endpoint          session  rtcId  streamSession
// UDP                                   sender            null     0      null
// WebRTC unreliable channel, session    Session::address  session  0      null
// WebRTC unreliable channel, no session zero              null     id     null
// command 11 in the stream              Session::address  null     0      session
// WebSocket channel 1                   Session::address  session  0      session
#pragma once

#include "foundation/endpoint.h"

#include <cstdint>

struct Session;

struct Peer {
  net::Endpoint endpoint;            // sender address
  Session* session = nullptr;        // session whose datagram channel carried it
  uint64_t rtcId = 0;                // WebRTC connection id of a peer without a session
  Session* streamSession = nullptr;  // session whose stream carried it
};
