// The message stream and the datagram path of the running program, spoken by
// the test client over loopback.
#include "tests/client/datagram_client.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

class Protocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
        ASSERT_TRUE(server.start()) << server.error();
    }
    void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }
    ServerProcess server;
};

TEST_F(Protocol, GreetingStartAndAcknowledgement) {
    for (const uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        StreamClient client;
        ASSERT_TRUE(client.open(server.gamePort(), flags));
        EXPECT_NE(client.sessionNumber(), 0u);
        ASSERT_TRUE(client.sendAck(0));
        const auto reply = client.waitFor(6, 3000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload.size(), flags == 2 ? 4u : 0u);
    }
}

TEST_F(Protocol, ResumeOfANumberNobodyLeftIsRefused) {
    StreamClient client;
    ASSERT_TRUE(client.connect(server.gamePort()));
    ASSERT_TRUE(client.waitGreeting(3000));
    const auto reply = client.resume(client.sessionNumber() + 1, 2, 0);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(client.closed());
    EXPECT_NE(server.log().find("resume refused"), std::string::npos);
}

// The first datagram binds the UDP path; echoes come back over it; with
// acknowledgements on, a datagram not answered otherwise is acknowledged by
// a keep-alive within a moment.
TEST_F(Protocol, DatagramsEchoAndKeepAlive) {
    for (const uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        StreamClient stream;
        ASSERT_TRUE(stream.open(server.gamePort(), flags));
        DatagramClient udp;
        ASSERT_TRUE(udp.open(server.gamePort()));
        udp.setSession(stream.sessionNumber());
        udp.setAcks(flags == 2);
        ASSERT_TRUE(udp.send(kDgEcho, toBytes("ping")));
        const auto echo = udp.waitFor(kDgEcho, 3000);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->payload, toBytes("ping"));
        EXPECT_EQ(echo->number, stream.sessionNumber());
        EXPECT_TRUE(echo->flags & kDatagramFromServer);
        if (flags == 2) {
            ASSERT_TRUE(echo->ack);
            EXPECT_EQ(*echo->ack, udp.lastSent());
            ASSERT_TRUE(udp.send(kDgKeepAlive));
            const auto keepAlive = udp.waitFor(kDgKeepAlive, 3000);
            ASSERT_TRUE(keepAlive);
            ASSERT_TRUE(keepAlive->ack);
            EXPECT_EQ(*keepAlive->ack, udp.lastSent());
        }
        ASSERT_TRUE(udp.send(kDgProbe));
        EXPECT_TRUE(udp.waitFor(kDgProbeAnswer, 3000));
    }
}

TEST_F(Protocol, DatagramOfAnotherNumberIsDropped) {
    StreamClient stream;
    ASSERT_TRUE(stream.open(server.gamePort(), 0));
    DatagramClient udp;
    ASSERT_TRUE(udp.open(server.gamePort()));
    udp.setSession(stream.sessionNumber() ^ 0x5a5a);
    ASSERT_TRUE(udp.send(kDgEcho, toBytes("x")));
    EXPECT_FALSE(udp.next(500));
}

}  // namespace
