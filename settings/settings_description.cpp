// The settings description for the admin panel (see settings_description.h).
// Paths are resolved only in the lookup form, so describing never changes
// the documents in force.
#include "settings/settings_description.h"

#include <set>

#include "settings/json_path.h"
#include "settings/property_table.h"

namespace {

// Maps a resolved value to the panel's kind: a path that resolved to nothing gives "text", both
// Int and Double give "number", and objects, strings and null fall through to "text".
const char* valueType(const Json* value) {
  if (!value) return "text";
  switch (value->type) {
    case Json::Bool:
      return "bool";
    case Json::Int:
    case Json::Double:
      return "number";
    case Json::Array:
      return "list";
    default:
      return "text";
  }
}

}  // namespace

bool isSecretProperty(const std::string& key) { return key == "admin-password"; }

Json describeProperties(const Json& config, const Json& catalog, const PropertyMap& file) {
  Json sections(Json::Array);
  std::set<std::string> described;
  // Sections and entries keep the order that buildPropertyTable gives for this config, and each
  // entry resolves against the catalog only when its file is "catalog".
  for (const auto& section : buildPropertyTable(config)) {
    Json entries(Json::Array);
    for (const auto& entry : section.entries) {
      const Json* value = resolveJsonPath(entry.file == "catalog" ? catalog : config, entry.path);
      Json row(Json::Object);
      row["key"] = Json(entry.key);
      row["comment"] = Json(entry.help);
      bool secret = isSecretProperty(entry.key);
      // A secret entry always carries empty text, and isSet is true only when its path resolved to
      // a value with non-empty property text.
      row["value"] = Json(value && !secret ? propertyText(*value) : std::string());
      row["type"] = Json(valueType(value));
      if (secret) {
        row["secret"] = Json(true);
        row["isSet"] = Json(value != nullptr && !propertyText(*value).empty());
      }
      entries.push(std::move(row));
      // Records the key so the loop below leaves it out of "other".
      described.insert(entry.key);
    }
    Json object(Json::Object);
    object["title"] = Json(section.title);
    object["entries"] = std::move(entries);
    sections.push(std::move(object));
  }
  Json other(Json::Array);
  // Only file keys that no table entry names land here, with their raw file text and no type or
  // comment.
  for (const auto& [key, value] : file) {
    if (described.count(key)) continue;
    Json row(Json::Object);
    row["key"] = Json(key);
    row["value"] = Json(value);
    other.push(std::move(row));
  }
  Json description(Json::Object);
  description["sections"] = std::move(sections);
  description["other"] = std::move(other);
  return description;
}
