// brimwhirl-server: reads the command line, finds the base folder, loads the
// settings and the account store, opens the game port and serves until
// SIGINT or SIGTERM, then stops in order.
//
// Objects live on main's stack in the order Settings, Database, Server, the
// feature objects (program/features.h: the accounts, then every feature),
// AdminPanel, Listing, and go in the reverse order on every path. Tick hooks
// run in the order they were added: the accounts' and the features', the
// settings watch, the admin panel's, the listing's, and last the save of the
// online accounts. Exit codes: 0 after a normal stop or a written bundle, 1
// when start-up fails, the poll loop fails or the final save does not reach
// the disk, 2 for a bad command line.
#include "accounts/client_settings.h"
#include "accounts/database.h"
#include "admin/admin_panel.h"
#include "admin/listing.h"
#include "foundation/clock.h"
#include "foundation/descriptor_limit.h"
#include "foundation/files.h"
#include "foundation/heap_trim.h"
#include "foundation/log.h"
#include "foundation/socket.h"
#include "match/press_check.h"
#include "program/features.h"
#include "server/command_line.h"
#include "server/payload_cipher.h"
#include "server/server.h"
#include "settings/json_path.h"
#include "settings/settings.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Written by the signal handler, which may run on any thread (the WebRTC
// layer has its own), so a lock-free atomic; a loop hook copies it into the
// plain flag the poll loop reads between passes. The signal also interrupts
// the poll wait, so that pass ends at once and its hooks see it.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler needs a lock-free flag");
bool stopFlag = false;

void onSignal(int) { signalled.store(true); }

// A failed start in a console window of its own would close the window
// before the message can be read; a Linux server never owns its terminal,
// so there is nothing to wait for.
void pauseIfOwnConsole() {}

void installSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Every connection and every open log takes a descriptor: the soft limit
// goes up to the hard one before anything is opened, and both are logged.
void raiseDescriptors() {
  const DescriptorLimit limit = raiseDescriptorLimit();
  if (limit.error != 0) {
    logLine("WARN", "descriptors: soft limit %llu, hard limit %llu; raising the soft limit failed: %s",
            static_cast<unsigned long long>(limit.soft), static_cast<unsigned long long>(limit.hard),
            std::strerror(limit.error));
  } else if (limit.soft != limit.before) {
    logLine("INFO", "descriptors: soft limit raised from %llu to %llu, hard limit %llu",
            static_cast<unsigned long long>(limit.before), static_cast<unsigned long long>(limit.soft),
            static_cast<unsigned long long>(limit.hard));
  } else {
    logLine("INFO", "descriptors: soft limit %llu, hard limit %llu", static_cast<unsigned long long>(limit.soft),
            static_cast<unsigned long long>(limit.hard));
  }
}

int serve(const CommandLine& line, const std::string& dataDir, const std::string& propertiesPath,
          const std::string& baseDir) {
  raiseDescriptors();
  // The key must be in place before the self test, whose round trip runs
  // under it; without one the server runs and refuses enciphered payloads.
  loadPayloadKey(baseDir);
  if (!aesSelfTest()) {
    logLine("ERROR", "AES self test failed");
    pauseIfOwnConsole();
    return 1;
  }
  Settings settings;
  if (!settings.load(dataDir, propertiesPath)) {
    pauseIfOwnConsole();
    return 1;
  }
  uint16_t gamePort = static_cast<uint16_t>(line.port);
  if (gamePort == 0) gamePort = static_cast<uint16_t>(settings.server().get("port").asInt(1433));
  int64_t webPort = line.webPort;
  if (webPort < 0) webPort = settings.server().get("webPort").asInt(0);

  makeDirectory(dataDir);
  Database database;
  if (!database.open(dataDir)) {
    pauseIfOwnConsole();
    return 1;
  }
  if (!startNetwork()) {
    logLine("ERROR", "network init failed");
    pauseIfOwnConsole();
    return 1;
  }
  installSignals();

  Server server(&settings);
  Features features(server, database);
  logLine("INFO", "%s", pressCheckDescription().c_str());

  if (!line.offlineFile.empty()) {
    if (writeOfflineFile(features.accounts, line.offlineFile)) {
      logLine("INFO", "wrote %s", line.offlineFile.c_str());
      return 0;
    }
    logLine("ERROR", "could not write %s", line.offlineFile.c_str());
    return 1;
  }

  int64_t lastSettingsCheck = 0;
  server.tickHooks.push_back([&settings, &lastSettingsCheck](Server&, int64_t now) {
    if (now - lastSettingsCheck < 2000) return;
    lastSettingsCheck = now;
    settings.reloadIfChanged();
  });

  if (!server.listen(gamePort, static_cast<uint16_t>(webPort))) {
    pauseIfOwnConsole();
    return 1;
  }
  features.accounts.logins.load("logins.tsv");

  int exitCode = 0;
  {
    AdminPanel panel(server, features.accounts, features.news, features.teams, features.matches,
                     baseDir + "/admin.html", ".");
    // Password-less access needs a listener that only this machine reaches:
    // on 127.0.0.1 when asked for, or by default while no password is set.
    const std::string adminAddress = trimSpace(settings.server().get("adminAddress").asString(""));
    const bool adminLocalOnly = adminAddress == "127.0.0.1" || adminAddress == "localhost" ||
                                (adminAddress.empty() && settings.server().get("adminPassword").asString("").empty());
    if (!adminAddress.empty() && !adminLocalOnly && adminAddress != "0.0.0.0")
      logLine("WARN", "admin-address %s is neither 127.0.0.1 nor 0.0.0.0: every address", adminAddress.c_str());
    panel.http.listen(static_cast<uint16_t>(settings.server().get("adminPort").asInt(0)), adminLocalOnly);
    Listing listing(server);
    // Last, so that it saves what every other tick hook changed.
    server.tickHooks.push_back([&features](Server&, int64_t nowMs) { features.accounts.saveTick(nowMs); });

    // A signal before this point stops the loop before its first pass.
    server.loopHooks.push_back([](Server&, int64_t) { stopFlag = signalled.load(); });
    stopFlag = signalled.load();
    const bool polled = server.run(stopFlag);
    logLine("INFO", "stopping");
    listing.bye();
    server.shutdown();
    features.matches.settleAtStop(steadyMicros());
    const bool saved = features.accounts.saveAll();
    stopNetwork();
    if (!polled || !saved) exitCode = 1;
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  configureHeap();
  const std::optional<CommandLine> line = parseCommandLine(argc, argv);
  if (!line) {
    const std::string usage = usageLine(argc > 0 ? argv[0] : "brimwhirl-server");
    std::fputs(usage.c_str(), stdout);
    std::fflush(stdout);
    pauseIfOwnConsole();
    return 2;
  }
  std::string baseDir = ".";
  std::string dataDir = line->dataDir;
  if (dataDir.empty()) {
    const std::string program = ownProgramPath();
    baseDir = findBaseFolder(program.empty() ? std::string(".") : folderOf(program));
    dataDir = baseDir + "/data";
  }
  const std::string propertiesPath =
      line->propertiesPath.empty() ? baseDir + "/server.properties" : line->propertiesPath;
  return serve(*line, dataDir, propertiesPath, baseDir);
}
