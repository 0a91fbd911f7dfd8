// Tests of the JSON text form: every reader error with its byte offset, the
// kinds numbers read as, string escapes and surrogates, the exact compact
// writer output, the depth limit, a round trip over generated values, and
// the reading that keeps only listed members and the first elements of their
// lists (same errors, same members).
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// Exact integer bounds. The reader clamps integer text beyond them to these values, as the number
// cases below show with twenty-digit inputs.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Puts inner inside depth arrays. For example, nested(2, "1") gives "[[1]]", which is two
// containers around a value. The depth-limit cases count containers this way.
std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Each case must fail with exactly this message. The message is the first problem met, with its
// byte offset. For the three depth cases, the offset is where the first thing inside a 65th open
// container begins. In the last case, '[' plus 128 bytes plus ',' brings the second list to offset
// 130, and its 65th bracket sits at 130 + 64 = 194.
TEST(JsonText, ErrorsNameTheFirstProblemAndItsOffset) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end at 0"},
      {"   ", "unexpected end at 3"},
      {"[", "unexpected end at 1"},
      {"{", "expected a key at 1"},
      {"[1,]", "unexpected character at 3"},
      {"[1 2]", "expected ',' or ']' at 3"},
      {"[1x]", "expected ',' or ']' at 2"},
      {"[1", "expected ',' or ']' at 2"},
      {"{\"a\":1,}", "expected a key at 7"},
      {"{\"a\" 1}", "expected ':' at 5"},
      {"{\"a\"", "expected ':' at 4"},
      {"{\"a\":1", "expected ',' or '}' at 6"},
      {"{\"a\":1]", "expected ',' or '}' at 6"},
      {"{\"a\":", "unexpected end at 5"},
      {"{1:2}", "expected a key at 1"},
      {"nul", "unexpected token at 0"},
      {"[tru]", "unexpected token at 1"},
      {"nulL", "unexpected token at 0"},
      {"falsy", "unexpected token at 0"},
      {"truex", "trailing characters at 4"},
      {"1 2", "trailing characters at 2"},
      {"{} x", "trailing characters at 3"},
      {"-", "bad number at 1"},
      {"[-]", "bad number at 2"},
      {"+1", "unexpected character at 0"},
      {".5", "unexpected character at 0"},
      {"0x10", "trailing characters at 1"},
      {"\xEF\xBB\xBF{}", "unexpected character at 0"},
      {"\f1", "unexpected character at 0"},
      {std::string("\0", 1), "unexpected character at 0"},
      {"\"abc", "unterminated string at 4"},
      {"\"abc\\", "unterminated string at 5"},
      {"\"\\x\"", "bad escape at 3"},
      {"\"\\u12\"", "short \\u escape at 3"},
      {"\"\\u12G4\"", "bad \\u escape at 6"},
      {"\"\\uD83D\\u12\"", "short \\u escape at 9"},
      {"\"\\uD83D\\uZ000\"", "bad \\u escape at 10"},
      {"[\"a\" \"b\"]", "expected ',' or ']' at 5"},
      {nested(65, "1"), "too deep at 65"},
      {nested(66, ""), "too deep at 65"},
      {"[" + nested(64, "") + "," + nested(65, "") + "]", "too deep at 194"},
  };
  // The reading that keeps only some members checks the same bytes alike.
  static constexpr Json::Keep kInner[] = {{"b", {}}};
  // The third field of Keep bounds a list's length. The second entry lists a key that no case
  // uses.
  static constexpr Json::Keep kKeep[] = {{"a", kInner}, {"zz", {}}};
  // Keeps member "a" and only the first element of its list, so a second element is read only to
  // be checked.
  static constexpr Json::Keep kFirstItem[] = {{"a", {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from a non-null value so the test can show that a failed reading resets out to Null.
    Json out(123);
    // Holds stale text to prove the reader overwrites the message rather than appending to it.
    std::string error = "old";
    EXPECT_FALSE(Json::parse(c.text, out, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out.type, Json::Null);
    // A null error pointer is allowed; the result is still false.
    EXPECT_FALSE(Json::parse(c.text, out, nullptr));
    Json some(123);
    std::string someError = "old";
    EXPECT_FALSE(Json::parseSome(c.text, kKeep, some, &someError));
    EXPECT_EQ(someError, c.error);
    EXPECT_EQ(some.type, Json::Null);
    // Inside a member that is dropped, the same error, 5 bytes on.
    const std::string wrapped = "{\"x\":" + c.text;
    Json full;
    std::string fullError;
    EXPECT_FALSE(Json::parse(wrapped, full, &fullError));
    EXPECT_FALSE(Json::parseSome(wrapped, kKeep, some, &someError));
    EXPECT_EQ(someError, fullError);
    // In an element past those kept of a list, the same error, 7 bytes on.
    const std::string pastKept = "{\"a\":[1," + c.text;
    EXPECT_FALSE(Json::parse(pastKept, full, &fullError));
    EXPECT_FALSE(Json::parseSome(pastKept, kFirstItem, some, &someError));
    EXPECT_EQ(someError, fullError);
  }
}

// Each case's text read with keep gives the kept text.
void expectKept(std::span<const Json::Keep> keep, std::span<const std::pair<const char*, const char*>> cases) {
  for (const auto& [text, kept] : cases) {
    SCOPED_TRACE(text);
    Json out;
    std::string error;
    // The error text is streamed into the failure so a rejected case shows why it was rejected.
    ASSERT_TRUE(Json::parseSome(text, keep, out, &error)) << error;
    EXPECT_EQ(out.dump(), kept);
  }
}

// Within a kept member, a repeated key keeps its first position but takes the last value, as "a":4
// shows. Inner rules apply only where the member's value is an object, and an empty inner list
// keeps a value whole. Rules apply only to a top-level object; arrays and scalars at the top come
// back whole. Keys are matched after their escapes are decoded.
TEST(JsonText, ParseSomeKeepsOnlyTheListedMembers) {
  static constexpr Json::Keep kInner[] = {{"c", {}}};
  static constexpr Json::Keep kKeep[] = {{"a", {}}, {"b", kInner}};
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"x":[1,{"y":"\u0041"}],"b":{"c":2,"d":3},"a":4})", R"({"a":4,"b":{"c":2}})"},
      {R"({"b":[{"c":1,"d":2}],"a":{"x":1}})", R"({"b":[{"c":1,"d":2}],"a":{"x":1}})"},
      {R"([{"a":1,"x":2}])", R"([{"a":1,"x":2}])"},
      {R"({"x":{"a":1},"y":"b"})", R"({})"},
      {R"({"b":{"d":{"c":1}},"b":{"c":[5],"c":6}})", R"({"b":{"c":6}})"},
      {R"("text")", R"("text")"},
      {R"( { "\u0061" : 7 } )", R"({"a":7})"},
  };
  expectKept(kKeep, cases);
}

