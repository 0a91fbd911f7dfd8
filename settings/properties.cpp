// server.properties reading, applying and writing (see properties.h for the
// file format and the key families).
//
// Applying never fails: every key that cannot be applied is skipped with one
// WARN line, and the derived prices and server-type switches are computed on
// every load, also without a file. Writing never regenerates an existing file
// (see `updatePropertiesFile`).
#include "settings/properties.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <sys/stat.h>

#include "foundation/files.h"
#include "foundation/log.h"
#include "settings/json_path.h"
#include "settings/property_table.h"

namespace {

// Key prefixes of the three families that have no row in the key table. applyProperties looks a
// key up in the table first, and tries these prefixes only when the key is not found there, in the
// order item, discount, promo.
const std::string kItemPrefix = "store.item.";
const std::string kDiscountPrefix = "store.discount.";
const std::string kPromoPrefix = "promo.";

// The size test comes first, so compare never reaches past the end of a text that is shorter than
// the prefix.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Splits at every separator; empty pieces are kept.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each pass takes the text from start up to the next separator. The pass that finds none takes
  // the rest and returns. Example: "a,,b" gives "a", "", "b"; "a," gives "a" and ""; an empty text
  // gives one empty piece.
  for (;;) {
    size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// The lines of a text: split at LF, one trailing CR dropped from each; a
// final LF ends the last line instead of starting an empty one.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  // Only the single empty piece after the final LF is dropped. "x\r\ny\n" gives "x" and "y", while
  // "x\n\n" keeps a blank last line, so a rewritten file keeps its blank lines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// The key and value of a key=value line; false for blank, comment and other
// lines.
bool splitPropertyLine(const std::string& rawLine, std::string& key, std::string& value) {
  std::string line = trimSpace(rawLine);
  // The line is trimmed before the comment test, so a "#" after leading blanks still marks a
  // comment. Only the first "=" splits the line: " a = b=c " gives key "a" and value "b=c", and a
  // line "=5" gives an empty key.
  if (line.empty() || line[0] == '#' || line[0] == '!') return false;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = trimSpace(line.substr(0, eq));
  value = trimSpace(line.substr(eq + 1));
  return true;
}

// A whole base-10 integer: not empty and strtoll consumes all of it.
bool wholeInteger(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // The end pointer must reach the end of the text, so "12x" and "3.5" are refused while "-3" is
  // accepted. strtoll also skips leading blanks.
  out = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() + text.size();
}

// int64 arithmetic that wraps instead of overflowing: prices come from
// operator files and must not be undefined behaviour when absurd.
int64_t wrapAdd(int64_t a, int64_t b) {
  // Unsigned addition and multiplication are defined to wrap modulo 2^64, so a sum such as
  // INT64_MAX + 1 comes back as INT64_MIN instead of being undefined behaviour.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

void applyDiscount(const std::string& key, const std::string& value, Json& catalog) {
  // The rest is split at its last dot, so the id is what follows that dot and the type is
  // everything before it. For example, "store.discount.forma.12=30" gives type "forma", id 12 and
  // percent 30.
  std::string rest = key.substr(kDiscountPrefix.size());
  size_t dot = rest.rfind('.');
  long long id = 0, percent = 0;
  if (dot == std::string::npos || !wholeInteger(rest.substr(dot + 1), id) || !wholeInteger(value, percent)) {
    logLine("WARN", "server.properties: %s: expected store.discount.<type>.<id>=<percent>", key.c_str());
    return;
  }
  std::string type = rest.substr(0, dot);
  Json& list = catalog["discountedItems"];
  // A missing or non-array "discountedItems" is replaced by an empty array before the search.
  if (list.type != Json::Array) list = Json(Json::Array);
  // The list is rebuilt without any earlier entry of the same type and id, and the new entry goes
  // to its end, so a repeated key leaves exactly one entry.
  Json kept(Json::Array);
  for (const Json& element : list.items) {
    if (element.get("type").asString("") == type && element.get("id").asInt(0) == id) continue;
    kept.push(Json(element));
  }
  Json entry(Json::Object);
  entry["type"] = Json(type);
  entry["id"] = Json(static_cast<int64_t>(id));
  // The percent is clamped, not refused: 150 is stored as 100 and -5 as 0.
  entry["discount"] = Json(static_cast<int64_t>(std::clamp<long long>(percent, 0, 100)));
  kept.push(std::move(entry));
  list = std::move(kept);
}

void applyPromo(const std::string& key, const std::string& value, Json& config) {
  std::string code = key.substr(kPromoPrefix.size());
  // Codes are upper-cased, so promo.abc and promo.ABC set the same code, and the one applied later
  // in key order wins. The unsigned char cast keeps toupper defined for bytes above 127.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json rewards(Json::Array);
  // n counts every non-empty piece, typed or bare, so a bare amount takes its type from its
  // position. "100,5" gives gold 100 and diamond 5; "diamond:5,7" gives diamond 5 and diamond 7; a
  // third bare amount gets an empty type and is dropped.
  int n = 0;
  for (const std::string& rawPiece : split(value, ',')) {
    std::string piece = trimSpace(rawPiece);
    if (piece.empty()) continue;
    std::string type;
    long long amount = 0;
    size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      type = trimSpace(piece.substr(0, colon));
      // atoll reads the leading number and gives 0 for text without one, so "gold:abc" becomes a
      // zero reward rather than a warning.
      amount = std::atoll(trimSpace(piece.substr(colon + 1)).c_str());
    } else {
      type = n == 0 ? "gold" : n == 1 ? "diamond" : "";
      amount = std::atoll(piece.c_str());
    }
    ++n;
    if (type.empty()) continue;
    Json pair(Json::Array);
    pair.push(Json(type));
    pair.push(Json(static_cast<int64_t>(amount)));
    rewards.push(std::move(pair));
  }
  // The code's whole reward list is replaced; an empty value stores an empty list.
  config["server"]["promoCodes"][code] = std::move(rewards);
}

// Prices every catalog item from config server.storePrices; a member of
// storePrices.items named "<type>.<number>" overrides the derived price.
void deriveItemPrices(const Json& config, Json& catalog) {
  // Reading must not add an "items" member to a catalog that lacks one.
  if (catalog.type != Json::Object || !catalog.has("items")) return;
  // This is read through const get calls on config, so a config without storePrices gains nothing,
  // and every price below falls back to its default.
  const Json& prices = config.get("server").get("storePrices");
  Json& items = catalog["items"];
  for (auto& [type, slot] : items.members) {
    std::vector<long long> freeIds;
    // The free numbers of this type come from a comma list such as "1, 3". Blank pieces are
    // skipped.
    for (const std::string& piece : split(prices.get("free").get(type).asString(""), ',')) {
      std::string trimmed = trimSpace(piece);
      if (!trimmed.empty()) freeIds.push_back(std::atoll(trimmed.c_str()));
    }
    for (auto& [number, price] : slot.members) {
      // The member name is the item number: "12" is id 12, and a name without leading digits reads
      // 0.
      int64_t id = std::atoll(number.c_str());
      int64_t derived;
      // The rules are tried in order, so a kombin or a gozluk above 100 is never free. With the
      // defaults, kombin costs 20000, gozluk 105 costs 2000 + 4 x 60 = 2240, and forma 12 costs
      // 1000 + 12 x 50 = 1600.
      if (type == "kombin") {
        derived = prices.get("kombin").asInt(20000);
      } else if (type == "gozluk" && id > 100) {
        derived =
            wrapAdd(prices.get("maskBase").asInt(2000), wrapMul(wrapAdd(id, -101), prices.get("maskStep").asInt(60)));
      } else if (std::find(freeIds.begin(), freeIds.end(), id) != freeIds.end()) {
        derived = 0;
      } else {
        derived =
            wrapAdd(prices.get("base").get(type).asInt(1000), wrapMul(id, prices.get("step").get(type).asInt(50)));
      }
      // An override from a store.item.<type>.<number> line wins when it is present and not null.
      // For example, store.item.forma.12=900 prices forma 12 at 900. The derived price is passed
      // as asInt's default.
      const Json& overrides = prices.get("items");
      std::string overrideName = type + "." + number;
      if (overrides.has(overrideName) && overrides.get(overrideName).type != Json::Null) {
        derived = overrides.get(overrideName).asInt(derived);
      }
      // Every existing price is overwritten, so prices held in the catalog document itself never
      // survive a load.
      price = Json(derived);
    }
  }
}

void applyServerType(Json& config) {
  // A missing serverType reads as "season" without a warning and is not written back. Any text
  // other than season or rooms is warned about and stored back as season.
  std::string type = config.get("server").get("serverType").asString("season");
  if (type != "season" && type != "rooms") {
    logLine("WARN", "server.properties: server-type %s: expected season or rooms, season taken", type.c_str());
    config["server"]["serverType"] = Json("season");
    type = "season";
  }
  // The two switches always disagree: "rooms" gives season false and playerRooms true. Neither has
  // a row in the key table, so they follow server-type only.
  Json& features = config["game"]["features"];
  features["season"] = Json(type == "season");
  features["playerRooms"] = Json(type == "rooms");
}

// A text written on one line of the file: line breaks become blanks, so a
// value of a hand-edited document cannot add lines that set other keys.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

bool isMissingFile(const std::string& path) {
  struct stat status;
  // errno is read right after stat fails. Only ENOENT and ENOTDIR (a component of the path is not
  // a directory) count as missing; any other failure, such as EACCES, counts as present, so
  // callers refuse instead of overwriting.
  if (::stat(path.c_str(), &status) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

void parsePropertiesText(const std::string& text, PropertyMap& out) {
  // For a repeated key the later line overwrites the earlier one. Pairs already in out that the
  // text does not mention stay.
  for (const std::string& line : split(text, '\n')) {
    std::string key, value;
    if (splitPropertyLine(line, key, value)) out[key] = value;
  }
}

bool readProperties(const std::string& path, PropertyMap& out) {
  std::string text;
  if (!readFile(path, text)) return false;
  parsePropertiesText(text, out);
  return true;
}

void applyProperties(const PropertyMap& properties, Json& config, Json& catalog) {
  std::map<std::string, PropertyEntry> index;
  // The index is built from the incoming config, so generated keys such as room.<id>.* are known
  // only for rooms already in the documents. When two entries share a key, the later one in table
  // order is kept.
  for (auto& section : buildPropertyTable(config)) {
    for (auto& entry : section.entries) index[entry.key] = entry;
  }
  // PropertyMap is ordered, so pairs apply in key order, not file order. This decides the order of
  // appended discounts and which of two same-code promos wins.
  for (const auto& [key, value] : properties) {
    auto found = index.find(key);
    if (found != index.end()) {
      const PropertyEntry& entry = found->second;
      // The entry's file field picks the document: rows marked "catalog" resolve in catalog, all
      // others in config.
      Json& document = entry.file == "catalog" ? catalog : config;
      // "key=" is how a fresh file shows a setting the documents lack (a
      // room without "new"); reading it back must not add an empty text.
      if (value.empty() && !resolveJsonPath(static_cast<const Json&>(document), entry.path)) continue;
      // With the create flag the path is made where it is missing. A null result means it cannot
      // be reached, and the key is skipped with a warning.
      Json* target = resolveJsonPath(document, entry.path, true);
      if (!target) {
        logLine("WARN", "server.properties: %s has nothing to set", key.c_str());
        continue;
      }
      *target = parsePropertyValue(value, *target);
    } else if (startsWith(key, kItemPrefix)) {
      // The rest of the key becomes the override name. For example, store.item.forma.12 sets
      // storePrices.items["forma.12"], the same name that deriveItemPrices builds as type + "." +
      // number.
      config["server"]["storePrices"]["items"][key.substr(kItemPrefix.size())] = parsePropertyValue(value, nullJson);
    } else if (startsWith(key, kDiscountPrefix)) {
      applyDiscount(key, value, catalog);
    } else if (startsWith(key, kPromoPrefix)) {
      applyPromo(key, value, config);
    } else {
      logLine("WARN", "server.properties: unknown key %s", key.c_str());
    }
  }
  // Prices are derived only after every pair is in, so base, step, free and override keys all
  // count whatever their order. The server-type switches come last.
  deriveItemPrices(config, catalog);
  applyServerType(config);
}

std::string propertiesText(const Json& config, const Json& catalog) {
  // A fresh file is built as the fixed header comment, then each table section with a help comment
  // and a key=value line per entry, then promo and discount lines in the forms applyProperties
  // reads back.
  std::string out =
      "# bwl-server ayarları. Satır: anahtar=değer, '#' ile başlayan satır yorumdur.\n"
      "# Dosyayı kaydedince değişiklikler birkaç saniye içinde uygulanır (server-port, web-port, webrtc-port, "
      "webrtc-address ve admin-port hariç).\n"
      "# Oyunun girişte aldığı bir ayar değişince bağlı oyuncular yeniden bağlanır ve yeni ayarları alır (maçtakiler "
      "maç\n"
      "# bitince); marquee, admin-*, promo.* değişince bağlantılar kalır.\n";
  for (const auto& section : buildPropertyTable(config)) {
    out += "\n# ==== " + section.title + " ====\n";
    for (const auto& entry : section.entries) {
      const Json* value = resolveJsonPath(entry.file == "catalog" ? catalog : config, entry.path);
      out += "# " + entry.help + "\n";
      // A value the documents lack is written as "key=", which applyProperties skips rather than
      // storing an empty text. oneLine keeps a value with line breaks on a single line.
      out += oneLine(entry.key) + "=" + (value ? oneLine(propertyText(*value)) : std::string()) + "\n";
    }
  }
  out +=
      "\n# ==== Promosyon kodları: promo.KOD=tür:miktar,... (gold, diamond, supporters, süper güç adı (freeze, "
      "powershot ...: adet), kıyafet türü (head, forma, krampon, sapka, gozluk, kuyruk, kombin: eşya numarası)) ====\n";
  const Json& codes = config.get("server").get("promoCodes");
  if (codes.type == Json::Object) {
    for (const auto& [code, pairs] : codes.members) {
      std::string line = "promo." + code + "=";
      bool first = true;
      for (const Json& pair : pairs.items) {
        // A pair is [type, amount]; anything else (a hand-edited document)
        // is left out rather than written as a reward nobody meant.
        if (pair.type != Json::Array) continue;
        if (!first) line += ',';
        first = false;
        // Missing pair members read as null, so ["gold"] is written as gold:0. A code with no
        // array pairs writes "promo.CODE=", which reads back as an empty list.
        const Json& type = pair.items.size() > 0 ? pair.items[0] : nullJson;
        const Json& amount = pair.items.size() > 1 ? pair.items[1] : nullJson;
        line += type.asString("") + ":" + std::to_string(amount.asInt(0));
      }
      out += oneLine(line) + "\n";
    }
  }
  out += "\n# ==== İndirimler: store.discount.<tür>.<numara>=yüzde ====\n";
  const Json& discounts = catalog.get("discountedItems");
  // Each entry becomes store.discount.<type>.<id>=<discount>, with missing members read as "" and
  // 0.
  for (const Json& element : discounts.items) {
    out +=
        oneLine("store.discount." + element.get("type").asString("") + "." +
                std::to_string(element.get("id").asInt(0)) + "=" + std::to_string(element.get("discount").asInt(0))) +
        "\n";
  }
  return out;
}

bool writeProperties(const std::string& path, const Json& config, const Json& catalog) {
  return writeFileAtomic(path, propertiesText(config, catalog));
}

std::string propertyEditError(const std::string& key, const std::string& value) {
  // The checks run in this order and the first failure is the answer. A value may hold "=" because
  // only a line's first "=" splits key from value.
  if (key.empty()) return "a setting has an empty key";
  if (key.find_first_of("\r\n") != std::string::npos) return "a setting's key holds a line break";
  if (key.find('=') != std::string::npos) return "the key " + key + " holds \"=\"";
  if (key[0] == '#' || key[0] == '!') return "the key " + key + " begins like a comment";
  if (trimSpace(key) != key) return "the key " + key + " begins or ends with a blank";
  if (value.find_first_of("\r\n") != std::string::npos) return "the value of " + key + " holds a line break";
  return "";
}

bool updatePropertiesFile(const std::string& path, const PropertyMap& set, const std::vector<std::string>& remove,
                          std::string* error) {
  // Every pair is validated before the file is read, so a refused edit touches nothing.
  for (const auto& [key, value] : set) {
    std::string problem = propertyEditError(key, value);
    if (!problem.empty()) {
      if (error) *error = problem;
      return false;
    }
  }
  std::string old;
  if (!readFile(path, old)) {
    // A missing file starts the edit from empty text; any other read failure refuses the edit.
    if (!isMissingFile(path)) {
      if (error) *error = "cannot read " + path;
      return false;
    }
    old.clear();
  }
  // One CRLF anywhere in the old text makes every line of the output end in CRLF, including lines
  // that had only LF.
  const char* ending = old.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::set<std::string> written;
  std::string out;
  // textLines has already dropped each CR, and the chosen ending is added back to every line that
  // is kept.
  for (const std::string& line : textLines(old)) {
    std::string key, value;
    if (splitPropertyLine(line, key, value)) {
      // Every line of a removed key is dropped, duplicates included.
      if (std::find(remove.begin(), remove.end(), key) != remove.end()) continue;
      auto found = set.find(key);
      if (found != set.end()) {
        // The line is rebuilt from the trimmed key, so "a = 1" becomes "a=2". Each line of a
        // repeated key gets the new value.
        out += key + "=" + found->second + ending;
        written.insert(key);
        continue;
      }
    }
    out += line + ending;
  }
  for (const auto& [key, value] : set) {
    // Keys never seen in the file are appended in key order.
    if (!written.count(key)) out += key + "=" + value + ending;
  }
  return writeFileAtomic(path, out);
}
