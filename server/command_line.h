// The program's command line and where it finds its files: options read in
// pairs (a later pair overrides an earlier one), and the base folder found
// next to the program or one level up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CommandLine {
  int32_t port = 0;            // 0: the setting "port" of the "server" section
  int32_t webPort = -1;        // negative: the setting "webPort"; 0: off
  std::string dataDir;         // empty: <base>/data
  std::string propertiesPath;  // empty: <base>/server.properties
  std::string offlineFile;     // non-empty: write the client bundle there and exit
};

// Nothing when an option lacks its value or is unknown.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv);

// The usage line printed for a bad command line.
std::string usageLine(const char* program);

// Reads a number like atoi: optional sign, leading digits, 0 without any.
int32_t leadingNumber(const std::string& text);

// The folder of a path: cut before its last '/' or '\', "." without either.
std::string folderOf(const std::string& path);

// The base folder for a program in programFolder: that folder, else its
// parent, whichever first holds data/config.json, server.properties,
// data/users.db or data/users.json; "." when neither does.
std::string findBaseFolder(const std::string& programFolder);

// This program's own path (from /proc/self/exe); empty when unknown.
std::string ownProgramPath();
