// The process harness, run against a small stand-in server: launch with the
// usual arguments and environment in the base folder, readiness, the log,
// exit codes, and the kill when a process does not stop.
#include "tests/client/server_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/client/cipher.h"
#include "tests/client/stream_client.h"

namespace testclient {
namespace {

// Options that run the program at BRIM_STAND_IN_SERVER, with everything else as usual.
ServerOptions standIn() {
  ServerOptions o;
  o.binary = BRIM_STAND_IN_SERVER;
  return o;
}

TEST(ServerProcess, StartsInItsBaseFolderAndStopsWithExitCode) {
  ServerOptions o = standIn();
  o.webPort = true;
  ServerProcess server(o);
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_NE(server.gamePort(), 0);
  EXPECT_NE(server.webPort(), 0);
  EXPECT_NE(server.gamePort(), server.webPort());
  EXPECT_TRUE(std::filesystem::is_directory(server.dataDir()));
  // The log lines checked below are what that program prints on start: its working folder, each
  // argument after "arg ", and the payload key's length.
  EXPECT_TRUE(server.waitForLog("listening on TCP and UDP port " + std::to_string(server.gamePort()), 2000));
  std::string log = server.log();
  EXPECT_NE(log.find("cwd " + std::filesystem::canonical(server.baseDir()).string()), std::string::npos) << log;
  EXPECT_NE(log.find("arg --web-port\narg " + std::to_string(server.webPort())), std::string::npos) << log;
  EXPECT_NE(log.find("arg --data\narg " + server.dataDir()), std::string::npos) << log;
  EXPECT_NE(log.find("payload key set: " + std::to_string(kTestPayloadKey.size())), std::string::npos) << log;

  StreamClient client;
  ASSERT_TRUE(client.connect(server.gamePort()));
  auto greeting = client.waitGreeting(2000);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->number, 7u);

  // The log size before the stop, so that waitForLog sees only the lines written after it.
  size_t mark = server.log().size();
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGINT), 0);
  EXPECT_TRUE(server.waitForLog("stopping", 100, mark));
  EXPECT_FALSE(server.running());
  // running() already reaped the process, so stop() sends nothing and returns the stored code.
  EXPECT_EQ(server.stop(), 0);  // already stopped: the same code again
}

// No test announces itself to the built-in master servers, nor opens the
// built-in admin port: the properties name no master and admin port 0 unless
// the test names its own.
TEST(ServerProcess, NamesNoMasterServerAndNoAdminPortUnlessTheTestDoes) {
  // Each case is the server.properties written before start and the whole file expected after it:
  // a file that sets a key, with any blanks, keeps that line, and only missing keys are appended.
  const struct {
    const char* written;  // nullptr: no file
    const char* started;
  } cases[] = {
      {nullptr, "master-server=\nadmin-port=0\n"},
      {"admin-port=0", "admin-port=0\nmaster-server=\n"},
      {"admin-port=0\n", "admin-port=0\nmaster-server=\n"},
      {" admin-port = 9\n", " admin-port = 9\nmaster-server=\n"},
      {" master-server = 127.0.0.1:5\n", " master-server = 127.0.0.1:5\nadmin-port=0\n"},
      {"master-server=\n", "master-server=\nadmin-port=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written == nullptr ? "no file" : c.written);
    ServerProcess server(standIn());
    if (c.written != nullptr) {
      ASSERT_TRUE(server.writeFile("server.properties", c.written));
    }
    ASSERT_TRUE(server.start()) << server.error();
    std::ifstream in(server.baseDir() + "/server.properties", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.started);
  }
}

// --exit 3 makes the program end with code 3; start() must report that exit code together with the
// program's own output from the log.
TEST(ServerProcess, ReportsAnEarlyExit) {
  ServerOptions o = standIn();
  o.extraArgs = {"--exit", "3"};
  ServerProcess server(o);
  EXPECT_FALSE(server.start());
  EXPECT_NE(server.error().find("exited with code 3"), std::string::npos) << server.error();
  EXPECT_NE(server.error().find("early exit"), std::string::npos) << server.error();
}

// With args set none of the usual arguments appear; waitReady off lets start() return before the
// process exits by itself, and payloadKey off keeps the key out.
TEST(ServerProcess, ExactArgumentsAndExitWithoutWaiting) {
  ServerOptions o = standIn();
  o.args = {"--verbose", "1", "--exit", "2"};
  o.waitReady = false;
  o.payloadKey = false;
  o.env = {{"BRIM_HARNESS_CHECK", "1"}};
  ServerProcess server(o);
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(server.waitExit(5000), 2);
  std::string log = server.log();
  EXPECT_NE(log.find("arg --verbose\narg 1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("arg --port"), std::string::npos) << log;
  EXPECT_EQ(log.find("payload key set"), std::string::npos) << log;
}

TEST(ServerProcess, KillsAProcessThatIgnoresTheSignal) {
  ServerOptions o = standIn();
  o.extraArgs = {"--ignore-term"};
  ServerProcess server(o);
  ASSERT_TRUE(server.start()) << server.error();
  // --ignore-term makes SIGTERM have no effect, so the 300 ms wait ends in -1 and the kill.
  EXPECT_EQ(server.stop(SIGTERM, 300), -1);
  EXPECT_FALSE(server.running());
}

TEST(ServerProcess, DestructorKillsAndCleansUp) {
  std::string base;
  pid_t pid = 0;
  {
    ServerProcess server(standIn());
    ASSERT_TRUE(server.start()) << server.error();
    // Written after start, to show that the whole folder goes, not only what start() made.
    ASSERT_TRUE(server.writeFile("server.properties", "port=1\n"));
    base = server.baseDir();
    pid = server.pid();
    EXPECT_GT(pid, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(base));
  // kill with signal 0 only checks the pid; it fails because the destructor reaped the child.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped and gone
}

TEST(FreePort, FreeForTcpAndUdp) {
  // The port was bound and released again, so nothing listens on it right after the pick.
  uint16_t port = pickFreePort();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(tcpPortListening(port));
}

}  // namespace
}  // namespace testclient