// An element past a bound is dropped at every depth inside the member. A nested member takes the
// smaller of its own bound and its outer one; under "d", "c" gets min(3, 1) = 1. A member without
// its own bound, such as "e", inherits the outer one. A scalar or a string that looks like a list
// is not cut. A later duplicate of a key replaces the earlier value, and the bound then applies to
// the new value.
TEST(JsonText, ParseSomeKeepsTheFirstElementsOfBoundArrays) {
  static constexpr Json::Keep kInner[] = {{"c", {}, 3}, {"e", {}}};
  static constexpr Json::Keep kKeep[] = {{"a", {}, 2}, {"b", kInner}, {"d", kInner, 1}, {"z", {}, 0}};
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":[1,2,3,4],"x":[1,2,3]})", R"({"a":[1,2]})"},
      {R"({"a":[1],"b":[],"z":[]})", R"({"a":[1],"b":[],"z":[]})"},
      {R"({"a":5,"b":"[1,2,3,4]"})", R"({"a":5,"b":"[1,2,3,4]"})"},
      // At every depth, and a later member of the key in the first's place.
      {R"({"a":[[1,2,3],{"x":[4,5,6]},7]})", R"({"a":[[1,2],{"x":[4,5]}]})"},
      {R"({"a":[1,2,3],"z":[1],"a":[[4,5,6],5,6]})", R"({"a":[[4,5],5],"z":[]})"},
      // A member listed inside: its own bound, within its outer one.
      {R"({"b":{"c":[1,2,3,4],"e":[1,2,3,4],"f":1}})", R"({"b":{"c":[1,2,3],"e":[1,2,3,4]}})"},
      {R"({"d":{"c":[1,2,3,4],"e":[[1,2],3]}})", R"({"d":{"c":[1],"e":[[1]]}})"},
      {R"({"b":[1,2,3,4,{"c":[1,2,3,4]}]})", R"({"b":[1,2,3,4,{"c":[1,2,3,4]}]})"},
      {R"({"z":[1,{"q":2}],"x":[1]})", R"({"z":[]})"},
      {R"([1,2,3,{"a":[1,2,3]}])", R"([1,2,3,{"a":[1,2,3]}])"},
  };
  expectKept(kKeep, cases);
}

