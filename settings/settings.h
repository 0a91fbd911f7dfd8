// The game's settings for the whole run: config.json and catalog.json from
// the data folder (or the built-in copies when a file cannot be read), with
// the operator's server.properties applied over them, and the store
// description derived from the catalog.
//
// One `Settings` is created by `main` before anything else and never copied.
// Readers take values straight from the documents at the point of use, with
// their own default and clamp. References into the documents (also those of
// `game()` and `server()`) are valid only until the next reload: use them
// within one handler or hook call, never across turns of the poll loop.
//
// The rule that keeps it correct: `config`, `catalog` and `store` are
// replaced together by a successful reload or not at all, and `generation`
// grows by exactly 1 when a reload after an earlier successful one changed
// anything players take at login (everything but `serverOnlyKeys`).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

// The members of config "server" whose change does not make logged-in
// players reconnect.
extern const char* const serverOnlyKeys[13];

struct Settings {
  std::string dataDir;         // folder that holds config.json and catalog.json
  std::string propertiesPath;  // full path of server.properties
  int64_t stamp = 0;           // `fileStamp` after the last reload (also a failed one of the watch or a save)
  int64_t generation = 0;      // reloads that changed what players take at login
  // Successful loads and reloads, whatever they changed (the server-only keys
  // too): a reply built from the documents stays valid while it holds. Code
  // that edits the documents in place (tests) raises it as well.
  uint64_t revision = 0;
  Json config;   // "server", "newUser", "game", with server.properties applied
  Json catalog;  // "items", "hidden", "discountedItems", "videoProducts", "powerups", "itemGoldOrDiamond"
  Json store;    // the store description (store.h)

  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Stores both paths and loads everything; false when a document does not
  // parse (start-up then ends).
  bool load(const std::string& dataDir, const std::string& propertiesPath);
  // Reads and installs everything again; false leaves the documents, the
  // store and the generation as they were.
  bool reload();
  // A stamp of the modification times and sizes of the three files.
  int64_t fileStamp() const;
  // Reloads when the stamp changed; true only when a reload ran and succeeded.
  bool reloadIfChanged();
  // The admin panel's save: writes the edits into server.properties and
  // reloads. False with `error` filled when the edit is refused, the file
  // cannot be written, or the new settings do not load. An empty value for a
  // secret key (the admin password) keeps the stored one; to clear it, remove
  // the key.
  bool saveProperties(const std::map<std::string, std::string>& set, const std::vector<std::string>& remove,
                      std::string& error);
  // The description of every setting for the admin panel (settings_description.h).
  Json describe() const;

  // The "game" and "server" sections (the shared null value when absent).
  const Json& game() const;
  const Json& server() const;
};

// Reads a document from path, or takes the built-in text when there is no
// such file; false (after an ERROR line) when the file exists but cannot be
// read or when the text does not parse.
bool loadJsonFile(const std::string& path, const char* builtin, size_t builtinLength, Json& out);

// The compact texts of config (without `serverOnlyKeys`) and catalog: equal
// exactly when no reconnect is needed between the two sets.
std::string settingsFingerprint(Json config, const Json& catalog);

// A feature switch: "game" -> "features" -> name read as a bool; absent means
// on, only false or 0 switch a feature off.
bool featureOn(const Settings& settings, const std::string& name);
