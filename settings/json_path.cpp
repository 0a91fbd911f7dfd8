// JSON paths and property values (see json_path.h for the path syntax).
//
// Every function here is total: a path that names nothing resolves to null
// and a text that is no number falls back as documented, so a hand-edited
// server.properties can never make a load fail or crash.
#include "settings/json_path.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/text.h"

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One step of the walk shared by both forms of `resolveJsonPath`. `Value` is
// Json or const Json; `member` finds or creates the member of a name.
template <class Value, class Member>
Value* walkPath(Value* current, const std::string& path, Member member) {
  size_t pos = 0;
  while (pos < path.size()) {
    size_t sep = path.find_first_of(".[", pos);
    std::string name = path.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (!name.empty()) {
      current = member(current, name);
      if (!current) return nullptr;
    }
    if (sep == std::string::npos) return current;
    if (path[sep] == '.') {
      pos = sep + 1;
      continue;
    }
    // A selector runs up to the next "]"; an unclosed one takes the rest.
    size_t close = path.find(']', sep + 1);
    std::string selector = path.substr(sep + 1, close == std::string::npos ? std::string::npos : close - sep - 1);
    pos = close == std::string::npos ? path.size() : close + 1;
    if (pos < path.size() && path[pos] == '.') ++pos;
    if (current->type != Json::Array) return nullptr;
    size_t eq = selector.find('=');
    if (eq == std::string::npos) {
      unsigned long long index = static_cast<unsigned long long>(std::atoll(selector.c_str()));
      if (index >= current->items.size()) return nullptr;
      current = &current->items[index];
      continue;
    }
    std::string field = selector.substr(0, eq);
    std::string wanted = selector.substr(eq + 1);
    Value* match = nullptr;
    for (auto& element : current->items) {
      if (element.get(field).asString("") == wanted) match = &element;
    }
    if (!match) return nullptr;
    current = match;
  }
  return current;
}

}  // namespace

std::string trimSpace(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isTrimmed(text[begin])) ++begin;
  while (end > begin && isTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

const Json* resolveJsonPath(const Json& root, const std::string& path) {
  return walkPath<const Json>(&root, path, [](const Json* value, const std::string& name) -> const Json* {
    return value->has(name) ? &value->get(name) : nullptr;
  });
}

Json* resolveJsonPath(Json& root, const std::string& path, bool create) {
  if (!create) return const_cast<Json*>(resolveJsonPath(static_cast<const Json&>(root), path));
  return walkPath<Json>(&root, path, [](Json* value, const std::string& name) -> Json* { return &(*value)[name]; });
}

std::string propertyText(const Json& value) {
  switch (value.type) {
    case Json::String:
      return value.str;
    case Json::Null:
      return "";
    case Json::Array: {
      std::string out;
      for (const auto& element : value.items) {
        if (!out.empty()) out += ',';
        out += propertyText(element);
      }
      return out;
    }
    default:
      return value.dump();
  }
}

Json parsePropertyValue(const std::string& text, const Json& existing) {
  if (existing.type == Json::Array) {
    Json list(Json::Array);
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      std::string piece = trimSpace(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) list.push(Json(std::move(piece)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return list;
  }
  std::string lower = toLower(text);
  if (existing.type == Json::Bool) {
    return Json(lower == "true" || lower == "1" || lower == "yes" || lower == "evet");
  }
  if (lower == "true") return Json(true);
  if (lower == "false") return Json(false);
  if ((existing.type == Json::Null || existing.type == Json::Int) && !text.empty()) {
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    if (end && *end == '\0' && end != text.c_str()) return Json(static_cast<int64_t>(number));
  }
  if (existing.type == Json::Int || existing.type == Json::Double) {
    return Json(std::strtod(text.c_str(), nullptr));
  }
  return Json(text);
}
