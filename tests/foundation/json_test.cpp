// Tests of the in-memory Json value: accessors and their kind rules, lookup
// through the shared null value, the kind changes of operator[] and push,
// member order, copies and moves (also from a value's own children).
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Builds an array by moving each item in with push, keeping the items in the order given.
Json arrayOf(std::vector<Json> items) {
  Json a(Json::Array);
  for (Json& v : items) a.push(std::move(v));
  return a;
}

// Members are added "b" first, then "a", so tests can tell insertion order from sorted order.
Json sampleObject() {
  Json o;
  o["b"] = 1;
  o["a"] = "x";
  return o;
}

TEST(JsonValue, NewValuesHaveOnlyTheirOwnContent) {
  struct Case {
    const char* name;
    Json value;
    Json::Type type;
  };
  const Case cases[] = {
      {"default", Json(), Json::Null},
      {"nullptr", Json(nullptr), Json::Null},
      {"bool", Json(true), Json::Bool},
      {"int", Json(-3), Json::Int},
      {"unsigned", Json(uint16_t{7}), Json::Int},
      {"double", Json(0.5), Json::Double},
      {"chars", Json("abc"), Json::String},
      {"std string", Json(std::string("abc")), Json::String},
      {"empty object", Json(Json::Object), Json::Object},
      {"empty array", Json(Json::Array), Json::Array},
      {"empty string", Json(Json::String), Json::String},
      {"zero int", Json(Json::Int), Json::Int},
  };
  // Each constructor sets only its own kind's field: items, members and text stay empty, and the
  // number stays zero for kinds that do not use it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.type, c.type);
    EXPECT_TRUE(c.value.items.empty());
    EXPECT_TRUE(c.value.members.empty());
    if (c.type != Json::String) {
      EXPECT_TRUE(c.value.str.empty());
    }
    if (c.type != Json::Bool && c.type != Json::Int && c.type != Json::Double) {
      EXPECT_EQ(c.value.number.i, 0);
    }
  }
  // true stores 1 in the number, and number.i reads exactly 1 only if the remaining bytes are
  // zero.
  EXPECT_EQ(Json(true).number.i, 1);  // the other 7 bytes stay zero
  EXPECT_EQ(Json(Json::Type(4)).type, Json::String);
  // These pin the sizes of the kind tag and the number union, which the zero checks above rely on.
  EXPECT_EQ(sizeof(Json::Type), 4u);
  EXPECT_EQ(sizeof(Json::Number), 8u);
}

TEST(JsonValue, GetGivesTheSharedNullForAbsentKeysAndNonObjects) {
  const Json text("abc"), i(5), arr = arrayOf({1, 2}), empty;
  for (const Json* v : {&i, &arr, &empty, &text, &nullJson}) {
    // get never fails. On a non-object, and for a missing key, it returns a reference to the
    // single shared nullJson, so a chained lookup like get("server").get("port") falls through to
    // the default.
    EXPECT_EQ(&v->get("a"), &nullJson);
    EXPECT_EQ(&v->get(""), &nullJson);
  }
  Json o = sampleObject();
  EXPECT_EQ(&o.get("c"), &nullJson);
  EXPECT_EQ(&o.get("a very long key that would not fit a short string buffer"), &nullJson);
  EXPECT_EQ(&o.get("B"), &nullJson);  // case matters
  EXPECT_EQ(o.get("server").get("port").asInt(1433), 1433);
  EXPECT_EQ(nullJson.get("x").asInt(7), 7);
  EXPECT_EQ(nullJson.type, Json::Null);
  // A found member comes back as a reference to the stored value itself.
  EXPECT_EQ(&o.get("a"), &o.members.back().second);  // a reference, not a copy
}

TEST(JsonValue, KeysAreComparedByLengthAndBytes) {
  Json o;
  // Keys are compared as whole strings, so "a\0b" with its embedded NUL differs from "a", and ""
  // is a valid key of its own.
  o[std::string("a\0b", 3)] = 1;
  o["a"] = 2;
  o[""] = 3;
  EXPECT_EQ(o.size(), 3u);
  EXPECT_EQ(o.get(std::string("a\0b", 3)).asInt(0), 1);
  EXPECT_EQ(o.get("a").asInt(0), 2);
  EXPECT_EQ(o.get("").asInt(0), 3);
  EXPECT_TRUE(o.has(""));
  EXPECT_FALSE(o.has("ab"));
}

