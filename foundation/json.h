// The JSON value of the whole server and its text form.
//
// `Json` is a plain value: a kind tag and one field per kind side by side
// (`number`, `str`, `items`, `members`); only the field of the current kind
// carries content. Copies are deep, moves take the storage over, object
// members keep the order in which their keys were first added.
//
// An object's members lie side by side in one vector, as an array's elements
// do: walking a record (the save's compare writes every online player's
// each second) reads adjacent memory rather than a chain of nodes spread
// over the heap. The price is the vector's rule: a reference or iterator
// into an object's members (or an array's elements) lasts only until a
// member is added to or erased from that same object; members of the
// values inside it are not moved. Take a reference after the last key that
// may be added, or look the member up again.
//
// Reading never fails: `Json::get` of an absent key (or on a non-object)
// returns the shared `nullJson`, and every accessor takes the value to give
// back when the kind does not fit. Writing is forgiving too: `operator[]`
// turns a non-object into an empty object, `push` a non-array into an empty
// array. The rule that keeps it correct: every change of kind empties every
// other field, so a value never carries content of two kinds.
//
// Text: `Json::parse` reads a whole text strictly (first error with its byte
// offset; `Json::parseSome` reads the same way but keeps only listed members
// of objects, and of their arrays the first elements), `Json::dump` /
// `writeJson` write the compact form (no blank, no line break; doubles with
// "%.17g", a whole number gets ".0"), which reads back to the same value of
// the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct Json {
  // The kind tag; the numbers are stable (they appear in stored data).
  enum Type : int32_t { Null = 0, Bool = 1, Int = 2, Double = 3, String = 4, Array = 5, Object = 6 };

  // Bool uses the first byte (0 or 1), Int the signed 64 bits, Double the
  // IEEE 754 double; all 8 bytes are zero for every other kind.
  union Number {
    int64_t i;
    double d;
    bool b;
  };

  using Member = std::pair<std::string, Json>;

  Type type = Null;
  Number number{};
  std::string str;            // text of a String (any bytes, NUL included)
  std::vector<Json> items;    // elements of an Array, in order
  std::vector<Member> members;  // members of an Object, in first-added order

  // Construction: Null by default; Bool, Int (any integer type), Double or
  // String from a plain value; an empty value of a kind from a `Type`.
  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}
  Json(bool v) noexcept : type(Bool) { number.b = v; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Json(T v) noexcept : type(Int) {
    number.i = static_cast<int64_t>(v);
  }
  Json(double v) noexcept : type(Double) { number.d = v; }
  Json(const std::string& v) : type(String), str(v) {}
  Json(std::string&& v) noexcept : type(String), str(std::move(v)) {}
  Json(const char* v) : type(String), str(v) {}
  Json(std::string_view v) : type(String), str(v) {}
  Json(Type t) noexcept : type(t) {}

  // Deep copy. The assignment is safe when `other` lives inside *this.
  Json(const Json& other) = default;
  Json& operator=(const Json& other);
  // Takes text, elements and members over; the source keeps its kind and
  // `number` and is left with an empty text, no elements and no members.
  Json(Json&& other) noexcept;
  Json& operator=(Json&& other) noexcept;
  ~Json() = default;

  // Accessors; `def` is returned when the kind does not fit.
  bool asBool(bool def) const;  // Bool; Int != 0
  int64_t asInt(
      int64_t def) const;  // Bool, Int, Double (truncated, saturated at +-9.2e18), String (whole text base 10)
  double asDouble(double def) const;                   // Double; Int converted
  std::string asString(const std::string& def) const;  // String; Int in decimal

  // Objects. Keys are byte strings compared by length and bytes; the first
  // member with the key wins. Lookups allocate nothing.
  const Json& get(std::string_view key) const;  // absent or not an Object: nullJson
  bool has(std::string_view key) const;         // an Object with that key
  Json& operator[](std::string_view key);       // makes *this an Object; appends (key, Null) when absent
  void erase(std::string_view key);             // removes the first member with the key, if any

  // Arrays: makes *this an Array when it is not one, then appends v.
  void push(Json&& v);

  // Elements of an Array, members of an Object, 0 for every other kind.
  size_t size() const;

  // Same kind and same content (members compared in order).
  bool operator==(const Json& other) const;

  // Reads the whole text as one value. True: `out` holds it and `*error` is
  // untouched. False: `out` is Null and `*error` (when given) holds the first
  // error as "<message> at <byte offset>", e.g. "unexpected end at 0".
  static bool parse(std::string_view text, Json& out, std::string* error = nullptr);

  // The `maxItems` of a Keep that bounds no array.
  static constexpr size_t kAllItems = static_cast<size_t>(-1);
  // One member that `parseSome` keeps: the member of that key, whole when
  // `inner` is empty, else (when its value is an object) with only the
  // members that `inner` lists in turn. Within the member's value every
  // array, at any depth, keeps its first `maxItems` elements (a member that
  // `inner` lists is held to the smaller of its own and this bound): a
  // reader that looks at a few elements of a list as long as the text lets
  // it be builds no more than those.
  struct Keep {
    std::string_view key;
    std::span<const Keep> inner;
    size_t maxItems = kAllItems;
  };
  // Reads the whole text as `parse` does, with the same result and the same
  // error at the same offset, but of an object value keeps only the members
  // that `keep` lists (a later member of a kept key replaces the value in
  // place, as in `parse`), and of their arrays only the elements their
  // `maxItems` let in; every other member and element is checked and
  // dropped without being built. A value that is not an object is kept
  // whole.
  static bool parseSome(std::string_view text, std::span<const Keep> keep, Json& out, std::string* error = nullptr);

  // The compact text of the value (pretty: two-space indented, one member or
  // element per line; only for texts meant for people).
  std::string dump(bool pretty = false) const;

 private:
  // Drops all content and makes the value an empty one of kind t.
  void reset(Type t);
};

inline Json::Json(Json&& other) noexcept
    : type(other.type),
      number(other.number),
      str(std::move(other.str)),
      items(std::move(other.items)),
      members(std::move(other.members)) {
  other.str.clear();
  other.items.clear();
  other.members.clear();
}

// The one shared Null value that `Json::get` hands out; never written.
extern const Json nullJson;

// Appends the text of v to out: compact unless pretty; depth is the nesting
// level at which v stands (only used for the indentation of pretty text).
void writeJson(const Json& v, std::string& out, bool pretty = false, int depth = 0);

// Appends s as a quoted JSON string: ", \, \b, \t, \n, \f, \r as two-character
// escapes, other bytes below 0x20 as \u00xx, every other byte unchanged.
void appendJsonString(std::string& out, std::string_view s);
