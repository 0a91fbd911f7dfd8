// The server.properties key table: for every key of the file its document
// ("config" or "catalog"), its JSON path there (json_path.h), its titled
// section and its Turkish help comment.
//
// The table is built anew from the config document at every use, because
// several sections hold entries generated from lists in that document (rooms,
// special products, gold packages, wheel slices, bag rewards, team-match
// rewards, team bags); the rest is fixed or generated from lists built in
// here (power-ups, item types, skills). It always holds the same 17 sections
// in the same order, and 277 keys that do not depend on the document; keys
// generated from the document may repeat (two rooms with one league id).
#pragma once

#include <string>
#include <vector>

#include "foundation/json.h"

struct PropertyEntry {
  std::string key;   // the server.properties key
  std::string file;  // "config" or "catalog": the document that holds the value
  std::string path;  // the JSON path inside that document
  std::string help;  // one line of Turkish help, written above the key
};

struct PropertySection {
  std::string title;
  std::vector<PropertyEntry> entries;  // in the order of the file's lines
};

PropertyEntry configEntry(const std::string& key, const std::string& path, const std::string& help);
PropertyEntry catalogEntry(const std::string& key, const std::string& path, const std::string& help);

// The 17 sections for the given config document; reads only the lists named
// above and never changes anything.
std::vector<PropertySection> buildPropertyTable(const Json& config);