TEST(JsonValue, HasIsTrueOnlyForMembersOfAnObject) {
  Json o;
  o["n"] = Json();
  // has looks only at an object's member list, so a null member counts while strings and arrays
  // never have members.
  EXPECT_TRUE(o.has("n"));  // a null member is still a member
  EXPECT_FALSE(o.has("m"));
  EXPECT_FALSE(Json("n").has("n"));
  EXPECT_FALSE(arrayOf({"n"}).has("n"));
}

TEST(JsonValue, AsIntFollowsTheKindRules) {
  struct Case {
    const char* name;
    Json value;
    int64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles truncate toward zero; from 9.2e18 upward they give the maximum, and NaN and very
  // negative values give the minimum. Strings read as decimal with optional leading blanks and a
  // sign, clamp on overflow and stop at a NUL. Anything else, such as trailing text, hex or a
  // fraction, gives the default, as do null, arrays and objects.
  const Case cases[] = {
      {"bool true", Json(true), 1},
      {"bool false", Json(false), 0},
      {"int", Json(int64_t{-42}), -42},
      {"int max", Json(kMax), kMax},
      {"double 9.2e18", Json(9.2e18), kMax},
      {"double between 9.2e18 and 2^63", Json(9.22e18), kMax},
      {"double 9.1e18", Json(9.1e18), 9100000000000000000},
      {"double -9.2e18", Json(-9.2e18), kMin},
      {"double -1e300", Json(-1e300), kMin},
      {"double nan", Json(nan), kMin},
      {"double inf", Json(INFINITY), kMax},
      {"double 2.5", Json(2.5), 2},
      {"double -2.5", Json(-2.5), -2},
      {"double 3.99", Json(3.99), 3},
      {"double -3.99", Json(-3.99), -3},
      {"string 42", Json("42"), 42},
      {"string blank 42", Json(" 42"), 42},
      {"string +42", Json("+42"), 42},
      {"string -0", Json("-0"), 0},
      {"string twenty nines", Json("99999999999999999999"), kMax},
      {"string minus twenty nines", Json("-99999999999999999999"), kMin},
      {"string up to a NUL", Json(std::string("12\0x", 4)), 12},
      {"string empty", Json(""), 7},
      {"string 42 blank", Json("42 "), 7},
      {"string 4.2", Json("4.2"), 7},
      {"string 0x10", Json("0x10"), 7},
      {"string abc", Json("abc"), 7},
      {"string blank", Json(" "), 7},
      {"string sign", Json("-"), 7},
      {"null", Json(), 7},
      {"array", arrayOf({1}), 7},
      {"object", sampleObject(), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.asInt(7), c.expected);
  }
}

TEST(JsonValue, AsBoolAsDoubleAsStringFollowTheKindRules) {
  EXPECT_TRUE(Json(true).asBool(false));
  EXPECT_FALSE(Json(false).asBool(true));
  // asBool reads Bool, and reads Int as true when non-zero; every other kind, Double included,
  // returns the default given.
  EXPECT_TRUE(Json(5).asBool(false));
  EXPECT_FALSE(Json(0).asBool(true));
  struct BoolDefault {
    const char* name;
    Json value;
  };
  const BoolDefault boolDefaults[] = {
      {"double", Json(1.0)},      {"string", Json("true")},   {"null", Json()},
      {"array", arrayOf({true})}, {"object", sampleObject()},
  };
  for (const BoolDefault& c : boolDefaults) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.value.asBool(true));
    EXPECT_FALSE(c.value.asBool(false));
  }

  EXPECT_EQ(Json(3).asDouble(9.5), 3.0);
  // int64 max has no exact double; it converts to the nearest one, 2^63.
  EXPECT_EQ(Json(kMax).asDouble(0), 9223372036854775808.0);
  EXPECT_EQ(Json(0.25).asDouble(9.5), 0.25);
  // asDouble reads only Int and Double, so a bool or a numeric string still yields the default.
  for (const Json& v : {Json(true), Json("1.5"), Json(), sampleObject()}) {
    EXPECT_EQ(v.asDouble(9.5), 9.5);
  }

  EXPECT_EQ(Json("abc").asString("d"), "abc");
  EXPECT_EQ(Json(-5).asString("d"), "-5");
  EXPECT_EQ(Json(kMin).asString("d"), "-9223372036854775808");
  EXPECT_EQ(Json(0).asString("d"), "0");
  // asString gives text as it is and Int in decimal, even the minimum value, but returns the
  // default for doubles, bools, null and arrays.
  for (const Json& v : {Json(1.5), Json(true), Json(), arrayOf({"a"})}) {
    EXPECT_EQ(v.asString("d"), "d");
  }
}

