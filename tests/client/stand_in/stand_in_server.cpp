// A stand-in for the game server, started by the harness tests in its place:
// it takes the same options, opens TCP and UDP on the game port, greets every
// connection with session number 7 and stops on SIGINT or SIGTERM with
// "stopping" and exit code 0. It reports what it was given ("cwd ...",
// "payload key set", "arg ...") so the harness tests can check the launch.
// "--exit <code>" ends it at once with that code; "--ignore-term" makes it
// ignore SIGTERM (to test the harness's kill after a time-out).
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/socket.h"

namespace {

std::atomic<bool> stopFlag{false};

void onSignal(int) { stopFlag = true; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool ignoreTerm = false;
  for (int i = 1; i < argc; ++i) {
    std::printf("arg %s\n", argv[i]);
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      std::printf("early exit\n");
      return std::atoi(argv[i + 1]);
    }
    if (std::strcmp(argv[i], "--ignore-term") == 0) ignoreTerm = true;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) std::printf("cwd %s\n", cwd);
  if (const char* key = std::getenv("BRIMWHIRL_PAYLOAD_KEY")) std::printf("payload key set: %zu\n", std::strlen(key));
  std::fflush(stdout);

  startNetwork();
  Socket listener = openListenSocket(SOCK_STREAM, static_cast<uint16_t>(port));
  Socket udp = openListenSocket(SOCK_DGRAM, static_cast<uint16_t>(port));
  if (listener == kNoSocket || udp == kNoSocket) return 1;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, ignoreTerm ? SIG_IGN : onSignal);
  logLine("INFO", "listening on TCP and UDP port %d", port);

  const unsigned char greeting[17] = {1, 0, 0, 0, 1, 8, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
  while (!stopFlag) {
    PollFd fd{listener, POLLIN, 0};
    if (pollSockets(&fd, 1, 50) == 1) {
      Socket client = ::accept(listener, nullptr, nullptr);
      if (client != kNoSocket) {
        sendSocket(client, greeting, sizeof greeting);
        closeSocket(client);
      }
    }
  }
  logLine("INFO", "stopping");
  closeSocket(listener);
  closeSocket(udp);
  return 0;
}
