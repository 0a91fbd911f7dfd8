// The text form of `Json`: the reader (`Json::parse`) and the compact writer
// (`Json::dump`, `writeJson`, `appendJsonString`).
//
// Reader: recursive descent in one pass, strict about structure, lenient
// about numbers (a run of digits, signs, points and exponent letters; the
// kind follows the text: a run with only a leading minus and digits is an
// Int, anything else a Double). White space is exactly tab, LF, CR and
// space. The first failure is recorded as "<message> at <offset>" and stops
// the reading. Nesting is bounded: a value due at depth 65 is refused, which
// also bounds the recursion. Every reading function takes its output by
// pointer: null reads and checks the same bytes and builds nothing, which is
// how `Json::parseSome` passes over the members and elements it does not
// keep.
//
// Writer: no blank and no line break; doubles as "%.17g" plus ".0" when the
// text has none of ".eE" (so they read back as Doubles), NaN and infinities
// as 0. Strings are written byte for byte apart from the escapes; UTF-8 is
// never checked, by the reader or the writer.
#include "foundation/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace {

// A value due at this depth is refused: 64 containers around a value pass.
constexpr int kMaxDepth = 65;

// Objects with more members than this get a key index while they are read,
// so that a large object (address lists, imported account sets) does not
// cost a linear duplicate check per member.
constexpr size_t kIndexedObjectMembers = 16;

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two-character escapes: the letter after the backslash and the byte it
// stands for. The writer uses all but the slash, which it writes as it is.
constexpr char kEscapeLetters[] = "\"\\/bfnrt";
constexpr char kEscapedBytes[] = "\"\\/\b\f\n\r\t";

inline bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Appends code unit or code point v as UTF-8 (1 to 4 bytes). Surrogates get
// their 3-byte form like any other value below 0x10000.
void appendUtf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

// The state of one reading.
class JsonParser {
 public:
  explicit JsonParser(std::string_view input) : text(input) {}

  std::string_view text;  // the whole input; never changed
  size_t pos = 0;         // offset of the next byte to read; only grows
  std::string error;      // empty until the first failure

  // Records the first failure as "<message> at <pos>"; later ones are ignored.
  void fail(const char* message) {
    if (!error.empty()) return;
    error = message;
    error += " at ";
    error += std::to_string(pos);
  }

  void skipSpace() {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
  }

  // `keep` lists the members kept of an object value; empty keeps all.
  // Every array within the value keeps its first maxItems elements.
  bool parseValue(Json* out, int depth, std::span<const Json::Keep> keep = {}, size_t maxItems = Json::kAllItems);
  bool parseString(std::string* out);

 private:
  enum class Next { More, Done, Failed };

  // Moves past an opening bracket or brace and the white space after it;
  // true (and past it) when the closing byte follows at once.
  bool openIsEmpty(char close) {
    ++pos;
    skipSpace();
    if (pos < text.size() && text[pos] == close) {
      ++pos;
      return true;
    }
    return false;
  }

  // After an element or a member value: a comma means more follows, the
  // closing byte ends the container; anything else fails with message.
  Next afterItem(char close, const char* message) {
    skipSpace();
    if (pos < text.size()) {
      if (text[pos] == ',') {
        ++pos;
        return Next::More;
      }
      if (text[pos] == close) {
        ++pos;
        return Next::Done;
      }
    }
    fail(message);
    return Next::Failed;
  }

  bool parseNumber(Json* out);
  bool parseLiteral(Json* out);
  bool parseArray(Json* out, int depth, size_t maxItems);
  bool parseObject(Json* out, int depth, std::span<const Json::Keep> keep, size_t maxItems);
  bool readHex4(uint32_t& v);
};

bool JsonParser::parseValue(Json* out, int depth, std::span<const Json::Keep> keep, size_t maxItems) {
  if (depth >= kMaxDepth) {
    fail("too deep");
    return false;
  }
  skipSpace();
  if (pos >= text.size()) {
    fail("unexpected end");
    return false;
  }
  const char c = text[pos];
  switch (c) {
    case '"':
      if (out == nullptr) return parseString(nullptr);
      out->type = Json::String;
      return parseString(&out->str);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return parseNumber(out);
    case 't':
    case 'f':
    case 'n':
      return parseLiteral(out);
    case '[':
      return parseArray(out, depth, maxItems);
    case '{':
      return parseObject(out, depth, keep, maxItems);
    default:
      fail("unexpected character");
      return false;
  }
}

