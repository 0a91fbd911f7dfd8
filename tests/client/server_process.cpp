// Starting, watching and stopping the server under test. The child is forked
// with everything it needs prepared beforehand (only async-signal-safe calls
// between fork and exec), dies with the test process (PR_SET_PDEATHSIG), and
// is killed and reaped by the destructor whatever the test did.
//
// Readiness is read from the kernel: the game port is ready when a listening
// TCP socket on it is one of the child's own descriptors, so neither a probe
// connection nor another process on the same port can fool it.
#include "tests/client/server_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/client/cipher.h"
#include "tests/client/stream_client.h"
#include "tests/foundation/temp_dir.h"

#ifndef BRIM_SERVER_BINARY
// The program run when ServerOptions::binary is empty and BRIM_TEST_PROGRAM is unset or empty; a
// build may define another.
#define BRIM_SERVER_BINARY "brimwhirl-server"
#endif

extern char** environ;

namespace testclient {
namespace {

constexpr int kStartAttempts = 4;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Inodes of the TCP sockets listening on the port, from /proc/net/tcp{,6}.
std::set<unsigned long> listeningInodes(uint16_t port) {
  std::set<unsigned long> inodes;
  // Both tables are read; one that cannot be opened yields no rows, so it adds no inode.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // Lines with fewer than ten fields are skipped; the tenth is the socket's inode.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      // The local address ends in a colon and the port in hex, and rfind finds that colon in both
      // the IPv4 and the IPv6 form, so "00000000:1F90" yields 0x1F90 = 8080; 0A is the kernel's
      // state code for a listening socket.
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// Inodes of the sockets among the process's descriptors.
std::set<unsigned long> socketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent* e = ::readdir(d)) {
    char target[128];
    std::string link = dir + "/" + e->d_name;
    // readlink does not terminate its result, hence the terminator set by hand; "." and ".." are
    // no links and fail here.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  ::closedir(d);
  return inodes;
}

// Exit status in shell form: exit(3) gives 3, death by SIGKILL (9) gives 137, anything else -1.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// IPV6_V6ONLY off makes the bind claim the port for IPv4 too; port 0 lets the kernel choose, and
// getsockname reads the choice back. The socket is closed again, so the port is only known to be
// free at that moment.
bool bindsDualStack(int type, uint16_t port, uint16_t* chosen) {
  int s = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int off = 0;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(port);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok && chosen != nullptr) {
    socklen_t len = sizeof a;
    ok = ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    *chosen = ntohs(a.sin6_port);
  }
  ::close(s);
  return ok;
}

// True when the properties text sets the key (blanks around it allowed).
bool setsKey(const std::string& text, const std::string& key) {
  // Each line is split at its first '=' and the name is trimmed of blanks and tabs, so "
  // admin-port = 9" sets admin-port; lines without '=' are ignored.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name == key) return true;
  }
  return false;
}

}  // namespace

// A kernel-chosen TCP port that, when asked, also binds for UDP; 0 after 100 failed tries.
uint16_t pickFreePort(bool withUdp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t port = 0;
    if (!bindsDualStack(SOCK_STREAM, 0, &port) || port == 0) continue;
    if (withUdp && !bindsDualStack(SOCK_DGRAM, port, nullptr)) continue;
    return port;
  }
  return 0;
}

bool tcpPortListening(uint16_t port) { return !listeningInodes(port).empty(); }

bool waitTcpListening(uint16_t port, int timeoutMs) {
  const int64_t deadline = steadyMs() + timeoutMs;
  while (!tcpPortListening(port)) {
    if (steadyMs() >= deadline) return false;
    sleepMs(20);
  }
  return true;
}

ServerOptions withWebPort() {
  ServerOptions options;
  options.webPort = true;
  return options;
}

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  // BRIM_TEST_PROGRAM names another build of the program to run in place
  // of the one built with the tests (an older one, to see a test fail on it).
  const char* other = std::getenv("BRIM_TEST_PROGRAM");
  if (options_.binary.empty()) options_.binary = other != nullptr && *other != '\0' ? other : BRIM_SERVER_BINARY;
  // An empty base folder makes start() fail; the data folder exists before the first start.
  baseDir_ = makeTestFolder("brim-server-");
  if (!baseDir_.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(dataDir(), ignored);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!baseDir_.empty()) std::filesystem::remove_all(baseDir_, ignored);
}

