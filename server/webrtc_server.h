// The server's use of the WebRTC transport: switching it on from the
// settings, the "rtcoffer" text query of the master servers, and the five
// callables through which WebRtc reports to the server. Server::startWebRtc
// wires these up; they are declared here so that tests can drive them.
//
// Two kinds of connection id (see server/webrtc.h): from kFirstRtcId up a
// WebRTC-only client relayed by a master server, whose "tcp" channel becomes
// a Session with that Session::rtcId; below it the Session::id of a WebSocket
// session that moved only its datagrams to a "udp" channel.
//
// Wire format of the answer to a relayed offer, one UDP datagram from the
// game port to the master:
//   0xFF 0xFF 0xFF 0xFF, "rtcanswer", 0x0A, {"id":<offer id>,"sdp":"<answer>"}
// (compact JSON, nothing after it).
#pragma once

#include "server/webrtc.h"

#include <cstdint>
#include <string>

class Server;
struct Peer;

// Offers from one client address ("from" of the master) waiting for their
// "tcp" channel; more are refused without using up a connection id.
constexpr size_t kMaxPendingRtcOffersPerAddress = 32;

// The five callables, each holding the server.
WebRtc::Callbacks webRtcCallbacks(Server& server);
// The text-query handler of "rtcoffer": acts only on queries from a trusted
// master that came over plain UDP, while WebRTC is on.
void rtcOfferQuery(Server& server, const Peer& peer, const std::string& key, const std::string& value);
// The datagram that answers a relayed offer.
std::string rtcAnswerDatagram(int64_t offerId, const std::string& sdp);
// The client address of a WebRTC session from the layer's "host:port":
// the host alone, without brackets; "?" when nothing is left.
std::string rtcClientAddress(const std::string& address);