bool JsonParser::parseNumber(Json* out) {
  const size_t start = pos;
  bool isDouble = false;
  ++pos;
  while (pos < text.size() && isNumberByte(text[pos])) {
    const char c = text[pos];
    if (c < '0' || c > '9') isDouble = true;
    ++pos;
  }
  const char* first = text.data() + start;
  const char* last = text.data() + pos;
  if (pos - start == 1 && *first == '-') {
    fail("bad number");
    return false;
  }
  if (out == nullptr) return true;
  if (!isDouble) {
    // An optional minus and digits: base 10, saturated beyond int64.
    int64_t v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
      v = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    out->type = Json::Int;
    out->number.i = v;
    return true;
  }
  // The longest prefix of the run that forms a number; none gives 0.0.
  double d = 0.0;
  const auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow to an infinity, underflow to zero: as strtod rounds them.
    const std::string copy(first, last);
    d = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    d = 0.0;
  }
  out->type = Json::Double;
  out->number.d = d;
  return true;
}

bool JsonParser::parseLiteral(Json* out) {
  const char c = text[pos];
  const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  if (text.size() - pos < word.size() || text.substr(pos, word.size()) != word) {
    fail("unexpected token");
    return false;
  }
  pos += word.size();
  if (out == nullptr) return true;
  if (c == 'n') {
    out->type = Json::Null;
  } else {
    out->type = Json::Bool;
    out->number.b = c == 't';
  }
  return true;
}

bool JsonParser::parseArray(Json* out, int depth, size_t maxItems) {
  if (out != nullptr) out->type = Json::Array;
  if (openIsEmpty(']')) return true;
  // The elements past maxItems are read and checked, and nothing is built.
  for (size_t n = 0;; ++n) {
    Json* item = nullptr;
    if (out != nullptr && n < maxItems) item = &out->items.emplace_back();
    if (!parseValue(item, depth + 1, {}, maxItems)) return false;
    const Next next = afterItem(']', "expected ',' or ']'");
    if (next != Next::More) return next == Next::Done;
  }
}

bool JsonParser::parseObject(Json* out, int depth, std::span<const Json::Keep> keep, size_t maxItems) {
  if (out != nullptr) out->type = Json::Object;
  if (openIsEmpty('}')) return true;
  // Key index of a large object: key -> position in the members, which move
  // as the vector grows.
  std::unordered_map<std::string, size_t> index;
  std::string key;
  for (;;) {
    skipSpace();
    if (pos >= text.size() || text[pos] != '"') {
      fail("expected a key");
      return false;
    }
    key.clear();
    if (!parseString(out != nullptr ? &key : nullptr)) return false;
    skipSpace();
    if (pos >= text.size() || text[pos] != ':') {
      fail("expected ':'");
      return false;
    }
    ++pos;

    // A member that is not kept is read and checked, and nothing is built.
    const Json::Keep* kept = nullptr;
    if (out != nullptr && !keep.empty()) {
      for (const Json::Keep& k : keep) {
        if (k.key == key) kept = &k;
      }
    }
    if (out == nullptr || (!keep.empty() && kept == nullptr)) {
      if (!parseValue(nullptr, depth + 1)) return false;
      const Next next = afterItem('}', "expected ',' or '}'");
      if (next != Next::More) return next == Next::Done;
      continue;
    }
    const std::span<const Json::Keep> inner = kept != nullptr ? kept->inner : std::span<const Json::Keep>();
    const size_t innerItems = kept != nullptr ? std::min(maxItems, kept->maxItems) : maxItems;

    // A key seen before keeps its first position and takes the later value.
    Json* existing = nullptr;
    if (!index.empty()) {
      const auto it = index.find(key);
      if (it != index.end()) existing = &out->members[it->second].second;
    } else {
      for (Json::Member& m : out->members) {
        if (m.first == key) {
          existing = &m.second;
          break;
        }
      }
    }
    if (existing) {
      Json value;
      if (!parseValue(&value, depth + 1, inner, innerItems)) return false;
      *existing = std::move(value);
    } else {
      out->members.emplace_back(std::move(key), Json());
      Json::Member& added = out->members.back();
      if (!index.empty()) {
        index.emplace(added.first, out->members.size() - 1);
      } else if (out->members.size() > kIndexedObjectMembers) {
        for (size_t i = 0; i < out->members.size(); ++i) index.emplace(out->members[i].first, i);
      }
      if (!parseValue(&added.second, depth + 1, inner, innerItems)) return false;
    }

    const Next next = afterItem('}', "expected ',' or '}'");
    if (next == Next::Done) out->members.shrink_to_fit();  // a record read is mostly read, seldom grown
    if (next != Next::More) return next == Next::Done;
  }
}

// Reads four hex digits of a \u escape; `pos` is right after the u.
bool JsonParser::readHex4(uint32_t& v) {
  if (text.size() - pos < 4) {
    fail("short \\u escape");
    return false;
  }
  v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hexValue(text[pos++]);
    if (h < 0) {
      fail("bad \\u escape");
      return false;
    }
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  return true;
}