// Every third number is followed by a string, so the full list has about 40000 elements. This is
// far more than the 1024 kept.
TEST(JsonText, ABoundListBuildsNoElementPastItsBound) {
  std::string text = R"({"ids":[)";
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + (i % 3 == 0 ? ",\"s\"," : ",");
  text += R"("last"]})";
  static constexpr Json::Keep kKeep[] = {{"ids", {}, 1024}};
  Json some;
  Json whole;
  std::string error;
  ASSERT_TRUE(Json::parseSome(text, kKeep, some, &error)) << error;
  ASSERT_TRUE(Json::parse(text, whole, &error)) << error;
  const std::vector<Json>& kept = some.get("ids").items;
  ASSERT_EQ(kept.size(), 1024u);
  // Never grown past its bound: no element after it was made.
  EXPECT_LT(kept.capacity(), 2048u);
  const std::vector<Json>& all = whole.get("ids").items;
  // The kept elements must equal the first 1024 of a full reading, in order and including the
  // strings.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
}

// Every case parses a string_view cut out of buffer. The reader must stop at the view's end even
// though more bytes follow in memory.
TEST(JsonText, ReadsOnlyTheBytesOfTheTextGiven) {
  // A view into a larger buffer: nothing past its end may be looked at.
  const std::string buffer = "[12345]1e999\"tail\"";
  struct Case {
    size_t offset, length;
    const char* dump;
  };
  // The case {7, 3} views "1e9" out of "1e999". Reading past the view would give infinity, which
  // writes as "0", instead of 1000000000.0.
  const Case cases[] = {{1, 2, "12"}, {7, 1, "1"}, {7, 3, "1000000000.0"}, {1, 1, "1"}};
  for (const Case& c : cases) {
    Json v;
    ASSERT_TRUE(Json::parse(std::string_view(buffer).substr(c.offset, c.length), v, nullptr));
    EXPECT_EQ(v.dump(), c.dump);
  }
  std::string error;
  Json v;
  // The view is the opening quote and "tail", so the string is cut at the view's end, at offset 5.
  EXPECT_FALSE(Json::parse(std::string_view(buffer).substr(12, 5), v, &error));
  EXPECT_EQ(error, "unterminated string at 5");
  // The view "[12345" stops before the ']' at offset 6.
  EXPECT_FALSE(Json::parse(std::string_view(buffer).substr(0, 6), v, &error));
  EXPECT_EQ(error, "expected ',' or ']' at 6");
}

// A reading that fails partway must not leave a partial tree or the member that was there before.
TEST(JsonText, AFailedReadingDropsWhatWasRead) {
  Json out;
  out["keep"] = "me";
  EXPECT_FALSE(Json::parse("{\"a\":[1,2,{\"b\":", out, nullptr));
  EXPECT_EQ(out.type, Json::Null);
  EXPECT_EQ(out.size(), 0u);
}

// Whitespace including tab, CR and LF is accepted around every token. The Array that out held is
// replaced by the object read.
TEST(JsonText, SuccessLeavesTheErrorTextAlone) {
  Json out(Json::Array);
  std::string error = "before";
  EXPECT_TRUE(Json::parse(" {\"a\" : [ 1 , 2 ] }\t\r\n", out, &error));
  EXPECT_EQ(error, "before");
  EXPECT_EQ(out.dump(), "{\"a\":[1,2]}");
}

