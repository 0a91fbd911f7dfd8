// The program's command line and start/stop, run as a real process in a
// temporary base folder on free loopback ports.
#include "tests/client/server_process.h"
#include "tests/foundation/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using testclient::pickFreePort;
using testclient::ServerOptions;
using testclient::ServerProcess;
using testclient::tcpPortListening;

namespace {

// Ports that other tests or a default configuration might also want stay
// closed: only the ports a test names are opened.
const char* const kQuietProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The program under test at another path: a hard link when the folder is on
// the build's file system (the program sees the path it was started by, as
// a copy would), else a copy.
void installProgram(const std::filesystem::path& to) {
  std::error_code linkError;
  std::filesystem::create_hard_link(BRIM_SERVER_BINARY, to, linkError);
  if (linkError) std::filesystem::copy_file(BRIM_SERVER_BINARY, to);
}

ServerOptions argsOnly(std::vector<std::string> args) {
  ServerOptions options;
  options.args = std::move(args);
  options.waitReady = false;
  return options;
}

TEST(CommandLine, BadCommandLinePrintsUsageAndExitsTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "1433", "--data"},  // last value missing
      {"--verbose", "1"},            // unknown option
      {"--port"},
      {"stray"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + " arguments)");
    ServerProcess server(argsOnly(args));
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_EQ(server.waitExit(10000), 2);
    const std::string log = server.log();
    EXPECT_NE(log.find("usage: "), std::string::npos) << log;
    EXPECT_NE(log.find(" [--port 1433] [--web-port 1434] [--data <dir>] [--properties <file>]\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("write-offline"), std::string::npos);
    EXPECT_EQ(log.find("listening"), std::string::npos) << "nothing starts on a bad command line";
  }
}

TEST(CommandLine, SignalsStopInOrderWithExitZero) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ServerProcess server;
    ASSERT_TRUE(server.writeFile("server.properties", kQuietProperties));
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_EQ(server.stop(signal), 0);
    const std::string log = server.log();
    const size_t stopping = log.find("[INFO] stopping");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_GT(stopping, log.find("listening on TCP and UDP port"));
  }
}

TEST(CommandLine, PortInUseExitsOne) {
  const uint16_t port = pickFreePort();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  ServerProcess server(argsOnly({"--port", std::to_string(port), "--web-port", "0", "--data", "data"}));
  ASSERT_TRUE(server.writeFile("server.properties", kQuietProperties));
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(server.waitExit(15000), 1) << server.log();
  EXPECT_EQ(server.log().find("stopping"), std::string::npos);
  ::close(holder);
}

// --port 0 and --web-port -1 fall back to the settings; --web-port 0 turns
// the web port off even when the settings name one.
TEST(CommandLine, PortsFromSettingsOrCommandLine) {
  struct Case {
    const char* name;
    bool gameOnCommandLine;   // else "--port 0"
    const char* webArgument;  // nullptr: no --web-port
    bool webListens;
  };
  const Case cases[] = {
      {"port 0 reads the setting", false, "0", false},
      {"web-port -1 reads the setting", true, "-1", true},
      {"no web-port reads the setting", true, nullptr, true},
      {"web-port 0 is off", true, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t game = pickFreePort();
    uint16_t web = pickFreePort(false);
    while (web == game) web = pickFreePort(false);
    std::vector<std::string> args{"--port", c.gameOnCommandLine ? std::to_string(game) : "0", "--data", "data"};
    if (c.webArgument != nullptr) args.insert(args.end(), {"--web-port", c.webArgument});
    ServerProcess server(argsOnly(args));
    ASSERT_TRUE(server.writeFile("server.properties",
                                 "admin-port=0\nwebrtc-port=0\nmaster-server=\n"
                                 "server-port=" +
                                     std::to_string(game) + "\nweb-port=" + std::to_string(web) + "\n"));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(waitUntil([&] { return tcpPortListening(game) || !server.running(); }, 15000));
    ASSERT_TRUE(server.running()) << server.log();
    ASSERT_TRUE(waitUntil([&] { return server.log().find("WebSocket") != std::string::npos; }, 5000));
    EXPECT_EQ(tcpPortListening(web), c.webListens) << server.log();
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
}

// The program finds its files next to itself, else one folder up, else in
// the working folder; the log names the data folder it read.
TEST(CommandLine, BaseFolderProbe) {
  struct Case {
    const char* name;
    const char* probeFile;  // relative to the install root, nullptr: none
    const char* dataSeen;   // data folder as the log names it, after the install root
  };
  const Case cases[] = {
      {"program folder", "bin/server.properties", "/bin/data/config.json not found"},
      {"parent folder", "data/config.json", "/bin/../data/catalog.json not found"},
      {"parent properties", "server.properties", "/bin/../data/config.json not found"},
      {"neither: working folder", nullptr, "./data/config.json not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = makeTestFolder("brim-install-");
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directories(root / "bin");
    installProgram(root / "bin/brimwhirl-server");
    if (c.probeFile != nullptr) {
      std::filesystem::create_directories((root / c.probeFile).parent_path());
      std::ofstream(root / c.probeFile) << (std::string(c.probeFile).ends_with(".json") ? "{}" : kQuietProperties);
    }
    // The port is fixed on the command line, so a port that another test's
    // server takes between the pick and the bind is tried again here.
    for (int attempt = 1;; ++attempt) {
      const uint16_t port = pickFreePort();
      ServerOptions options = argsOnly({"--port", std::to_string(port), "--web-port", "0"});
      options.binary = (root / "bin/brimwhirl-server").string();
      ServerProcess server(options);
      ASSERT_TRUE(server.writeFile("server.properties", kQuietProperties));
      ASSERT_TRUE(server.start()) << server.error();
      ASSERT_TRUE(waitUntil([&] { return tcpPortListening(port) || !server.running(); }, 15000));
      // Listening may be someone else's socket: the server's own log says.
      waitUntil([&] { return !server.running() || server.log().find("listening") != std::string::npos; }, 15000);
      const std::string log = server.log();
      if (!server.running() && log.find("bind(") != std::string::npos && attempt < 3) continue;
      const std::string expected = c.probeFile != nullptr ? root.string() + c.dataSeen : c.dataSeen;
      EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
      EXPECT_EQ(server.stop(SIGTERM), 0) << log;
      break;
    }
    std::filesystem::remove_all(root);
  }
}

TEST(CommandLine, WriteOfflineWritesTheBundleWithoutOpeningPorts) {
  {
    ServerProcess server(argsOnly({"--port", "1", "--write-offline", "bundle.json", "--data", "data"}));
    ASSERT_TRUE(server.writeFile("server.properties", kQuietProperties));
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_EQ(server.waitExit(15000), 0) << server.log();
    std::ifstream in(server.baseDir() + "/bundle.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* member : {"\"config\":", "\"store\":", "\"products\":", "\"powerups\":"})
      EXPECT_NE(text.find(member), std::string::npos) << member;
    EXPECT_NE(server.log().find("wrote bundle.json"), std::string::npos);
    EXPECT_EQ(server.log().find("listening"), std::string::npos);
  }
  {
    ServerProcess server(argsOnly({"--write-offline", "missing/folder/bundle.json", "--data", "data"}));
    ASSERT_TRUE(server.writeFile("server.properties", kQuietProperties));
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_EQ(server.waitExit(15000), 1);
    EXPECT_NE(server.log().find("[ERROR] could not write missing/folder/bundle.json"), std::string::npos)
        << server.log();
  }
}

}  // namespace
