// server.properties: reading, applying over the settings documents, writing
// a fresh file and updating single keys in place.
//
// File format: lines separated by LF (a CR before the LF is allowed); every
// line is trimmed; empty lines, lines beginning with "#" or "!" and lines
// without "=" are skipped; the key is the text before the first "=", the
// value the text after it, both trimmed; no quoting, escaping or line
// continuation; the last line of a key wins. Besides the keys of the key
// table (property_table.h) three families are understood:
//   store.item.<type>.<number>=<price>      config server.storePrices.items
//   store.discount.<type>.<number>=<pct>    catalog discountedItems
//   promo.<code>=<type>:<amount>,...        config server.promoCodes (code upper-cased)
//
// The rule that keeps it correct: an existing file is only ever changed line
// by line (`updatePropertiesFile`), so the operator's own lines, comments and
// line ends survive; a whole file is written only when there is none. Keys
// and values that would break the line structure are refused before writing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

using PropertyMap = std::map<std::string, std::string>;

// True only when nothing exists at the path (as opposed to a file that
// exists but cannot be read, which must be left alone).
bool isMissingFile(const std::string& path);

// Enters the key=value pairs of a server.properties text into out.
void parsePropertiesText(const std::string& text, PropertyMap& out);

// False when the file cannot be read (out untouched); otherwise enters the
// file's key=value pairs into out and returns true (also for an empty file).
bool readProperties(const std::string& path, PropertyMap& out);

// Applies the pairs over both documents, then derives every catalog item
// price from config server.storePrices and the "season"/"playerRooms"
// feature switches from server.serverType. Never fails: a key that cannot be
// applied is skipped with one WARN line.
void applyProperties(const PropertyMap& properties, Json& config, Json& catalog);

// The whole text of a fresh server.properties for the documents.
std::string propertiesText(const Json& config, const Json& catalog);
// Writes `propertiesText` with writeFileAtomic; false when that fails.
bool writeProperties(const std::string& path, const Json& config, const Json& catalog);

// Empty when `key` = `value` can be written as one line that reads back as
// exactly that pair; otherwise the reason, for the operator. A key must not
// be empty, hold CR, LF or "=", begin with "#" or "!", or have blanks at its
// ends; a value must not hold CR or LF (it would add lines that set other
// keys).
std::string propertyEditError(const std::string& key, const std::string& value);

// Rewrites the file in place: lines whose key is in `remove` are dropped,
// lines whose key is in `set` get the new value, keys of `set` not yet in the
// file are appended; every other line stays. The file keeps CRLF line ends
// when it had any. Refuses the whole edit, writing nothing, when a pair of
// `set` fails `propertyEditError` (the reason goes into *error when given).
// A file that exists but cannot be read is refused too, instead of being
// replaced by the set keys alone. False also when the file cannot be
// written (then *error stays empty).
bool updatePropertiesFile(const std::string& path, const PropertyMap& set, const std::vector<std::string>& remove,
                          std::string* error = nullptr);