bool ServerProcess::pickPorts() {
  // Only the game port is checked for UDP. A pick closes its socket, so the kernel may return the
  // same port twice: web and admin are picked again until they differ from those already chosen,
  // or until a pick gives 0.
  gamePort_ = pickFreePort(true);
  webPort_ = 0;
  adminPort_ = 0;
  if (options_.webPort) {
    do webPort_ = pickFreePort(false);
    while (webPort_ != 0 && webPort_ == gamePort_);
  }
  if (options_.adminPort) {
    do adminPort_ = pickFreePort(false);
    while (adminPort_ != 0 && (adminPort_ == gamePort_ || adminPort_ == webPort_));
  }
  return gamePort_ != 0 && (!options_.webPort || webPort_ != 0) && (!options_.adminPort || adminPort_ != 0);
}

bool ServerProcess::launch() {
  std::vector<std::string> args{options_.binary};
  if (!options_.args.empty()) {
    args.insert(args.end(), options_.args.begin(), options_.args.end());
  } else {
    args.insert(args.end(),
                {"--port", std::to_string(gamePort_), "--web-port", std::to_string(webPort_), "--data", dataDir()});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  }
  std::vector<std::pair<std::string, std::string>> env = options_.env;
  bool keyGiven = false;
  for (const auto& entry : env) keyGiven = keyGiven || entry.first == "BRIMWHIRL_PAYLOAD_KEY";
  if (options_.payloadKey && !keyGiven) env.emplace_back("BRIMWHIRL_PAYLOAD_KEY", kTestPayloadKey);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Matching on the key plus '=' drops only that exact variable: overriding FOO removes "FOO=1"
    // but keeps "FOOBAR=1"; the overrides are appended after the kept entries.
    for (const auto& [key, value] : env) replaced = replaced || entry.compare(0, key.size() + 1, key + "=") == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);

  // Every string and pointer the child uses is built before fork, so the child only makes system
  // calls; argv and envp point into args and envText, which must not change until execve.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string logFile = logPath();
  const char* binary = options_.binary.c_str();
  const char* dir = baseDir_.c_str();
  pid_t parent = ::getpid();

  exitCode_ = -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would go unnoticed, so the child exits instead.
    if (::getppid() != parent) ::_exit(127);
    // Standard input comes from /dev/null; standard output and standard error go to server.log,
    // emptied on each launch.
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int null = ::open("/dev/null", O_RDONLY);
    if (log < 0 || null < 0 || ::chdir(dir) != 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Closes descriptors inherited from the test, such as its sockets, so the server holds none of
    // them.
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    ::execve(binary, argv.data(), envp.data());
    // Reached only when execve failed; waitListening then reports code 127 with this line from the
    // log.
    static const char failed[] = "test harness: exec of the server failed\n";
    ssize_t ignored = ::write(2, failed, sizeof failed - 1);
    (void)ignored;
    ::_exit(127);
  }
  pid_ = pid;
  return true;
}

bool ServerProcess::waitListening() {
  int64_t deadline = steadyMs() + options_.startTimeoutMs;
  while (steadyMs() < deadline) {
    // Checked first, so a server that died reports its exit code and its log at once.
    if (!running()) {
      error_ = "the server exited with code " + std::to_string(exitCode_) + "; its output:\n" + log();
      return false;
    }
    // The port counts only when one of its listening inodes is also among the child's own
    // descriptors, so another process on the same port does not pass.
    std::set<unsigned long> listening = listeningInodes(gamePort_);
    if (!listening.empty()) {
      for (unsigned long inode : socketInodes(pid_))
        if (listening.count(inode) != 0) return true;
    }
    sleepMs(10);
  }
  error_ = "the game port " + std::to_string(gamePort_) + " did not open within " +
           std::to_string(options_.startTimeoutMs) + " ms; output:\n" + log();
  return false;
}