// A run that is digits with at most a leading '-' reads as Int, clamped to kMin..kMax. Any other
// run of number characters reads as Double, as "1-2" and "--1" show.
TEST(JsonText, NumbersTakeTheirKindFromTheText) {
  struct Case {
    const char* text;
    Json::Type type;
    int64_t i;
    double d;
  };
  const Case cases[] = {
      {"0", Json::Int, 0, 0},
      {"-0", Json::Int, 0, 0},
      {"007", Json::Int, 7, 0},
      {"-12", Json::Int, -12, 0},
      {"9223372036854775807", Json::Int, kMax, 0},
      {"-9223372036854775808", Json::Int, kMin, 0},
      {"99999999999999999999", Json::Int, kMax, 0},
      {"-99999999999999999999", Json::Int, kMin, 0},
      {"1.0", Json::Double, 0, 1.0},
      {"1.", Json::Double, 0, 1.0},
      {"1e0", Json::Double, 0, 1.0},
      {"1E+0", Json::Double, 0, 1.0},
      {"1E5", Json::Double, 0, 100000.0},
      {"1.5e", Json::Double, 0, 1.5},
      {"-.5", Json::Double, 0, -0.5},
      {"1.2.3", Json::Double, 0, 1.2},
      {"--1", Json::Double, 0, 0.0},
      {"1-2", Json::Double, 0, 1.0},
      {"0.1", Json::Double, 0, 0.1},
      {"2.5e-3", Json::Double, 0, 0.0025},
      {"1e400", Json::Double, 0, INFINITY},
      {"-1e400", Json::Double, 0, -INFINITY},
      {"1e-400", Json::Double, 0, 0.0},
      {"4.9e-324", Json::Double, 0, 4.9e-324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json v;
    ASSERT_TRUE(Json::parse(c.text, v, nullptr));
    ASSERT_EQ(v.type, c.type);
    if (c.type == Json::Int) {
      EXPECT_EQ(v.number.i, c.i);
    } else {
      EXPECT_EQ(v.number.d, c.d);
    }
  }
  // 1e400 reads as an infinite Double, and the writer turns any non-finite double into "0".
  Json v;
  ASSERT_TRUE(Json::parse("1e400", v, nullptr));
  EXPECT_EQ(v.dump(), "0");
}

// A repeated key keeps its first position and takes the last value, so "a" ends as 3 ahead of "b".
TEST(JsonText, LiteralsAndContainersRead) {
  struct Case {
    const char* text;
    const char* dump;
  };
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"[]", "[]"},
      {"{}", "{}"},
      {" [ ] ", "[]"},
      {"[[],{}]", "[[],{}]"},
      {"[true,false,null,\"\",0]", "[true,false,null,\"\",0]"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"\":{\"\":[]}}", "{\"\":{\"\":[]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json v;
    ASSERT_TRUE(Json::parse(c.text, v, nullptr));
    EXPECT_EQ(v.dump(), c.dump);
  }
}

// There are 40 distinct keys, and the extra members only repeat k3, k39 and k0. The size must
// therefore stay 40, with each key at its first index.
TEST(JsonText, DuplicateKeysKeepTheirFirstPositionAlsoInLargeObjects) {
  // Past a few members the reader indexes the keys; the rule must not change.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"three\",\"k39\":[],\"k0\":{\"k0\":1,\"k0\":2}}";
  Json v;
  ASSERT_TRUE(Json::parse(text, v, nullptr));
  ASSERT_EQ(v.size(), 40u);
  auto it = v.members.begin();
  for (int i = 0; i < 40; ++i, ++it) EXPECT_EQ(it->first, "k" + std::to_string(i));
  EXPECT_EQ(v.get("k3").asString(""), "three");
  EXPECT_EQ(v.get("k39").type, Json::Array);
  EXPECT_EQ(v.get("k0").dump(), "{\"k0\":2}");
  EXPECT_EQ(v.get("k38").asInt(0), 38);
}

