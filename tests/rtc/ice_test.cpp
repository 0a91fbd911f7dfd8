// The ICE-lite agent on loopback, without a browser: binding requests with
// the answer's credentials are answered with our mapped address and
// integrity under the answer's password; anything else gets no reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "rtc/rtc.h"
#include "rtc/stun.h"

namespace {

// A data-channel-only offer whose ufrag is Xz3r; these tests exchange only STUN, so DTLS and the
// fingerprint are never exercised.
const char* const kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xz3r\r\na=ice-pwd:5KpTq1GCSGxnXyhy0dH8PVYz\r\n"
    "a=fingerprint:sha-256 "
    "2E:0D:9B:1B:7D:F6:7B:6C:55:51:48:7A:86:3B:1F:D5:66:07:0B:7E:A1:2C:3F:46:8C:E6:AB:9C:16:B3:71:6B\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";

// Returns the text after "a=name:" up to the next CRLF, or an empty string when the attribute is
// absent. The 3 counts "a=" and the colon, so for "ice-ufrag" the value starts 12 characters past
// the match. Without a CRLF, npos minus at still reaches the end of the text.
std::string attribute(const std::string& sdp, const std::string& name) {
  auto at = sdp.find("a=" + name + ":");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  return sdp.substr(at, sdp.find("\r\n", at) - at);
}

class IceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::Configuration config;
    config.bindAddress = "127.0.0.1";
    config.enableIceUdpMux = true;
    config.portRangeBegin = config.portRangeEnd = 0;
    pc = std::make_shared<rtc::PeerConnection>(config);
    // Applying the offer produces the answer at once, so localDescription is read immediately.
    pc->setRemoteDescription(rtc::Description(kOffer, rtc::Description::Type::Offer));
    std::string answer = *pc->localDescription();
    ufrag = attribute(answer, "ice-ufrag");
    pwd = attribute(answer, "ice-pwd");
    auto m = answer.find("m=application ");
    // 14 is the length of "m=application "; stoi stops at the space after the port.
    serverPort = uint16_t(std::stoi(answer.substr(m + 14)));
    // Checks are taken once the engine thread attached the peer.
    for (int i = 0; i < 100 && pc->gatheringState() != rtc::PeerConnection::GatheringState::Complete; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel pick a free port; getsockname reads it back so the tests
    // can compare it with the mapped address in the reply.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    clientPort = ntohs(local.sin_port);
  }
  void TearDown() override {
    close(fd);
    pc->close();
    rtc::Cleanup().wait();
  }

  // Builds a binding request as a controlling peer would send it; each call writes an increasing
  // count into the first transaction byte, so the first request has id 1.
  std::vector<uint8_t> request(const std::string& username, const std::string& key, bool useCandidate) {
    std::array<uint8_t, 12> transaction{};
    transaction[0] = uint8_t(++sent);
    rtc::stun::Writer w(rtc::stun::kBindingRequest, transaction);
    w.addAttribute(rtc::stun::kUsername, std::span(reinterpret_cast<const uint8_t*>(username.data()), username.size()));
    const uint8_t priority[4] = {0x6e, 0, 0x01, 0xff};
    w.addAttribute(rtc::stun::kPriority, priority);
    const uint8_t tieBreaker[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.addAttribute(rtc::stun::kIceControlling, tieBreaker);
    // USE-CANDIDATE has no value and asks the agent to select this address.
    if (useCandidate) w.addAttribute(rtc::stun::kUseCandidate, {});
    // MESSAGE-INTEGRITY goes before FINGERPRINT, the order STUN requires.
    w.addMessageIntegrity(key);
    w.addFingerprint();
    return w.bytes();
  }

  // Sends one datagram to the server and waits for a reply.
  std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& datagram, int waitMs) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(serverPort);
    // The send result is not checked; a lost datagram just shows up as no reply.
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 on timeout and a negative value on error, and both yield nullopt.
    if (poll(&p, 1, waitMs) <= 0) return std::nullopt;
    // recv on UDP cuts a datagram that is longer than the buffer; 2048 bytes exceeds any binding
    // response these tests expect.
    std::vector<uint8_t> reply(2048);
    ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    if (n < 0) return std::nullopt;
    reply.resize(size_t(n));
    return reply;
  }

  std::shared_ptr<rtc::PeerConnection> pc;
  std::string ufrag, pwd;
  uint16_t serverPort = 0, clientPort = 0;
  int fd = -1;
  int sent = 0;
};

TEST_F(IceTest, AnswersAValidCheckAndSelectsItsAddress) {
  ASSERT_FALSE(ufrag.empty());
  ASSERT_GE(pwd.size(), 22u);
  // The username is our ufrag, a colon, then the offer's ufrag; the reply must be signed with our
  // password.
  auto reply = exchange(request(ufrag + ":Xz3r", pwd, true), 2000);
  ASSERT_TRUE(reply) << "no binding response";
  auto m = rtc::stun::parse(*reply);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, rtc::stun::kBindingSuccess);
  // Matches the transaction count of 1 written by request().
  EXPECT_EQ(m->transactionId[0], 1);
  EXPECT_NE(m->fingerprintOffset, 0u);
  EXPECT_TRUE(rtc::stun::checkIntegrity(*reply, *m, pwd));
  ASSERT_TRUE(m->xorMappedAddress);
  // xorMappedAddress is a sockaddr_storage, viewed as IPv4 because the client socket is IPv4.
  auto* mapped = reinterpret_cast<const sockaddr_in*>(&*m->xorMappedAddress);
  EXPECT_EQ(ntohs(mapped->sin_port), clientPort);
  EXPECT_EQ(ntohl(mapped->sin_addr.s_addr), INADDR_LOOPBACK);
  // A valid check carrying USE-CANDIDATE makes its source the peer's remote address.
  EXPECT_EQ(pc->remoteAddress(), std::optional<std::string>("127.0.0.1:" + std::to_string(clientPort)));
}

TEST_F(IceTest, IgnoresChecksItCannotTrust) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
  };
  std::vector<Case> cases;
  // Each case differs from the accepted request in one respect; the 300 ms wait per case keeps the
  // test short.
  cases.push_back({"a wrong password", request(ufrag + ":Xz3r", "wrong-password-0123456789", true)});
  cases.push_back({"an unknown ufrag", request("nobody:Xz3r", pwd, true)});
  cases.push_back({"a username without colon", request(ufrag, pwd, true)});
  auto damaged = request(ufrag + ":Xz3r", pwd, true);
  // The last byte lies inside FINGERPRINT because addFingerprint ran last.
  damaged[damaged.size() - 1] ^= 1;  // FINGERPRINT
  cases.push_back({"a damaged fingerprint", damaged});
  // 22 is the first byte of a DTLS handshake record; from an address that passed no check it must
  // be dropped.
  cases.push_back({"a DTLS record from an unchecked address", std::vector<uint8_t>{22, 0xfe, 0xfd, 0, 0, 0, 0}});
  for (const auto& c : cases) EXPECT_FALSE(exchange(c.datagram, 300)) << c.what;
  // None of the rejected datagrams may select an address.
  EXPECT_FALSE(pc->remoteAddress());
}

}  // namespace
