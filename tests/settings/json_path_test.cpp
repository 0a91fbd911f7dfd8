#include "settings/json_path.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/settings/test_util.h"

namespace {

TEST(TrimSpace, StripsOnlyTheFourBlanks) {
  EXPECT_EQ(trimSpace(" \t\r\nkey = v \r\n\t "), "key = v");
  EXPECT_EQ(trimSpace("\r\n"), "");
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(trimSpace("\vx\f"), "\vx\f");  // other control bytes stay
}

const char* const kDoc = R"({
  "server": {"port": 1433, "rooms": [{"leagueId": 7, "n": "a"}, {"leagueId": "7", "n": "b"},
                                      {"leagueId": 7.0, "n": "c"}, {"n": "d"}],
             "list": [10, 20, 30], "nested": [[1, 2], [3, 4]]},
  "num": 5
})";

struct LookupCase {
  const char* path;
  const char* expected;  // compact JSON text, or nullptr for "names nothing"
};

TEST(ResolveJsonPath, LookupForms) {
  const Json doc = parsed(kDoc);
  const LookupCase cases[] = {
      {"server.port", "1433"},
      {"server.missing", nullptr},
      {"server..port", "1433"},  // an empty member name is skipped
      {"num.x", nullptr},        // a number has no members
      {"server.list[0]", "10"},
      {"server.list[2]", "30"},
      {"server.list[3]", nullptr},   // past the end
      {"server.list[-1]", nullptr},  // negative, taken as unsigned
      {"server.port[0]", nullptr},   // a selector on a non-array
      {"server.nested[1][0]", "3"},
      {"server.rooms[leagueId=7].n", "\"b\""},  // the last match: Int 7 and String "7", not Double 7.0
      {"server.rooms[leagueId=9]", nullptr},
      {"server.rooms[leagueId=].n", "\"d\""},  // a missing field reads as the empty text
      {"server.rooms[n=a].leagueId", "7"},
  };
  for (const auto& c : cases) {
    const Json* found = resolveJsonPath(doc, c.path);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_EQ(found->dump(), c.expected) << c.path;
    }
  }
  EXPECT_EQ(resolveJsonPath(doc, ""), &doc);  // the empty path names the document
  EXPECT_EQ(doc, parsed(kDoc));               // lookups changed nothing
}

TEST(ResolveJsonPath, CreatingFormAddsMembersButNoElements) {
  Json doc = parsed(kDoc);
  Json* port = resolveJsonPath(doc, "server.newPort", true);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->type, Json::Null);
  EXPECT_EQ(doc.get("server").members.back().first, "newPort");  // appended at the end

  Json* b = resolveJsonPath(doc, "num.b", true);  // a number becomes an object
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(doc.get("num").dump(), R"({"b":null})");

  EXPECT_EQ(resolveJsonPath(doc, "server.list[3]", true), nullptr);
  EXPECT_EQ(resolveJsonPath(doc, "server.rooms[leagueId=9].n", true), nullptr);
  EXPECT_EQ(doc.get("server").get("list").size(), 3u);
  EXPECT_EQ(doc.get("server").get("rooms").size(), 4u);

  Json* d = resolveJsonPath(doc, "server.rooms[leagueId=7].x.y", true);
  ASSERT_NE(d, nullptr);
  *d = Json(1);
  EXPECT_EQ(doc.get("server").get("rooms").items[1].dump(), R"({"leagueId":"7","n":"b","x":{"y":1}})");

  // A selector that is never closed takes the rest of the path and names nothing past it.
  EXPECT_EQ(resolveJsonPath(doc, "server.list[1", true)->dump(), "20");
}

TEST(PropertyText, EveryKind) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("text")", "text"},
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"-12", "-12"},
      {"1.5", "1.5"},
      {"2.0", "2.0"},
      {R"(["a",2,true])", "a,2,true"},
      {"[]", ""},
      {R"(["","a"])", "a"},         // empty texts at the start vanish
      {R"(["a","","b"])", "a,,b"},  // later ones leave an empty field
      {R"({"a":[1]})", R"({"a":[1]})"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(propertyText(parsed(json)), text) << json;
}

struct ParseCase {
  const char* text;
  const char* existing;
  const char* expected;  // compact JSON
};

TEST(ParsePropertyValue, KindFollowsTheExistingValue) {
  const ParseCase cases[] = {
      {"Yes", "false", "true"},
      {"evet", "false", "true"},
      {"1", "false", "true"},
      {"0", "true", "false"},
      {"on", "true", "false"},
      {"yes", "5", "0.0"},
      {"TRUE", R"("x")", "true"},
      {"False", "7", "false"},
      {"12", R"("x")", R"("12")"},
      {"12", "null", "12"},
      {"-12", "null", "-12"},
      {"1.5", "null", R"("1.5")"},
      {"7", "2.5", "7.0"},
      {"1.5", "3", "1.5"},
      {"", "3", "0.0"},
      {"", R"("x")", R"("")"},
      {"12abc", "3", "12.0"},
      {"+8", "3", "8"},
      {"99999999999999999999", "3", "9223372036854775807"},
      {"a, ,b,", "[1]", R"(["a","b"])"},
      {"", "[]", "[]"},
      {"1,2", "[]", R"(["1","2"])"},  // list elements are always texts
      {"x", R"({"a":1})", R"("x")"},
      {"word", "null", R"("word")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsePropertyValue(c.text, parsed(c.existing)).dump(), c.expected)
        << "text '" << c.text << "' over " << c.existing;
  }
}

TEST(ParsePropertyValue, RoundTripsEveryKindThroughPropertyText) {
  const char* values[] = {"true", "false", "42", "-7", "0", "2.5", "1e+20", R"("hello world")", R"(["a","b"])", "[]"};
  for (const char* json : values) {
    Json value = parsed(json);
    EXPECT_EQ(parsePropertyValue(propertyText(value), value), value) << json;
  }
}

}  // namespace