TEST(JsonText, StringEscapesDecodeToBytes) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u00E9")", "\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\u0041\u007f\u0080\u07FF\u0800\uFFFF")", "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud800")", "\xED\xA0\x80"},
      {R"("\ud800x")", "\xED\xA0\x80x"},
      {R"("\udc00")", "\xED\xB0\x80"},
      {R"("\ud800\n")", "\xED\xA0\x80\n"},
      // A high surrogate whose following escape is not a low one: each half alone.
      {R"("\ud800\u0041")",
       "\xED\xA0\x80"
       "A"},
      {R"("\ud800\ud800")", "\xED\xA0\x80\xED\xA0\x80"},
      {R"("\ud800\u00e9")", "\xED\xA0\x80\xC3\xA9"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"a\nb\"", "a\nb"},
      {std::string("\"\0\x01\xFF\"", 5), std::string("\0\x01\xFF", 3)},
      {"\"\xC3\x28 bad utf-8\"", "\xC3\x28 bad utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json v;
    ASSERT_TRUE(Json::parse(c.text, v, nullptr));
    ASSERT_EQ(v.type, Json::String);
    EXPECT_EQ(v.str, c.bytes);
  }
}

// Up to 64 containers may hold a value, and a 65th may appear only if it is empty.
TEST(JsonText, DepthLimitAllowsSixtyFourContainersAroundAValue) {
  Json v;
  EXPECT_TRUE(Json::parse(nested(64, "1"), v, nullptr));
  EXPECT_TRUE(Json::parse(nested(65, ""), v, nullptr));
  EXPECT_TRUE(Json::parse(nested(65, " "), v, nullptr));
  std::string objects;
  // Each prefix of {"a": is 5 bytes. The 65th object below starts at offset 320, and its value
  // starts at 320 + 5 = 325.
  for (int i = 0; i < 64; ++i) objects += "{\"a\":";
  EXPECT_TRUE(Json::parse(objects + "1" + std::string(64, '}'), v, nullptr));
  std::string error;
  EXPECT_FALSE(Json::parse(objects + "{\"a\":1}" + std::string(64, '}'), v, &error));
  EXPECT_EQ(error, "too deep at " + std::to_string(64 * 5 + 5));
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_FALSE(Json::parse(std::string(100000, '['), v, &error));
  EXPECT_EQ(error, "too deep at 65");
}

