// The numberings of one session without sockets: which sender's datagram is
// new under which numbering, and what a datagram, a move of the path, a
// take-over, a take-back and a resume carry and reset. One table of
// scenarios over the senders (the path held, another port of its host, the
// stream's host, another address of the client, a stranger) and the own
// carrier, each step checked as it goes and the numberings checked at the
// end.
#include "server/datagram_numbering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

net::Endpoint at(const char* ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

// The stream comes from 10.0.0.1. The client's UDP leaves from its stream's
// host, or from a second address of its own (10.0.0.2).
const net::Endpoint kClient = at("10.0.0.1", 5000);
const net::Endpoint kClientOtherPort = at("10.0.0.1", 6000);  // a NAT's new port, or a neighbour
const net::Endpoint kSecond = at("10.0.0.2", 5000);
const net::Endpoint kSecondOtherPort = at("10.0.0.2", 6000);
const net::Endpoint kStranger = at("10.0.0.3", 7000);
const char* const kStreamHost = "10.0.0.1";
constexpr uint32_t kClientPrint = 11;    // the content of the client's datagrams
constexpr uint32_t kStrangerPrint = 99;  // what a stranger sends under the same sequences

// One session's numberings with the endpoint it holds, driven as the
// datagram path drives them, on a clock of its own (steady ms).
struct Paths {
  DatagramNumberings n;
  net::Endpoint held;
  int64_t nowMs = 1000000;

  Paths() { n.session.jump.sinceMs = nowMs; }  // the session starts now

  bool udp(const net::Endpoint& from, int32_t sequence, uint32_t print) {
    const SenderRule rule = n.ruleFor(from, held, kStreamHost, nowMs);
    const DatagramOffer offer = n.offer(rule, held, sequence, print, nowMs, true);
    if (offer.pathChanged) held = from;
    return offer.taken;
  }
  bool carrier(int32_t sequence, uint32_t print) {
    return n.offer(SenderRule::ownCarrier(), held, sequence, print, nowMs, false).taken;
  }
  void resume() {
    n = n.carriedByResume(held);
    held = net::Endpoint{};
  }
};

// One step of a scenario: a datagram over UDP (from set) or on the own
// carrier, time passing, or a resume; with whether the datagram is new.
struct Step {
  enum Kind { kUdp, kCarrier, kWait, kResume } kind;
  net::Endpoint from;
  int32_t sequence = 0;  // the first of `count`, one after another
  int count = 1;
  uint32_t print = kClientPrint;
  bool taken = false;
  int64_t waitMs = 0;
};
Step udp(const net::Endpoint& from, int32_t sequence, bool taken, int count = 1, uint32_t print = kClientPrint) {
  return {Step::kUdp, from, sequence, count, print, taken, 0};
}
Step stranger(const net::Endpoint& from, int32_t sequence, bool taken, int count = 1) {
  return udp(from, sequence, taken, count, kStrangerPrint);
}
Step carrier(int32_t sequence, bool taken, uint32_t print = kClientPrint) {
  return {Step::kCarrier, {}, sequence, 1, print, taken, 0};
}
Step wait(int64_t ms) { return {Step::kWait, {}, 0, 1, 0, false, ms}; }
Step resume() { return {Step::kResume, {}, 0, 1, 0, false, 0}; }

// The numberings after a scenario. The ack is what the UDP path sends back.
struct Expect {
  std::optional<net::Endpoint> held;  // nullopt: none
  bool provisional = false;
  int32_t session = 0;  // highest of each
  int32_t path = 0;
  int32_t carrier = 0;
  int32_t ack = 0;
  std::optional<net::Endpoint> former;
};

TEST(DatagramNumberings, WhatEachSenderCarriesAndResets) {
  constexpr int32_t kWindow = static_cast<int32_t>(kDatagramSequenceWindow);
  const int64_t silent = kDatagramPathSilenceMs;
  const struct {
    const char* name;
    std::vector<Step> steps;
    Expect expect;
  } cases[] = {
      {"own path: any rate within the window; beyond it nothing",
       {udp(kClient, 1, true, 2000), udp(kClient, 2000 + kWindow + 1, false), udp(kClient, 2000 + kWindow, true),
        udp(kClient, 2000, false)},
       {kClient, false, 2000 + kWindow, 2000 + kWindow, 0, 2000 + kWindow, std::nullopt}},
      {"a newcomer beyond the reach is refused, within it taken",
       {udp(kClient, 65, false), udp(kClient, 64, true)},
       {kClient, false, 64, 64, 0, 64, std::nullopt}},
      {"an active path is not moved by another port of its host or the stream's host",
       {udp(kClient, 1, true, 10), udp(kClientOtherPort, 11, false), wait(silent - 1), udp(kClientOtherPort, 11, false),
        udp(kClient, 11, true)},
       {kClient, false, 11, 11, 0, 11, std::nullopt}},
      {"a silent path moves within the reach; its former holder takes it back with its own numbering",
       {udp(kClient, 1, true, 10), wait(silent), stranger(kClientOtherPort, 10 + 1500, false),
        stranger(kClientOtherPort, 10 + 600, true), udp(kClient, 11, true), stranger(kClientOtherPort, 611, false)},
       {kClient, false, 11, 11, 0, 11, std::nullopt}},
      {"a NAT's new port takes the silent path; the old port returns only with its next datagram, no copy",
       {udp(kClient, 1, true, 10), wait(silent), udp(kClientOtherPort, 11, true, 5), udp(kClient, 11, false),
        udp(kClient, 16, true)},
       {kClient, false, 16, 16, 0, 16, std::nullopt}},
      {"a move from elsewhere is refused, silent or not",
       {udp(kClient, 1, true, 10), wait(60000), stranger(kStranger, 12, false)},
       {kClient, false, 10, 10, 0, 10, std::nullopt}},
      {"a stranger's provisional path: the stream's host takes it over under the session's numbering",
       {stranger(kStranger, 1, true, 30), udp(kClient, 1, true), stranger(kStranger, 31, false), udp(kClient, 2, true)},
       {kClient, false, 2, 2, 0, 2, std::nullopt}},
      {"a second address: its provisional numbering carries to the stream's host",
       {udp(kSecond, 1, true, 20000), wait(1000), udp(kClient, 20001, true), udp(kSecond, 20002, false)},
       {kClient, false, 20001, 20001, 0, 20001, std::nullopt}},
      {"a second address: another port of it moves the silent path, provisional still",
       {udp(kSecond, 1, true, 100), wait(silent), udp(kSecondOtherPort, 101, true)},
       {kSecondOtherPort, true, 0, 101, 0, 101, kSecond}},
      {"resume: the path held becomes the former one and continues its numbering; its old sequences are replays",
       {udp(kSecond, 1, true, 20000), resume(), wait(1000), udp(kSecond, 100, false), udp(kSecond, 20000, false),
        udp(kSecond, 20001, true)},
       {kSecond, true, 0, 20001, 0, 20001, std::nullopt}},
      {"resume: a new port of the former path's host within its reach",
       {udp(kSecond, 1, true, 20000), resume(), wait(2000), udp(kSecondOtherPort, 20000 + 600, false), wait(1000),
        udp(kSecondOtherPort, 20000 + 600, true)},
       {kSecondOtherPort, true, 0, 20600, 0, 20600, std::nullopt}},
      {"resume: the session's numbering carries the outage in its reach",
       {udp(kClient, 1, true, 100), resume(), wait(60000), udp(kSecond, 100 + 1800, true)},
       {kSecond, true, 100, 1900, 0, 1900, kClient}},
      {"resume: nothing held, and a stranger's far sequence takes nothing",
       {udp(kClient, 1, true, 100), resume(), stranger(kStranger, 100 + 5000, false)},
       {std::nullopt, false, 100, 100, 0, 100, kClient}},
      {"carrier: a copy of a UDP datagram is handled once, either way round",
       {udp(kClient, 1, true, 3), carrier(2, false), carrier(4, true), udp(kClient, 4, false), udp(kClient, 5, true)},
       {kClient, false, 5, 5, 4, 5, std::nullopt}},
      {"carrier: a stranger's datagrams under the client's sequences hold nothing back",
       {stranger(kStranger, 1, true, 10), carrier(1, true), carrier(2, true), carrier(10, true), carrier(10, false)},
       {kStranger, true, 10, 10, 10, 10, std::nullopt}},
      {"carrier: older than the record of the client's path, not handled again",
       {udp(kClient, 1, true), carrier(1, false), udp(kClient, 2, true, 300), carrier(2, false), carrier(45, false),
        carrier(46, false), carrier(302, true)},
       {kClient, false, 302, 302, 302, 301, std::nullopt}},
      {"carrier: a stranger's record far ahead holds the client's stream back in nothing",
       {stranger(kStranger, 1, true), stranger(kStranger, 5000, true), carrier(2, true), carrier(3, true)},
       {kStranger, true, 3, 5000, 3, 5000, std::nullopt}},
      {"carrier: beyond the window it catches the UDP numbering up",
       {udp(kClient, 1, true), udp(kClient, 100000, false), carrier(100001, true), udp(kClient, 100001, false),
        udp(kClient, 100002, true)},
       {kClient, false, 100002, 100002, 100001, 100002, std::nullopt}},
      {"carrier: while a mover holds the path, the former's record still tells copies",
       {udp(kClient, 1, true, 10), wait(silent), stranger(kClientOtherPort, 200, true), carrier(5, false),
        carrier(11, true), udp(kClient, 12, true)},
       {kClient, false, 12, 12, 11, 12, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paths p;
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (step.kind) {
        case Step::kUdp:
          for (int k = 0; k < step.count; ++k)
            ASSERT_EQ(p.udp(step.from, step.sequence + k, step.print), step.taken) << step.sequence + k;
          break;
        case Step::kCarrier:
          ASSERT_EQ(p.carrier(step.sequence, step.print), step.taken) << step.sequence;
          break;
        case Step::kWait:
          p.nowMs += step.waitMs;
          break;
        case Step::kResume:
          p.resume();
          break;
      }
    }
    const Expect& e = c.expect;
    EXPECT_EQ(p.held.len != 0, e.held.has_value());
    if (e.held) {
      EXPECT_EQ(p.held.text(), e.held->text());
    }
    EXPECT_EQ(p.n.pathProvisional, e.provisional);
    EXPECT_EQ(p.n.session.highest, e.session);
    EXPECT_EQ(p.n.path().highest, e.path);
    EXPECT_EQ(p.n.carrier.highest, e.carrier);
    EXPECT_EQ(p.n.ackToSend(false), e.ack);
    EXPECT_EQ(p.n.formerAddress.len != 0, e.former.has_value());
    if (e.former) {
      EXPECT_EQ(p.n.formerAddress.text(), e.former->text());
    }
  }
}

}  // namespace