TEST(JsonValue, IndexingMakesAnObjectAndAppendsInFirstAddedOrder) {
  Json v = arrayOf({1, 2, 3});
  // Indexing a non-object first turns it into an empty object, dropping its items, text and
  // number, and then adds the key with a null value.
  Json& a = v["a"];
  EXPECT_EQ(v.type, Json::Object);
  EXPECT_TRUE(v.items.empty());
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(a.type, Json::Null);

  for (Json start : {Json(), Json(5), Json("text"), Json(true)}) {
    start["k"] = 1;
    EXPECT_EQ(start.type, Json::Object);
    EXPECT_TRUE(start.str.empty());
    EXPECT_EQ(start.number.i, 0);
    EXPECT_EQ(start.size(), 1u);
  }

  Json o;
  o["b"] = 0;
  o["a"] = 1;
  // Indexing a key that is already present returns that member where it stands, without moving it
  // to the end.
  Json& b = o["b"];  // present: nothing is added, so it is the first member
  EXPECT_EQ(&b, &o.members.front().second);
  b = "later";
  o["c"] = Json(Json::Array);
  ASSERT_EQ(o.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.members) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(o.get("b").asString(""), "later");
}

// Adding to or erasing from an object moves its members, but never what lies
// inside them: an object or array held in a member keeps its storage.
TEST(JsonValue, GrowingAnObjectLeavesTheInsidesOfItsMembersInPlace) {
  Json o;
  Json& inner = o["inner"];
  inner["x"] = 1;
  inner["list"].push(Json(2));
  const Json* x = &inner.get("x");
  const Json* element = &inner.get("list").items.front();
  for (int i = 0; i < 100; ++i) o["k" + std::to_string(i)] = i;
  o.erase("k0");
  EXPECT_EQ(x, &o.get("inner").get("x"));
  EXPECT_EQ(element, &o.get("inner").get("list").items.front());
  EXPECT_EQ(o.get("inner").get("x").asInt(0), 1);
  EXPECT_EQ(o.size(), 100u);

  // A new key may be the text of one of the object's own values.
  o["name"] = "short";
  // The key passed in refers to a string stored inside this object. Adding the new member must
  // still read the key correctly, even though adding moves the members.
  o[o.get("name").str] = 1;
  EXPECT_EQ(o.get("short").asInt(0), 1);
}

TEST(JsonValue, PushMakesAnArray) {
  Json o = sampleObject();
  // push on a non-array clears it to an empty array, discarding any members or text, and then
  // appends the value.
  o.push(Json(9));
  EXPECT_EQ(o.type, Json::Array);
  EXPECT_TRUE(o.members.empty());
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.items[0].asInt(0), 9);

  Json s("abc");
  s.push(Json("x"));
  EXPECT_EQ(s.type, Json::Array);
  EXPECT_TRUE(s.str.empty());

  Json a = arrayOf({1});
  a.push(Json(2));
  EXPECT_EQ(a.size(), 2u);
}

TEST(JsonValue, EraseRemovesOnlyTheMemberOfThatKey) {
  Json o = sampleObject();
  // Erasing an absent key changes nothing, and on a non-object erase does nothing, keeping both
  // kind and text.
  o.erase("zz");
  EXPECT_EQ(o, sampleObject());
  o.erase("b");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.members.front().first, "a");
  Json s("abc");
  s.erase("abc");
  EXPECT_EQ(s.type, Json::String);
  EXPECT_EQ(s.str, "abc");
}

TEST(JsonValue, SizeCountsElementsAndMembersOnly) {
  struct Case {
    const char* name;
    Json value;
    size_t size;
  };
  // size is zero for scalars and for an empty object, and it counts only the top level, so the
  // nested array counts as one element.
  const Case cases[] = {
      {"string", Json("abc"), 0},
      {"empty object", Json(Json::Object), 0},
      {"nested array", arrayOf({1, arrayOf({2, 3})}), 2},
      {"object", sampleObject(), 2},
      {"null", Json(), 0},
      {"int", Json(12), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.size(), c.size);
  }
}