TEST(JsonText, WriterGivesTheExactCompactText) {
  struct Case {
    const char* name;
    Json value;
    std::string text;
  };
  Json object;
  object["b"] = Json(Json::Array);
  object["a"] = Json(Json::Object);
  object["a"]["x y"] = nullptr;
  Json array(Json::Array);
  array.push(1);
  array.push(Json(Json::Array));
  array.push("s");
  const Case cases[] = {
      {"null", Json(), "null"},
      {"true", Json(true), "true"},
      {"false", Json(false), "false"},
      {"int", Json(-12), "-12"},
      {"int zero", Json(0), "0"},
      {"int max", Json(kMax), "9223372036854775807"},
      {"int min", Json(kMin), "-9223372036854775808"},
      {"double 1.0", Json(1.0), "1.0"},
      {"double 100.0", Json(100.0), "100.0"},
      {"double 0.5", Json(0.5), "0.5"},
      {"double 0.1", Json(0.1), "0.10000000000000001"},
      {"double 1e17", Json(1e17), "1e+17"},
      {"double 1e16", Json(1e16), "10000000000000000.0"},
      {"double 123456789012345678", Json(123456789012345678.0), "1.2345678901234568e+17"},
      {"double 1e-7", Json(1e-7), "9.9999999999999995e-08"},
      {"double 1e-5", Json(1e-5), "1.0000000000000001e-05"},
      {"double 0.0001", Json(0.0001), "0.0001"},
      {"double -0.0", Json(-0.0), "-0.0"},
      {"double -2.5", Json(-2.5), "-2.5"},
      {"double 1e300", Json(1e300), "1.0000000000000001e+300"},
      {"double max", Json(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"double subnormal", Json(4.9406564584124654e-324), "4.9406564584124654e-324"},
      {"double nan", Json(std::nan("")), "0"},
      {"double inf", Json(INFINITY), "0"},
      {"double -inf", Json(-INFINITY), "0"},
      {"string", Json("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
      {"string controls", Json(std::string("\x01\x2F\b\t\n\f\r\x1F\x7F\0", 10)),
       "\"\\u0001/\\b\\t\\n\\f\\r\\u001f\x7F\\u0000\""},
      {"string high bytes", Json("\xC3\xA9\xFF"), "\"\xC3\xA9\xFF\""},
      {"empty array", Json(Json::Array), "[]"},
      {"empty object", Json(Json::Object), "{}"},
      {"array", array, "[1,[],\"s\"]"},
      {"object", object, "{\"b\":[],\"a\":{\"x y\":null}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.dump(), c.text);
    // writeJson appends to what out already holds instead of clearing it.
    std::string out = "prefix";
    writeJson(c.value, out);
    EXPECT_EQ(out, "prefix" + c.text);
  }
}

// The ".0" on a whole double lets it read back as Double, while kMin reads back as Int.
TEST(JsonText, DoublesAndIntsReadBackAsTheirOwnKind) {
  for (const Json& v : {Json(100.0), Json(100), Json(-0.0), Json(1e17), Json(0.1), Json(kMin)}) {
    SCOPED_TRACE(v.dump());
    Json back;
    ASSERT_TRUE(Json::parse(v.dump(), back, nullptr));
    EXPECT_EQ(back.type, v.type);
    EXPECT_EQ(back.dump(), v.dump());
  }
  // NaN writes as "0", which reads back as Int 0, so this kind is not kept across a round trip.
  Json nan(std::nan("")), back;
  ASSERT_TRUE(Json::parse(nan.dump(), back, nullptr));
  EXPECT_EQ(back.type, Json::Int);
  EXPECT_EQ(back.number.i, 0);
}

TEST(JsonText, AppendJsonStringQuotesAndEscapes) {
  std::string out = "x";
  appendJsonString(out, std::string("\"\0k", 3));
  EXPECT_EQ(out, "x\"\\\"\\u0000k\"");
  out.clear();
  appendJsonString(out, "");
  EXPECT_EQ(out, "\"\"");
}

// Pretty text indents two spaces per level and puts ": " after keys. Empty containers stay as "[]"
// and "{}" on one line.
TEST(JsonText, PrettyTextIndentsByTwoAndReadsBack) {
  Json v;
  ASSERT_TRUE(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})", v, nullptr));
  const std::string pretty = v.dump(true);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}");
  Json back;
  ASSERT_TRUE(Json::parse(pretty, back, nullptr));
  EXPECT_EQ(back, v);
  std::string out;
  writeJson(v, out, false, 3);  // depth only affects pretty text
  EXPECT_EQ(out, v.dump());
}

// Generated values of every kind: strings of arbitrary bytes, integers at the
// extremes, doubles from random bit patterns (finite ones only).
class Generator {
 public:
  // A fixed seed makes every run generate the same values.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Json value(int depth) {
    // Containers (kinds 5 and 6) are possible only below depth 6, so nesting stops well under the
    // reader's limit of 64.
    const int kind = static_cast<int>(rng_() % (depth < 6 ? 7 : 5));
    switch (kind) {
      case 0:
        return Json();
      case 1:
        return Json(rng_() % 2 == 0);
      case 2:
        return Json(integer());
      case 3:
        return Json(real());
      case 4:
        return Json(text());
      case 5: {
        Json a(Json::Array);
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) a.push(value(depth + 1));
        return a;
      }
      default: {
        Json o(Json::Object);
        const int n = static_cast<int>(rng_() % 5);
        // Random keys can repeat or be empty. A repeat replaces the earlier value, so an object
        // may end with fewer than n members.
        for (int i = 0; i < n; ++i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

 private:
  // Returns values within 2 of kMin or kMax, small values in -1000..1000, or a value spread over
  // the full 64-bit range.
  int64_t integer() {
    switch (rng_() % 4) {
      case 0:
        return kMin + static_cast<int64_t>(rng_() % 3);
      case 1:
        return kMax - static_cast<int64_t>(rng_() % 3);
      case 2:
        return static_cast<int64_t>(rng_() % 2001) - 1000;
      default:
        return static_cast<int64_t>(rng_());
    }
  }

  // Half the draws reinterpret random bits, which reaches subnormals, -0.0 and huge exponents. The
  // other half are multiples of 1/64 within ±1562.5. Non-finite draws are retried because the
  // writer turns them into 0 and a reread could not match.
  double real() {
    for (;;) {
      double d = 0;
      if (rng_() % 2 == 0) {
        const uint64_t bits = rng_();
        std::memcpy(&d, &bits, sizeof d);
      } else {
        d = static_cast<double>(static_cast<int64_t>(rng_() % 200001) - 100000) / 64.0;
      }
      if (std::isfinite(d)) return d;
    }
  }

  // Up to 11 bytes. About a third of them are arbitrary, including NUL, quotes and control bytes,
  // and the rest are lowercase letters.
  std::string text() {
    std::string s;
    const size_t n = rng_() % 12;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t r = rng_();
      // The char conversion keeps the low byte of r >> 8.
      s.push_back(r % 3 == 0 ? static_cast<char>(r >> 8) : static_cast<char>('a' + (r >> 8) % 26));
    }
    return s;
  }

  std::mt19937_64 rng_;
};

// The value with every array in it cut to its first maxItems elements.
Json cutLists(const Json& value, size_t maxItems) {
  Json out = value;
  if (out.items.size() > maxItems) out.items.resize(maxItems);
  for (Json& item : out.items) item = cutLists(item, maxItems);
  for (auto& [key, member] : out.members) member = cutLists(member, maxItems);
  return out;
}

// The members of value that keep lists, as parseSome keeps them, with every
// array in them cut to maxItems elements.
Json keptOf(const Json& value, std::span<const Json::Keep> keep, size_t maxItems = Json::kAllItems) {
  // Models parseSome: rules apply only to an object with a non-empty rule list, and anything else
  // is kept whole with its lists cut.
  if (value.type != Json::Object || keep.empty()) return cutLists(value, maxItems);
  Json out(Json::Object);
  for (const auto& [key, member] : value.members) {
    for (const Json::Keep& k : keep) {
      // Members stay in the value's order, and the nested bound is the smaller of the outer one
      // and the rule's own.
      if (k.key == key) out[key] = keptOf(member, k.inner, std::min(maxItems, k.maxItems));
    }
  }
  return out;
}

// Even rounds read pretty text, so skipping and keeping are also checked across whitespace.
TEST(JsonText, ParseSomeAgreesWithParseOnGeneratedValues) {
  Generator gen(20261215);
  for (int round = 0; round < 2000; ++round) {
    const Json v = gen.value(0);
    const std::string text = v.dump(round % 2 == 0);
    SCOPED_TRACE(text);
    // Every other member is kept, and of an object member every other one;
    // in every other round with their lists bound to 0 to 3 elements.
    const bool bound = round % 4 >= 2;
    // In bound rounds, n % 5 gives bounds 0 to 3, and a remainder of 4 means no bound. For
    // example, i = 7 gives 2 and i = 4 gives kAllItems.
    const auto boundOf = [bound](size_t n) { return bound && n % 5 != 4 ? n % 5 : Json::kAllItems; };
    std::vector<std::vector<Json::Keep>> inner;
    std::vector<Json::Keep> keep;
    // Reserving one slot per member means inner never reallocates while keep's entries are built
    // from its elements.
    inner.reserve(v.members.size());
    size_t i = 0;
    for (const auto& [key, member] : v.members) {
      inner.emplace_back();
      size_t j = 0;
      for (const auto& entry : member.members) {
        // Using j + i as the bound varies it between sibling members and between outer members.
        if (j % 2 == 0) inner.back().push_back({entry.first, {}, boundOf(j + i)});
        ++j;
      }
      if (i % 2 == 0) keep.push_back({key, inner.back(), boundOf(i)});
      ++i;
    }
    Json some;
    std::string error;
    ASSERT_TRUE(Json::parseSome(text, keep, some, &error)) << error;
    // The result is compared as compact text with the model built directly from the generated
    // value.
    EXPECT_EQ(some.dump(), keptOf(v, keep).dump());
  }
}

// Compact text must reread to the same text and an equal value. Pretty text must reread to the
// same compact text.
TEST(JsonText, GeneratedValuesSurviveAWriteAndReread) {
  Generator gen(20261214);
  for (int round = 0; round < 2000; ++round) {
    const Json v = gen.value(0);
    const std::string text = v.dump();
    SCOPED_TRACE(text);
    Json back;
    std::string error;
    ASSERT_TRUE(Json::parse(text, back, &error)) << error;
    EXPECT_EQ(back.dump(), text);
    EXPECT_TRUE(back == v);
    Json prettyBack;
    ASSERT_TRUE(Json::parse(v.dump(true), prettyBack, &error)) << error;
    EXPECT_EQ(prettyBack.dump(), text);
  }
}

}  // namespace