bool JsonParser::parseString(std::string* out) {
  ++pos;  // the opening quote
  const size_t n = text.size();
  const char* data = text.data();
  // Read into a scratch text when nothing is kept: escapes are checked alike.
  std::string skipped;
  std::string& into = out != nullptr ? *out : skipped;
  while (pos < n) {
    // Copy the run of plain bytes in one step.
    size_t run = pos;
    while (run < n && data[run] != '"' && data[run] != '\\') ++run;
    if (out != nullptr) into.append(data + pos, run - pos);
    pos = run;
    if (pos >= n) break;
    if (data[pos++] == '"') return true;
    // A backslash and its escape letter.
    if (pos >= n) break;
    const char e = data[pos++];
    if (e != 'u') {
      const char* letter = e == '\0' ? nullptr : std::strchr(kEscapeLetters, e);
      if (letter == nullptr) {
        fail("bad escape");
        return false;
      }
      into.push_back(kEscapedBytes[letter - kEscapeLetters]);
      continue;
    }
    uint32_t v = 0;
    if (!readHex4(v)) return false;
    if (v >= 0xD800 && v <= 0xDBFF && n - pos >= 2 && data[pos] == '\\' && data[pos + 1] == 'u') {
      pos += 2;
      uint32_t w = 0;
      if (!readHex4(w)) return false;
      if (w >= 0xDC00 && w <= 0xDFFF) {
        appendUtf8(into, 0x10000 + (v - 0xD800) * 1024 + (w - 0xDC00));
      } else {
        // Not a pair after all: each half as it would be written alone.
        appendUtf8(into, v);
        appendUtf8(into, w);
      }
    } else {
      appendUtf8(into, v);
    }
  }
  fail("unterminated string");
  return false;
}

// How appendJsonString writes each byte: 0 as it is, 'u' as \u00xx, any
// other letter as a backslash and that letter.
struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (int i = 0; i < 0x20; ++i) letter[i] = 'u';
    for (int i = 0; kEscapeLetters[i] != '\0'; ++i) {
      if (kEscapeLetters[i] != '/') letter[static_cast<unsigned char>(kEscapedBytes[i])] = kEscapeLetters[i];
    }
  }
};
constexpr EscapeTable kEscape;

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.push_back('0');
    return;
  }
  // std::to_chars with a precision formats exactly as printf("%.17g") does
  // in the C locale, without depending on the process locale.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  const size_t len = static_cast<size_t>(r.ptr - buf);
  out.append(buf, len);
  if (std::memchr(buf, '.', len) == nullptr && std::memchr(buf, 'e', len) == nullptr &&
      std::memchr(buf, 'E', len) == nullptr) {
    out.append(".0", 2);
  }
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void appendIndent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

namespace {

// The whole text as one value, keeping of objects what `keep` lists.
bool parseText(std::string_view text, std::span<const Json::Keep> keep, Json& out, std::string* error) {
  JsonParser parser(text);
  Json value;
  bool ok = parser.parseValue(&value, 0, keep);
  if (ok) {
    parser.skipSpace();
    if (parser.pos != text.size()) {
      parser.fail("trailing characters");
      ok = false;
    }
  }
  if (!ok) {
    if (error) *error = parser.error;
    out = Json();
    return false;
  }
  out = std::move(value);
  return true;
}

}  // namespace

bool Json::parse(std::string_view text, Json& out, std::string* error) { return parseText(text, {}, out, error); }

bool Json::parseSome(std::string_view text, std::span<const Keep> keep, Json& out, std::string* error) {
  return parseText(text, keep, out, error);
}

std::string Json::dump(bool pretty) const {
  std::string out;
  writeJson(*this, out, pretty, 0);
  return out;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* data = s.data();
  const size_t n = s.size();
  size_t runStart = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const char letter = kEscape.letter[c];
    if (letter == 0) continue;
    out.append(data + runStart, i - runStart);
    runStart = i + 1;
    if (letter == 'u') {
      static const char hex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', letter};
      out.append(esc, 2);
    }
  }
  out.append(data + runStart, n - runStart);
  out.push_back('"');
}

void writeJson(const Json& v, std::string& out, bool pretty, int depth) {
  switch (v.type) {
    case Json::Null:
      out.append("null", 4);
      return;
    case Json::Bool:
      if (v.number.b) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      return;
    case Json::Int:
      appendInt(out, v.number.i);
      return;
    case Json::Double:
      appendDouble(out, v.number.d);
      return;
    case Json::String:
      appendJsonString(out, v.str);
      return;
    case Json::Array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v.items) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) appendIndent(out, depth + 1);
        writeJson(item, out, pretty, depth + 1);
      }
      if (pretty && !v.items.empty()) appendIndent(out, depth);
      out.push_back(']');
      return;
    }
    case Json::Object: {
      out.push_back('{');
      bool first = true;
      for (const Json::Member& m : v.members) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) appendIndent(out, depth + 1);
        appendJsonString(out, m.first);
        if (pretty) {
          out.append(": ", 2);
        } else {
          out.push_back(':');
        }
        writeJson(m.second, out, pretty, depth + 1);
      }
      if (pretty && !v.members.empty()) appendIndent(out, depth);
      out.push_back('}');
      return;
    }
  }
}
