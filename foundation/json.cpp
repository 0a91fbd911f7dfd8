// The in-memory operations of `Json`: copy and move, the forgiving
// accessors, key lookup and the kind changes of `operator[]` and `push`.
//
// The text form (parser and writer) lives in json_text.cpp.
//
// Rules that keep it correct: a change of kind always goes through `reset`,
// which empties every field, so only the field of the current kind carries
// content; assignments first take the source into a temporary, so a value
// may be assigned from one of its own elements or members.
#include "foundation/json.h"

#include "foundation/sanitizer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

const Json nullJson;

namespace {

bool sameKey(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

constexpr bool kMoveOnEveryAdd = kAddressSanitizer;

// Appends (key, Null). Under AddressSanitizer every added member moves the
// object's members to new storage, so a reference held across an add is
// reported by any test that passes there, not only when the vector happens
// to grow. The key is copied first in every build: it may view a text
// inside one of the members (a value's string) that the move takes away.
Json& addMember(std::vector<Json::Member>& members, std::string_view key) {
  std::string owned(key);
  if (kMoveOnEveryAdd) {
    std::vector<Json::Member> moved;
    moved.reserve(members.size() + 1);
    for (Json::Member& m : members) moved.push_back(std::move(m));
    members.swap(moved);
  }
  members.emplace_back(std::move(owned), Json());
  return members.back().second;
}

}  // namespace

Json& Json::operator=(const Json& other) {
  if (this != &other) {
    Json copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside *this: take it out before the old content goes.
  Json taken(std::move(other));
  type = taken.type;
  number = taken.number;
  str = std::move(taken.str);
  items = std::move(taken.items);
  members = std::move(taken.members);
  return *this;
}

void Json::reset(Type t) {
  type = t;
  number.i = 0;
  str.clear();
  str.shrink_to_fit();
  items.clear();
  items.shrink_to_fit();
  members.clear();
  members.shrink_to_fit();
}

bool Json::asBool(bool def) const {
  switch (type) {
    case Bool:
      return number.b;
    case Int:
      return number.i != 0;
    default:
      return def;
  }
}

int64_t Json::asInt(int64_t def) const {
  switch (type) {
    case Bool:
      return number.b ? 1 : 0;
    case Int:
      return number.i;
    case Double: {
      const double d = number.d;
      if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2e18 || std::isnan(d)) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case String: {
      // The whole text (up to a NUL it may hold) must be one base-10 number;
      // strtoll skips leading white space, takes one sign and saturates.
      if (str.empty()) return def;
      const char* begin = str.c_str();
      char* end = nullptr;
      const int savedErrno = errno;
      const long long v = std::strtoll(begin, &end, 10);
      errno = savedErrno;
      if (end == begin || *end != '\0') return def;
      return static_cast<int64_t>(v);
    }
    default:
      return def;
  }
}

double Json::asDouble(double def) const {
  switch (type) {
    case Double:
      return number.d;
    case Int:
      return static_cast<double>(number.i);
    default:
      return def;
  }
}

std::string Json::asString(const std::string& def) const {
  switch (type) {
    case String:
      return str;
    case Int:
      return std::to_string(number.i);
    default:
      return def;
  }
}

const Json& Json::get(std::string_view key) const {
  if (type != Object) return nullJson;
  for (const Member& m : members) {
    if (sameKey(m.first, key)) return m.second;
  }
  return nullJson;
}

bool Json::has(std::string_view key) const {
  if (type != Object) return false;
  for (const Member& m : members) {
    if (sameKey(m.first, key)) return true;
  }
  return false;
}

Json& Json::operator[](std::string_view key) {
  if (type != Object) reset(Object);
  for (Member& m : members) {
    if (sameKey(m.first, key)) return m.second;
  }
  return addMember(members, key);
}

void Json::erase(std::string_view key) {
  if (type != Object) return;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (sameKey(it->first, key)) {
      members.erase(it);
      return;
    }
  }
}

void Json::push(Json&& v) {
  if (type != Array) {
    // v may live inside *this; hold it while the old content goes.
    Json taken(std::move(v));
    reset(Array);
    items.push_back(std::move(taken));
    return;
  }
  items.push_back(std::move(v));
}

size_t Json::size() const {
  switch (type) {
    case Array:
      return items.size();
    case Object:
      return members.size();
    default:
      return 0;
  }
}

bool Json::operator==(const Json& other) const {
  if (type != other.type) return false;
  switch (type) {
    case Null:
      return true;
    case Bool:
      return number.b == other.number.b;
    case Int:
      return number.i == other.number.i;
    case Double:
      return number.d == other.number.d;
    case String:
      return str == other.str;
    case Array:
      return items == other.items;
    case Object:
      return members == other.members;
  }
  return false;
}
