// The settings documents: load, reload on change, the admin panel's save,
// and the accessors (see settings.h).
//
// A reload builds a complete new set (config, catalog, properties applied)
// aside and installs it only when both documents parsed; the generation is
// raised only when the new set differs from the old one in something other
// than the server-only keys. An existing server.properties is never replaced
// by a fresh one: only a missing file is written anew.
#include "settings/settings.h"

#include <sys/stat.h>

#include "foundation/files.h"
#include "foundation/log.h"
#include "settings/builtin_documents.h"
#include "settings/properties.h"
#include "settings/settings_description.h"
#include "settings/store.h"

const char* const serverOnlyKeys[13] = {
    "port",    "webPort",    "webUrl",        "adminPort",  "adminPassword", "serverName",         "masterServer",
    "marquee", "promoCodes", "announcements", "chatFilter", "nameFilter",    "adminTrustLocalhost"};

namespace {

// More keys that only the server reads (the admin panel's listener and
// proxy), kept from the players like serverOnlyKeys.
const char* const adminOnlyKeys[] = {"adminAddress", "adminProxyHeader"};

size_t storeItemCount(const Json& catalog) {
  size_t count = 0;
  for (const auto& member : catalog.get("items").members) count += member.second.size();
  return count;
}

}  // namespace

bool loadJsonFile(const std::string& path, const char* builtin, size_t builtinLength, Json& out) {
  std::string text;
  if (!readFile(path, text)) {
    // Only a missing file falls back to the built-in copy: one that exists
    // but cannot be read holds the operator's settings, and running on the
    // built-in ones instead would silently change the game.
    if (!isMissingFile(path)) {
      logLine("ERROR", "%s cannot be read", path.c_str());
      return false;
    }
    logLine("INFO", "%s not found: the built-in one is used", path.c_str());
    text.assign(builtin, builtinLength);
  }
  std::string error;
  if (!Json::parse(text, out, &error)) {
    logLine("ERROR", "%s: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::string settingsFingerprint(Json config, const Json& catalog) {
  if (config.get("server").type == Json::Object) {
    Json& server = config["server"];
    for (const char* key : serverOnlyKeys) server.erase(key);
    for (const char* key : adminOnlyKeys) server.erase(key);
  }
  return config.dump() + catalog.dump();
}

bool Settings::load(const std::string& dataDirectory, const std::string& propertiesFile) {
  dataDir = dataDirectory;
  propertiesPath = propertiesFile;
  return reload();
}

bool Settings::reload() {
  Json newConfig, newCatalog;
  if (!loadJsonFile(dataDir + "/config.json", builtinConfigJson, builtinConfigJsonLength, newConfig)) return false;
  if (!loadJsonFile(dataDir + "/catalog.json", builtinCatalogJson, builtinCatalogJsonLength, newCatalog)) return false;

  PropertyMap properties;
  if (readProperties(propertiesPath, properties)) {
    applyProperties(properties, newConfig, newCatalog);
  } else if (isMissingFile(propertiesPath)) {
    applyProperties(properties, newConfig, newCatalog);
    if (writeProperties(propertiesPath, newConfig, newCatalog)) logLine("INFO", "wrote %s", propertiesPath.c_str());
  } else {
    // The file is there but cannot be read: the operator's edits must not be
    // replaced by a fresh file. At start-up the server runs without them; a
    // later reload keeps the settings in force, which already hold them.
    logLine("WARN", "%s cannot be read: its settings are not applied and the file is left as it is",
            propertiesPath.c_str());
    if (config.type != Json::Null) return false;
    applyProperties(properties, newConfig, newCatalog);
  }

  bool changed =
      config.type != Json::Null && settingsFingerprint(newConfig, newCatalog) != settingsFingerprint(config, catalog);
  config = std::move(newConfig);
  catalog = std::move(newCatalog);
  if (changed) {
    ++generation;
    logLine("INFO", "the game's settings changed: the players logged in before reconnect");
  }
  buildStore(*this);
  ++revision;
  stamp = fileStamp();
  logLine("INFO", "game data: %zu store items, %zu power-ups, bot matches %s", storeItemCount(catalog),
          catalog.get("powerups").size(), server().get("botMatches").asBool(true) ? "on" : "off");
  return true;
}

int64_t Settings::fileStamp() const {
  uint64_t h = 0;  // unsigned so that the mixing wraps instead of overflowing
  for (const std::string& path : {dataDir + "/config.json", dataDir + "/catalog.json", propertiesPath}) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) continue;
    h = h * 1000003u + static_cast<uint64_t>(status.st_mtime) * 7919u + static_cast<uint64_t>(status.st_size);
  }
  return static_cast<int64_t>(h);
}

bool Settings::reloadIfChanged() {
  if (fileStamp() == stamp) return false;
  logLine("INFO", "settings changed, loading them again");
  if (reload()) return true;
  logLine("ERROR", "the new settings have an error; the old ones stay");
  stamp = fileStamp();
  return false;
}

bool Settings::saveProperties(const std::map<std::string, std::string>& set, const std::vector<std::string>& remove,
                              std::string& error) {
  // The description never shows a secret, so an admin page sends it back
  // empty: an empty secret means "unchanged", not "clear it".
  std::map<std::string, std::string> edits = set;
  for (auto it = edits.begin(); it != edits.end();) {
    it = isSecretProperty(it->first) && it->second.empty() ? edits.erase(it) : std::next(it);
  }
  std::string refused;
  if (!updatePropertiesFile(propertiesPath, edits, remove, &refused)) {
    error = refused.empty() ? "cannot write " + propertiesPath : refused;
    return false;
  }
  logLine("INFO", "settings saved from the admin panel, loading them again");
  if (reload()) return true;
  error = "the settings do not load (see the server log)";
  stamp = fileStamp();
  return false;
}

Json Settings::describe() const {
  PropertyMap file;
  readProperties(propertiesPath, file);
  return describeProperties(config, catalog, file);
}

const Json& Settings::game() const { return config.get("game"); }

const Json& Settings::server() const { return config.get("server"); }

bool featureOn(const Settings& settings, const std::string& name) {
  return settings.game().get("features").get(name).asBool(true);
}