bool ServerProcess::start() {
  error_.clear();
  if (baseDir_.empty()) {
    error_ = "no temporary base folder";
    return false;
  }
  if (!listNoMasters()) {
    error_ = "cannot write server.properties";
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (!pickPorts()) {
      error_ = "no free port";
      return false;
    }
    if (!writeAdminPort()) {
      error_ = "cannot write server.properties";
      return false;
    }
    if (!launch()) return false;
    if (!options_.waitReady) return true;
    if (waitListening() && (!options_.adminPort || waitAdminListening())) return true;
    // A log saying the admin port could not be opened means another process took it: the server is
    // killed and, below the attempt limit, started anew.
    if (options_.adminPort && pid_ > 0 && log().find("cannot be opened, the panel is off") != std::string::npos) {
      stop(SIGKILL);  // someone took the admin port: try anew
      if (attempt < kStartAttempts) continue;
    }
    // Someone took a port between our check and the server's bind: try anew.
    bool portTaken = pid_ < 0 && log().find("bind(") != std::string::npos;
    if (!portTaken || attempt == kStartAttempts || !options_.args.empty()) return false;
  }
}

std::string ServerProcess::log() const {
  std::ifstream in(logPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ServerProcess::waitForLog(const std::string& text, int timeoutMs, size_t from) const {
  int64_t deadline = steadyMs() + timeoutMs;
  for (;;) {
    std::string all = log();
    // Only matches starting at or after `from` count: with from = 500, text in the first 500 bytes
    // is ignored.
    if (all.size() > from && all.find(text, from) != std::string::npos) return true;
    if (steadyMs() >= deadline) return false;
    sleepMs(10);
  }
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // 0 means still running; a reaped child or a waitpid error both clear pid_, so later calls
  // return false and stop() returns the stored code.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  exitCode_ = r == pid_ ? decodeStatus(status) : -1;
  pid_ = -1;
  return false;
}

int ServerProcess::waitExit(int timeoutMs) {
  int64_t deadline = steadyMs() + timeoutMs;
  while (running()) {
    if (steadyMs() >= deadline) return -1;
    sleepMs(5);
  }
  return exitCode_;
}

int ServerProcess::stop(int signal, int timeoutMs) {
  // If the process already ended, the stored code is returned again, as the second stop() in the
  // tests expects.
  if (pid_ <= 0) return exitCode_;
  ::kill(pid_, signal);
  int code = waitExit(timeoutMs);
  // Past the timeout the process is killed and reaped at once; the result stays -1.
  if (code == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exitCode_ = -1;
  }
  return code;
}

bool ServerProcess::listNoMasters() const {
  const std::string path = baseDir_ + "/server.properties";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A master-server line already there, blanks around the name included, is left as it is.
  if (setsKey(text.str(), "master-server")) return true;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // A newline is added first when the file does not end in one: "admin-port=0" becomes
  // "admin-port=0\nmaster-server=\n".
  out << (text.str().empty() || text.str().back() == '\n' ? "" : "\n") << "master-server=\n";
  return static_cast<bool>(out.flush());
}

bool ServerProcess::writeAdminPort() const {
  const std::string path = baseDir_ + "/server.properties";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  if (!options_.adminPort) {
    if (setsKey(text.str(), "admin-port")) return true;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << (text.str().empty() || text.str().back() == '\n' ? "" : "\n") << "admin-port=0\n";
    return static_cast<bool>(out.flush());
  }
  // Every admin-port line is dropped before the picked port is appended, so each attempt in
  // start() replaces the port the previous one wrote.
  std::istringstream lines(text.str());
  std::string kept, line;
  while (std::getline(lines, line))
    if (!setsKey(line, "admin-port")) kept += line + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kept << "admin-port=" << adminPort_ << "\n";
  return static_cast<bool>(out.flush());
}

bool ServerProcess::waitAdminListening() {
  // The panel's log line on the picked port is the readiness sign; its own time-out starts after
  // the game port listened.
  const std::string on = "admin panel on http://localhost:" + std::to_string(adminPort_);
  const int64_t deadline = steadyMs() + options_.startTimeoutMs;
  while (steadyMs() < deadline && running()) {
    const std::string text = log();
    if (text.find(on) != std::string::npos) return true;
    if (text.find("cannot be opened, the panel is off") != std::string::npos) break;
    sleepMs(10);
  }
  error_ = "the admin panel did not listen on " + std::to_string(adminPort_) + "; output:\n" + log();
  return false;
}

bool ServerProcess::writeFile(const std::string& relativePath, const std::string& content) const {
  std::filesystem::path path = std::filesystem::path(baseDir_) / relativePath;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace testclient
