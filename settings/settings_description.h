// The description of the settings for the admin panel: every server.properties
// key under its section title with its current value, the kind of that value
// and its Turkish help, plus the file's lines that the key table does not
// describe.
//
//   {"sections": [{"title": ..., "entries": [{"key", "comment", "value", "type"}, ...]}, ...],
//    "other": [{"key", "value"}, ...]}
//
// "type" is "text", "number", "bool" or "list". A secret setting (the admin
// password) never carries its value: its entry has an empty "value" and the
// extra members "secret": true and "isSet" (whether a password is set), so
// the password does not travel to every browser that opens the page.
#pragma once

#include <string>

#include "foundation/json.h"
#include "settings/properties.h"

// True for the keys whose value the description must not show.
bool isSecretProperty(const std::string& key);

// Builds the description; changes neither document.
Json describeProperties(const Json& config, const Json& catalog, const PropertyMap& file);
