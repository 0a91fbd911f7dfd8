// Datagram round trips per second over loopback UDP: through the server's
// datagram path (a session bound by its number, the echo command) and, in
// the same run, through a bare recvfrom/sendto echo loop on another thread.
// The ratio of the two counters shows how close the server's path comes to
// what the machine's loopback allows.
#include "foundation/socket.h"
#include "server/frame.h"
#include "server/server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

int connectedUdp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return fd;
}

bool roundTrip(int fd, const uint8_t* out, size_t size, uint8_t* in, size_t room) {
    if (::send(fd, out, size, 0) < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    return ::recv(fd, in, room, 0) > 0;
}

// The echo datagram of a session: header of 17 bytes and 32 payload bytes.
std::vector<uint8_t> echoDatagram(uint32_t number, int32_t sequence) {
    std::vector<uint8_t> d;
    putU32(d, number);
    putU32(d, static_cast<uint32_t>(sequence));
    putU32(d, 4);
    d.push_back(0);
    putU32(d, 32);
    d.resize(d.size() + 32, 0x5a);
    return d;
}

void BM_ServerEcho(benchmark::State& state) {
    startNetwork();
    Server server(nullptr, nullptr);
    std::atomic<bool> quit{false};
    bool stop = false;
    server.loopHooks.push_back([&](Server&) { stop = quit.load(std::memory_order_relaxed); });
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in any = loopback(0);
        ::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
        const uint16_t candidate = localPort(probe);
        ::close(probe);
        if (server.listen(candidate, 0)) port = candidate;
    }
    if (port == 0) {
        state.SkipWithError("no free port");
        return;
    }
    std::thread loop([&] { server.run(stop); });

    // The stream connection gives the session number.
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(port);
    ::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    uint8_t greeting[kFrameHeaderBytes + 8];
    size_t got = 0;
    while (got < sizeof(greeting)) {
        const ssize_t n = ::recv(tcp, greeting + got, sizeof(greeting) - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const uint32_t number = getU32(greeting + kFrameHeaderBytes);
    const int udp = connectedUdp(port);
    uint8_t in[2048];
    int32_t sequence = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> d = echoDatagram(number, ++sequence);
        if (!roundTrip(udp, d.data(), d.size(), in, sizeof(in))) {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    quit = true;
    loop.join();
    server.shutdown();
    ::close(udp);
    ::close(tcp);
}
BENCHMARK(BM_ServerEcho)->UseRealTime();

// The physical limit: a thread that only echoes what it receives.
void BM_BareEcho(benchmark::State& state) {
    const int echo = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in any = loopback(0);
    ::bind(echo, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
    std::atomic<bool> quit{false};
    std::thread loop([&] {
        uint8_t buffer[2048];
        while (!quit.load(std::memory_order_relaxed)) {
            pollfd p{echo, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t n = sizeof(from);
            const ssize_t size = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (size > 0) ::sendto(echo, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    });
    const int udp = connectedUdp(localPort(echo));
    const std::vector<uint8_t> d = echoDatagram(1, 1);
    uint8_t in[2048];
    for (auto _ : state) {
        if (!roundTrip(udp, d.data(), d.size(), in, sizeof(in))) {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    quit = true;
    loop.join();
    ::close(udp);
    ::close(echo);
}
BENCHMARK(BM_BareEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
