// ServerProcess: the real brimwhirl-server, started by a test on free
// loopback ports in a temporary base folder, and always stopped again.
//
// Layout of the base folder (removed when the object goes):
//   <base>/            working folder of the process (logins.tsv, server.properties)
//   <base>/data/       passed as --data
//   <base>/server.log  standard output and standard error of the process
// The command line is: <binary> --port <game> --web-port <web or 0> --data
// <base>/data, then ServerOptions::extraArgs; with ServerOptions::args set,
// exactly those arguments instead. The environment is the test's own plus
// ServerOptions::env (by default BRIMWHIRL_PAYLOAD_KEY = kTestPayloadKey).
//
// start() adds "master-server=" to <base>/server.properties (creating it when
// missing) unless the file names the master servers itself, so that no test
// announces itself to, or waits for the names of, the built-in masters. It
// adds "admin-port=0" the same way (the built-in 8080 would collide between
// tests run in parallel), or with ServerOptions::adminPort the line
// "admin-port=<a free port>" in place of any the file had, and then waits for
// the admin panel to listen as well.
//
// start() returns once the game port listens for connections (read from the
// kernel's socket table, so no connection is made), or false when the process
// exited or the time ran out (see error()). A port that another process took
// in the meantime makes start() pick new ports and try again.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testclient {

struct ServerOptions {
  std::string binary;                                    // empty: BRIM_TEST_PROGRAM, else the server built with the tests
  bool webPort = false;                                  // pick a free web port (else --web-port 0)
  bool adminPort = false;                                // pick a free admin port (else admin-port=0)
  std::vector<std::string> extraArgs;                    // appended to the usual arguments
  std::vector<std::string> args;                         // when set, replaces the whole command line
  std::vector<std::pair<std::string, std::string>> env;  // set in the process's environment
  bool payloadKey = true;                                // set BRIMWHIRL_PAYLOAD_KEY to kTestPayloadKey
  bool waitReady = true;                                 // start() waits for the game port
  int startTimeoutMs = 20000;
};

// The usual options, with a free web port picked as well.
ServerOptions withWebPort();

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Kills a process still running (SIGKILL) and removes the base folder.
  ~ServerProcess();

  bool start();
  const std::string& error() const { return error_; }

  uint16_t gamePort() const { return gamePort_; }
  uint16_t webPort() const { return webPort_; }
  uint16_t adminPort() const { return adminPort_; }
  const std::string& baseDir() const { return baseDir_; }
  std::string dataDir() const { return baseDir_ + "/data"; }
  std::string logPath() const { return baseDir_ + "/server.log"; }
  pid_t pid() const { return pid_; }

  // Everything the process wrote so far.
  std::string log() const;
  // True once the log holds text at or after byte offset `from` (log().size()
  // taken earlier finds only new lines).
  bool waitForLog(const std::string& text, int timeoutMs, size_t from = 0) const;
  // Whether the process still runs (reaps it when it ended).
  bool running();
  // Sends the signal and waits for the end: the exit code, 128 + n when it
  // died of signal n, -1 when it did not end within timeoutMs (it is then
  // killed).
  int stop(int signal = SIGTERM, int timeoutMs = 15000);
  // Waits for the process to end by itself; the exit code as in stop.
  int waitExit(int timeoutMs);
  // Writes a file into the base folder (before start: server.properties...).
  bool writeFile(const std::string& relativePath, const std::string& content) const;

 private:
  bool launch();
  bool pickPorts();
  // The "master-server=" line in the base folder's server.properties.
  bool listNoMasters() const;
  // The "admin-port" line: adminPort_, or 0 unless the file sets it.
  bool writeAdminPort() const;
  bool waitListening();
  // Waits for the admin panel's line in the log: false when its port could
  // not be opened (or the time ran out).
  bool waitAdminListening();

  ServerOptions options_;
  std::string baseDir_;
  std::string error_;
  uint16_t gamePort_ = 0;
  uint16_t webPort_ = 0;
  uint16_t adminPort_ = 0;
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// A port number that is free for both TCP and UDP on this machine right now.
uint16_t pickFreePort(bool withUdp = true);
// True when a TCP socket listens on the port (any address), per /proc/net.
bool tcpPortListening(uint16_t port);
// True once a TCP socket listens on the port, checked until timeoutMs passed
// (for the web port, which start() does not wait for).
bool waitTcpListening(uint16_t port, int timeoutMs);

}  // namespace testclient
