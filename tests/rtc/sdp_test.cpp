// SDP offer reading, the answer we write, DATA_CHANNEL_OPEN coding, and the
// refusals of PeerConnection::setRemoteDescription.
#include <gtest/gtest.h>

#include <algorithm>

#include "rtc/dcep.h"
#include "rtc/rtc.h"
#include "rtc/sdp.h"

namespace {

// What a current Chromium offers for data channels only.
const char* const kChromeOffer =
    "v=0\r\n"
    "o=- 4215617381742187233 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xz3r\r\n"
    "a=ice-pwd:5KpTq1GCSGxnXyhy0dH8PVYz\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "2E:0D:9B:1B:7D:F6:7B:6C:55:51:48:7A:86:3B:1F:D5:66:07:0B:7E:A1:2C:3F:46:8C:E6:AB:9C:16:B3:71:6B\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// Replaces only the first occurrence and returns the text unchanged when from is missing, so a
// case whose pattern is absent would silently test the untouched offer.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SdpTest, ReadsTheBrowsersOffer) {
  std::string error;
  // error receives the reason whenever the offer is refused.
  auto offer = rtc::sdp::parseOffer(kChromeOffer, &error);
  ASSERT_TRUE(offer) << error;
  EXPECT_EQ(offer->iceUfrag, "Xz3r");
  EXPECT_EQ(offer->icePwd, "5KpTq1GCSGxnXyhy0dH8PVYz");
  EXPECT_EQ(offer->setup, "actpass");
  EXPECT_EQ(offer->sctpPort, 5000);
  EXPECT_EQ(offer->maxMessageSize, 262144u);
  EXPECT_TRUE(offer->bundle);
  ASSERT_EQ(offer->sections.size(), 1u);
  EXPECT_EQ(offer->sections[0].mid, "0");
  ASSERT_EQ(offer->fingerprints.size(), 1u);
  EXPECT_EQ(offer->fingerprints[0].algorithm, "sha-256");
  // 32 bytes is the sha-256 digest size; checking the first and last bytes catches parsing of the
  // colon-separated text that is off by one.
  ASSERT_EQ(offer->fingerprints[0].hash.size(), 32u);
  EXPECT_EQ(offer->fingerprints[0].hash[0], 0x2E);
  EXPECT_EQ(offer->fingerprints[0].hash[31], 0x6B);
}

TEST(SdpTest, SessionLevelAttributesAndLineEnds) {
  // Credentials at session level, "\n" line ends, no max-message-size.
  std::string text =
      "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\na=ice-ufrag:abcd\na=ice-pwd:0123456789012345678901\n"
      "a=fingerprint:SHA-256 AA:BB\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=mid:data\n";
  std::string error;
  auto offer = rtc::sdp::parseOffer(text, &error);
  ASSERT_TRUE(offer) << error;
  EXPECT_EQ(offer->iceUfrag, "abcd");
  // The algorithm name is lowercased, so "SHA-256" reads as "sha-256".
  EXPECT_EQ(offer->fingerprints.at(0).algorithm, "sha-256");
  // Defaults apply when the offer omits max-message-size and sctp-port.
  EXPECT_EQ(offer->maxMessageSize, rtc::sdp::kDefaultMaxMessageSize);
  EXPECT_EQ(offer->sctpPort, rtc::sdp::kDefaultSctpPort);
  EXPECT_EQ(offer->sections.at(0).mid, "data");
  // Without an a=group:BUNDLE line, bundle stays false.
  EXPECT_FALSE(offer->bundle);
}