TEST(JsonValue, MovedFromValuesKeepKindAndNumber) {
  Json o = sampleObject();
  Json o2(std::move(o));
  // A moved-from value keeps its kind but loses its members, items or text.
  EXPECT_EQ(o.type, Json::Object);
  EXPECT_EQ(o.size(), 0u);
  EXPECT_EQ(o2, sampleObject());

  Json s("some text long enough to live outside the short buffer");
  Json s2;
  s2 = std::move(s);
  EXPECT_EQ(s.type, Json::String);
  EXPECT_TRUE(s.str.empty());
  EXPECT_EQ(s2.str, "some text long enough to live outside the short buffer");

  Json i(12);
  Json i2(std::move(i));
  EXPECT_EQ(i.type, Json::Int);
  // A moved-from Int keeps its number, so asInt still reads 12.
  EXPECT_EQ(i.asInt(0), 12);

  Json a = arrayOf({1, 2});
  Json a2;
  a2 = std::move(a);
  EXPECT_EQ(a.type, Json::Array);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a2.size(), 2u);
}

TEST(JsonValue, CopiesAreDeepAndKeepOrder) {
  Json o;
  o["z"] = arrayOf({1, sampleObject()});
  o["y"] = "t";
  Json c(o);
  EXPECT_EQ(c, o);
  EXPECT_EQ(c.members.front().first, "z");
  // Changing a nested member of the copy leaves the original alone, so copying duplicates the
  // whole tree rather than sharing it.
  c["z"].items[1]["b"] = 99;
  c["y"] = 0;
  EXPECT_EQ(o.get("z").items[1].get("b").asInt(0), 1);
  EXPECT_EQ(o.get("y").asString(""), "t");

  Json assigned = Json(5);
  assigned = o;
  EXPECT_EQ(assigned, o);
  // Assignment over an Int copies deeply too: the pushed element shows up only in the assigned
  // value.
  assigned["z"].push(Json(3));
  EXPECT_EQ(o.get("z").size(), 2u);
}

TEST(JsonValue, AssigningAMemberReplacesItInPlace) {
  Json o;
  o["a"] = 1;
  o["b"] = 2;
  // Reassigning a member keeps its position in the order and replaces its kind entirely; once it
  // holds a string, none of the array's items remain.
  o["a"] = arrayOf({"x"});
  ASSERT_EQ(o.members.front().first, "a");
  EXPECT_EQ(o.members.front().second.type, Json::Array);
  o["a"] = "s";
  EXPECT_EQ(o.members.front().second.type, Json::String);
  EXPECT_TRUE(o.members.front().second.items.empty());
}

TEST(JsonValue, AValueMayBeAssignedFromItsOwnChildren) {
  Json o;
  o["inner"]["k"] = "v";
  o["other"] = 1;
  // The source is a member of the target, so its content must be taken before the target's old
  // members are cleared.
  o = o.get("inner");  // copy from a member of the target
  EXPECT_EQ(o.size(), 1u);
  EXPECT_EQ(o.get("k").asString(""), "v");

  Json a = arrayOf({arrayOf({1, 2}), 3});
  a = std::move(a.items[0]);  // move from an element of the target
  EXPECT_EQ(a, arrayOf({1, 2}));

  Json p;
  p["x"] = "kept";
  // p["x"] names storage inside p. push must take the value before it turns p into an array and
  // drops its members.
  p.push(std::move(p["x"]));  // the pushed value lives in the object being cleared
  ASSERT_EQ(p.type, Json::Array);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.items[0].asString(""), "kept");

  Json self = sampleObject();
  Json& ref = self;
  // Copying or moving a value onto itself leaves it unchanged.
  self = ref;
  self = std::move(ref);
  EXPECT_EQ(self, sampleObject());
}

TEST(JsonValue, EqualityComparesKindAndContent) {
  EXPECT_EQ(Json(1), Json(1));
  // Equality compares the kind first, so Int 1 differs from both Double 1.0 and Bool true.
  EXPECT_FALSE(Json(1) == Json(1.0));
  EXPECT_FALSE(Json(1) == Json(true));
  Json ab, ba;
  ab["a"] = 1;
  ab["b"] = 2;
  ba["b"] = 2;
  ba["a"] = 1;
  EXPECT_FALSE(ab == ba);  // member order is part of the value
  EXPECT_EQ(arrayOf({"x", Json()}), arrayOf({"x", Json()}));
}

}  // namespace