TEST(SdpTest, RefusesOffersItCannotAnswer) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Each case breaks one thing in the browser's offer. A short password falls under the 22
  // characters ICE requires. A passive offer is refused because the answer takes the passive role
  // itself. 70000 exceeds the 16-bit port range. "2E:0D:9" leaves a one-digit byte group.
  const Case cases[] = {
      {"not SDP", "hello"},
      {"no data channel",
       replace(kChromeOffer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 111")},
      {"the old SCTP format", replace(kChromeOffer, "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5000")},
      {"no ufrag", replace(kChromeOffer, "a=ice-ufrag:Xz3r\r\n", "")},
      {"a short password", replace(kChromeOffer, "a=ice-pwd:5KpTq1GCSGxnXyhy0dH8PVYz", "a=ice-pwd:short")},
      {"no fingerprint", replace(kChromeOffer, "a=fingerprint:", "a=x-fingerprint:")},
      {"a malformed fingerprint", replace(kChromeOffer, "2E:0D:9B", "2E:0D:9")},
      {"a passive offer", replace(kChromeOffer, "a=setup:actpass", "a=setup:passive")},
      {"a bad sctp-port", replace(kChromeOffer, "a=sctp-port:5000", "a=sctp-port:70000")},
      {"a bad max-message-size", replace(kChromeOffer, "a=max-message-size:262144", "a=max-message-size:-1")},
      {"a short media line",
       replace(kChromeOffer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=application 9")},
  };
  for (const auto& c : cases) {
    std::string error;
    // Both must hold for every case: a null result and a nonempty reason.
    EXPECT_FALSE(rtc::sdp::parseOffer(c.text, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(SdpTest, AnswerHasEverythingTheBrowserNeeds) {
  // A null error pointer is accepted when no reason is wanted.
  auto offer = rtc::sdp::parseOffer(kChromeOffer, nullptr);
  ASSERT_TRUE(offer);
  rtc::sdp::AnswerParams p;
  p.sessionId = 42;
  p.iceUfrag = "UFRG";
  p.icePwd = "PASSWORDPASSWORDPASSWOR";
  p.fingerprintSha256 = "AA:BB";
  // The first candidate supplies the connection address and the m-line port; candidates are
  // numbered from 1 in list order, with descending priorities.
  p.candidates = {{"192.0.2.7", 50000}, {"127.0.0.1", 50000}};
  p.maxMessageSize = 262144;
  // The whole answer is compared as one string, so any change in line order or line ends breaks
  // this test.
  std::string answer = rtc::sdp::buildAnswer(*offer, p);
  const std::vector<std::string> expected = {
      "v=0",
      "o=- 42 1 IN IP4 0.0.0.0",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0",
      "a=ice-lite",
      "m=application 50000 UDP/DTLS/SCTP webrtc-datachannel",
      "c=IN IP4 192.0.2.7",
      "a=mid:0",
      "a=ice-ufrag:UFRG",
      "a=ice-pwd:PASSWORDPASSWORDPASSWOR",
      "a=fingerprint:sha-256 AA:BB",
      "a=setup:passive",
      "a=sctp-port:5000",
      "a=max-message-size:262144",
      "a=candidate:1 1 UDP 2130706431 192.0.2.7 50000 typ host",
      "a=candidate:2 1 UDP 2130706175 127.0.0.1 50000 typ host",
      "a=end-of-candidates",
  };
  std::string joined;
  // Every line ends in CRLF, the last one included.
  for (const auto& line : expected) joined += line + "\r\n";
  EXPECT_EQ(answer, joined);
}

TEST(SdpTest, OtherMediaSectionsAreRejectedInOrder) {
  // Puts an audio section before the data section, so the data section becomes index 1.
  std::string text = replace(kChromeOffer, "m=application",
                             "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\nm=application");
  auto offer = rtc::sdp::parseOffer(text, nullptr);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->dataSection, 1u);
  rtc::sdp::AnswerParams p;
  p.candidates = {{"127.0.0.1", 9999}};
  // With a single candidate, the data m-line carries port 9999.
  std::string answer = rtc::sdp::buildAnswer(*offer, p);
  // The audio section is answered with port 0, which refuses it, and it keeps its format list.
  auto audio = answer.find("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n");
  auto data = answer.find("m=application 9999 ");
  ASSERT_NE(audio, std::string::npos);
  ASSERT_NE(data, std::string::npos);
  // Answer sections follow the offer's order, as the offer/answer model requires.
  EXPECT_LT(audio, data);
  // The refused section keeps its mid and is marked inactive.
  EXPECT_NE(answer.find("a=mid:a\r\na=inactive\r\n"), std::string::npos);
}

TEST(SdpTest, FingerprintTextRoundTrips) {
  std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  // Output is uppercase hex pairs joined by colons.
  EXPECT_EQ(rtc::sdp::hexFingerprint(bytes), "00:0F:A0:FF");
  // Hex input is accepted in either case.
  EXPECT_EQ(rtc::sdp::parseHexFingerprint("00:0f:A0:ff"), std::optional(bytes));
  // Refused forms are: empty, a lone digit, a trailing colon, a non-hex digit, a three-digit group
  // and a leading colon.
  for (const char* bad : {"", "0", "00:", "00:0G", "000:11", ":00"})
    EXPECT_FALSE(rtc::sdp::parseHexFingerprint(bad)) << bad;
}

TEST(DcepTest, OpenRoundTripsAndRefusesDamage) {
  rtc::dcep::Open open;
  // An unordered channel limited by retransmissions; a reliabilityParameter of 0 matches the
  // page's maxRetransmits 0.
  open.channelType = rtc::dcep::kPartialRetransmit | rtc::dcep::kUnorderedBit;
  open.priority = 256;
  open.reliabilityParameter = 0;
  open.label = "udp";
  open.protocol = "";
  auto bytes = rtc::dcep::encodeOpen(open);
  auto back = rtc::dcep::parseOpen(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->unordered());
  // kind() leaves out the unordered bit, which channelType had set.
  EXPECT_EQ(back->kind(), rtc::dcep::kPartialRetransmit);
  EXPECT_EQ(back->label, "udp");
  EXPECT_EQ(back->priority, 256);

  auto truncated = bytes;
  // With one byte missing, the declared lengths must overrun the buffer.
  truncated.pop_back();
  EXPECT_FALSE(rtc::dcep::parseOpen(truncated));
  auto unknownType = bytes;
  // Byte 1 holds the channel type, and 0x03 is not a type the parser knows.
  unknownType[1] = 0x03;
  EXPECT_FALSE(rtc::dcep::parseOpen(unknownType));
  auto ack = bytes;
  // Byte 0 is the message type, and an ACK is not an OPEN.
  ack[0] = rtc::dcep::kMessageAck;
  EXPECT_FALSE(rtc::dcep::parseOpen(ack));
}

TEST(DescriptionTest, KeepsTheTextAndItsLineEnds) {
  // "\n" line ends are stored as CRLF, which the std::string conversion returns.
  rtc::Description d("v=0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n", rtc::Description::Type::Offer);
  EXPECT_EQ(std::string(d), "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
  // generateSdp rejoins the lines with the line end it is given.
  EXPECT_EQ(d.generateSdp("\n"), "v=0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n");
  EXPECT_EQ(d.typeString(), "offer");
  // The single-argument constructor also validates the text.
  EXPECT_THROW(rtc::Description("not sdp"), std::invalid_argument);
}

TEST(PeerConnectionTest, AnswersAnOfferOnTheSharedPort) {
  rtc::Configuration config;
  config.bindAddress = "127.0.0.1";
  config.enableIceUdpMux = true;
  config.portRangeBegin = config.portRangeEnd = 0;
  // Two peers with the same configuration share the mux's single UDP port.
  auto first = std::make_shared<rtc::PeerConnection>(config);
  auto second = std::make_shared<rtc::PeerConnection>(config);
  first->setRemoteDescription(rtc::Description(kChromeOffer, rtc::Description::Type::Offer));
  second->setRemoteDescription(rtc::Description(kChromeOffer, rtc::Description::Type::Offer));
  auto a = first->localDescription();
  auto b = second->localDescription();
  ASSERT_TRUE(a && b);
  // Takes the token after the 14 characters of "m=application ".
  auto port = [](const std::string& sdp) {
    auto at = sdp.find("m=application ");
    return sdp.substr(at + 14, sdp.find(' ', at + 14) - at - 14);
  };
  std::string sa = *a, sb = *b;
  EXPECT_EQ(port(sa), port(sb)) << "both peers share one UDP port";
  EXPECT_NE(port(sa), "0");
  EXPECT_NE(sa.find(" 127.0.0.1 " + port(sa) + " typ host\r\n"), std::string::npos);
  EXPECT_NE(sa.find("a=ice-ufrag:"), std::string::npos);
  // Twenty characters cover "a=ice-ufrag:" and the first 8 characters of the ufrag.
  EXPECT_NE(sa.substr(sa.find("a=ice-ufrag:"), 20), sb.substr(sb.find("a=ice-ufrag:"), 20))
      << "each peer has its own credentials";
  // A peer takes only one offer; a second one throws runtime_error rather than invalid_argument.
  EXPECT_THROW(first->setRemoteDescription(rtc::Description(kChromeOffer, rtc::Description::Type::Offer)),
               std::runtime_error);
  // No connectivity check has arrived, so no address is selected.
  EXPECT_FALSE(first->remoteAddress());
  first->close();
  second->close();
  rtc::Cleanup().wait();
}

TEST(PeerConnectionTest, RefusesBadOffersAndServers) {
  {
    rtc::PeerConnection pc;
    std::string noFingerprint = replace(kChromeOffer, "a=fingerprint:", "a=x:");
    EXPECT_THROW(pc.setRemoteDescription(rtc::Description(noFingerprint, rtc::Description::Type::Offer)),
                 std::invalid_argument);
    // The refusal leaves the peer in its initial state with no answer.
    EXPECT_EQ(pc.gatheringState(), rtc::PeerConnection::GatheringState::New);
    EXPECT_FALSE(pc.localDescription());
  }
  {
    rtc::Configuration config;
    // A configured ICE server is refused when the offer is applied, not when the peer is
    // constructed.
    config.iceServers.push_back({"stun.example", 3478});
    rtc::PeerConnection pc(config);
    EXPECT_THROW(pc.setRemoteDescription(rtc::Description(kChromeOffer, rtc::Description::Type::Offer)),
                 std::invalid_argument);
  }
  // Runs after both peers have left their scopes.
  rtc::Cleanup().wait();
}

}  // namespace
