// The stored text of an account record: exact bytes, omitted keys, escaping,
// the lenient reading of damaged or older records, and the digest read from
// a stored text without building the record.
#include <gtest/gtest.h>

#include "accounts/user.h"

namespace {

// Checks how a User becomes stored text through userToJson and is read back through userFromJson,
// and how readUserDigest takes a UserDigest straight from text. The writer uses a fixed key order,
// writes formerNames and bannedAt only when they are set, and escapes control bytes. The reader
// accepts damaged or older records and coerces each member to its expected kind instead of
// failing. parsed and readText go from text to Json to User, and sampleUser supplies a record with
// extreme 64-bit values. describe flattens a digest into one line, so the digest read from text
// can be compared with digestOf on the record built from the same text.
Json parsed(const std::string& text) {
  Json value;
  std::string error;
  // A parse failure fails the current test with the parser's message, but the value is still
  // returned so the caller can go on.
  EXPECT_TRUE(Json::parse(text, value, &error)) << error << " in " << text;
  return value;
}

// Builds the record from a copied Json value; the moving overload is compared against this further
// down.
User readText(const std::string& text) { return userFromJson(parsed(text)); }

User sampleUser() {
  User user;
  user.id = 42;
  user.username = "ali";
  user.password = "pw";
  user.country = "TR";
  user.gold = -5;
  user.diamond = 7;
  // points at INT64_MAX and goalsAgainst at INT64_MIN check that the writer keeps the full 64-bit
  // range.
  user.points = 9223372036854775807;
  user.goalsAgainst = -9223372036854775807 - 1;
  user.preferences = defaultPreferences();
  user.purchases = Json(Json::Object);
  user.purchases["head"].push(Json(3));
  user.powerups = Json(Json::Object);
  user.skills = Json(Json::Object);
  user.state = Json(Json::Object);
  user.state["robot"]["level"] = Json(2);
  user.createdAt = 1700000000;
  user.lastIp = "10.0.0.1";
  user.device = "phone";
  user.language = "TR";
  user.version = "1.2";
  return user;
}

// The expected text fixes the key order, and the preferences come out with their seven default
// keys.
TEST(UserJson, WritesTheExactText) {
  EXPECT_EQ(userToJson(sampleUser()),
            "{\"id\":42,\"username\":\"ali\",\"password\":\"pw\",\"country\":\"TR\",\"gameServicesId\":\"\","
            "\"gold\":-5,\"diamond\":7,\"supporters\":0,\"points\":9223372036854775807,\"win\":0,\"lose\":0,"
            "\"draw\":0,\"goalsFor\":0,\"goalsAgainst\":-9223372036854775808,"
            "\"preferences\":{\"headid\":0,\"yakaid\":0,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,"
            "\"kuyrukid\":0,\"kombinid\":0},\"purchases\":{\"head\":[3]},\"powerups\":{},\"skills\":{},"
            "\"state\":{\"robot\":{\"level\":2}},\"createdAt\":1700000000,\"lastLoginAt\":0,\"lastSeenAt\":0,"
            "\"lastIp\":\"10.0.0.1\",\"device\":\"phone\",\"language\":\"TR\",\"version\":\"1.2\"}");
}

TEST(UserJson, FormerNamesAndBanAppearOnlyWhenSet) {
  User user = sampleUser();
  std::string plain = userToJson(user);
  EXPECT_EQ(plain.find("formerNames"), std::string::npos);
  EXPECT_EQ(plain.find("bannedAt"), std::string::npos);

  user.formerNames = {"veli"};
  // A negative bannedAt still counts as set and is written.
  user.bannedAt = -3;
  std::string text = userToJson(user);
  EXPECT_NE(text.find("\"username\":\"ali\",\"formerNames\":[\"veli\"],\"password\""), std::string::npos);
  EXPECT_NE(text.find("\"lastIp\":\"10.0.0.1\",\"bannedAt\":-3,\"device\""), std::string::npos);
  User back = readText(text);
  EXPECT_EQ(back.formerNames, user.formerNames);
  EXPECT_EQ(back.bannedAt, -3);
}

TEST(UserJson, SameRecordSameBytes) {
  User user = sampleUser();
  User copy = user;
  EXPECT_EQ(userToJson(user), userToJson(copy));
  // A change deep inside state must change the bytes.
  copy.state["robot"]["level"] = Json(3);
  EXPECT_NE(userToJson(user), userToJson(copy));
}

TEST(UserJson, RoundTripKeepsEveryMember) {
  User user = sampleUser();
  user.formerNames = {"a\"b", "c\\d"};
  user.password = std::string("x\x01y\nz\t", 6);
  user.gameServicesId = "g-1";
  user.supporters = 11;
  user.win = 1;
  user.lose = 2;
  user.draw = 3;
  user.goalsFor = 4;
  user.preferences["extra"] = Json("blue");
  user.powerups["freeze"] = Json(2);
  user.skills["kick"] = Json(5);
  user.lastLoginAt = 5;
  user.lastSeenAt = 6;
  user.bannedAt = 7;
  std::string text = userToJson(user);
  EXPECT_NE(text.find("x\\u0001y\\nz\\t"), std::string::npos);
  User back = readText(text);
  // Writing the record that was read gives the same bytes, so no member is lost or reordered.
  EXPECT_EQ(userToJson(back), text);
  EXPECT_EQ(back.password, user.password);
  EXPECT_EQ(back.gold, -5);
}

// goalDifference clamps instead of overflowing: 4 - INT64_MIN would pass INT64_MAX, so the result
// is INT64_MAX.
TEST(UserJson, GoalDifferenceSaturates) {
  struct Case {
    int64_t goalsFor, goalsAgainst, expected;
  } cases[] = {{5, 7, -2},
               {4, INT64_MIN, INT64_MAX},
               {-2, INT64_MAX, INT64_MIN},
               {INT64_MAX, -1, INT64_MAX},
               {INT64_MIN, 0, INT64_MIN}};
  for (const Case& c : cases) {
    User user;
    user.goalsFor = c.goalsFor;
    user.goalsAgainst = c.goalsAgainst;
    EXPECT_EQ(user.goalDifference(), c.expected) << c.goalsFor << " - " << c.goalsAgainst;
  }
}

// Stored preferences are laid over the default keys, which keep their order. A negative number or
// negative numeric text becomes 0, and other kinds are kept as stored. Unknown keys follow in
// their stored order, and a stored value that is not an object reads as the defaults.
TEST(UserJson, PreferencesAreLaidOverTheDefaults) {
  struct Case {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"{\"headid\":-4}",
       "{\"headid\":0,\"yakaid\":0,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,\"kuyrukid\":0,\"kombinid\":0}"},
      {"{\"kombinid\":\"-2\",\"yakaid\":5}",
       "{\"headid\":0,\"yakaid\":5,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,\"kuyrukid\":0,\"kombinid\":0}"},
      {"{\"headid\":\"abc\",\"sapkaid\":true,\"gozlukid\":{\"a\":1}}",
       "{\"headid\":\"abc\",\"yakaid\":0,\"kramponid\":0,\"sapkaid\":true,\"gozlukid\":{\"a\":1},\"kuyrukid\":0,"
       "\"kombinid\":0}"},
      {"{\"zz\":1,\"aa\":2}",
       "{\"headid\":0,\"yakaid\":0,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,\"kuyrukid\":0,\"kombinid\":0,\"zz\":1,"
       "\"aa\":2}"},
      {"[1,2]",
       "{\"headid\":0,\"yakaid\":0,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,\"kuyrukid\":0,\"kombinid\":0}"},
      {"-1.5",
       "{\"headid\":0,\"yakaid\":0,\"kramponid\":0,\"sapkaid\":0,\"gozlukid\":0,\"kuyrukid\":0,\"kombinid\":0}"},
  };
  for (const Case& c : cases) {
    User user = readText(std::string("{\"preferences\":") + c.stored + "}");
    EXPECT_EQ(user.preferences.dump(), c.expected) << c.stored;
  }
}

// A member stored as an array, number, null, text or boolean reads as an empty object.
TEST(UserJson, ObjectMembersOfAnotherKindReadAsEmptyObjects) {
  for (const char* stored : {"[1]", "3", "null", "\"x\"", "true"}) {
    std::string text = std::string("{\"purchases\":") + stored + ",\"powerups\":" + stored + ",\"skills\":" + stored +
                       ",\"state\":" + stored + "}";
    User user = readText(text);
    for (const Json* member : {&user.purchases, &user.powerups, &user.skills, &user.state}) {
      EXPECT_EQ(member->type, Json::Object) << stored;
      EXPECT_EQ(member->size(), 0u) << stored;
    }
  }
}

// Numeric text is read when it holds only an optional leading space and an integer, and is 0
// otherwise. Fractions truncate toward zero, true reads as 1, and too large a value saturates at
// INT64_MAX.
TEST(UserJson, NumbersAndTextsAreReadLeniently) {
  struct Case {
    const char* gold;
    int64_t expected;
  } numbers[] = {{"\"123\"", 123}, {"\" -8\"", -8}, {"\"12x\"", 0}, {"\"\"", 0}, {"3.99", 3},
                 {"-3.99", -3},    {"true", 1},     {"null", 0},    {"[5]", 0},  {"1e300", 9223372036854775807}};
  for (const auto& c : numbers) {
    EXPECT_EQ(readText(std::string("{\"gold\":") + c.gold + "}").gold, c.expected) << c.gold;
  }
  // Text members accept a string or an integer, which becomes its digits; a fraction, a boolean or
  // an object gives empty text.
  struct TextCase {
    const char* stored;
    const char* expected;
  } texts[] = {{"\"ab\"", "ab"}, {"17", "17"}, {"-2", "-2"}, {"1.5", ""}, {"true", ""}, {"{}", ""}};
  for (const auto& c : texts) {
    EXPECT_EQ(readText(std::string("{\"device\":") + c.stored + "}").device, c.expected) << c.stored;
  }
}

TEST(UserJson, FormerNamesKeepOnlyNonEmptyTexts) {
  // Empty text, null, true and 1.5 are dropped and the integer 7 becomes "7"; a value that is not
  // an array gives no names.
  User user = readText("{\"formerNames\":[\"\",null,true,1.5,7,\"old\"]}");
  EXPECT_EQ(user.formerNames, (std::vector<std::string>{"7", "old"}));
  EXPECT_TRUE(readText("{\"formerNames\":\"old\"}").formerNames.empty());
}

TEST(UserJson, TakingTheValueOverReadsTheSame) {
  for (const char* text :
       {"{\"id\":5,\"preferences\":{\"headid\":-1,\"x\":{\"y\":[1]}},\"state\":{\"a\":[2]},\"purchases\":3}",
        "{\"preferences\":[1],\"skills\":{\"kick\":2}}", "[1]", "null"}) {
    Json value = parsed(text);
    std::string copied = userToJson(userFromJson(value));
    // Reading from a moved value must build the same record as reading from a copy.
    EXPECT_EQ(userToJson(userFromJson(std::move(value))), copied) << text;
  }
}

// Any top level that is not an object gives id 0, an empty name, the default preferences and an
// empty state object.
TEST(UserJson, ANonObjectReadsAsAnEmptyRecord) {
  for (const char* text : {"null", "[1,2]", "\"user\"", "12"}) {
    User user = readText(text);
    EXPECT_EQ(user.id, 0) << text;
    EXPECT_EQ(user.username, "") << text;
    EXPECT_EQ(user.preferences.dump(), defaultPreferences().dump()) << text;
    EXPECT_EQ(user.state.type, Json::Object) << text;
  }
}

// Every member of the digest, in one line, to compare digests.
std::string describe(const UserDigest& d) {
  // Values are appended in a fixed order, so two digests can be compared as text.
  const AccountFacts& f = d.facts;
  std::string out = std::to_string(f.id) + " " + d.username + " [";
  for (const std::string& name : d.formerNames) out += name + ",";
  out += "]";
  for (int64_t n :
       {f.points, f.supporters, f.win, f.lose, f.draw, f.createdAt, f.lastLoginAt, f.lastSeenAt, f.bannedAt,
        f.season.season, f.season.points, f.season.championships, f.gold, f.diamond, f.goalsFor, f.goalsAgainst}) {
    out += " " + std::to_string(n);
  }
  const AccountTexts& t = d.texts;
  for (const std::string* text : {&t.country, &t.lastIp, &t.device, &t.language, &t.version}) out += " '" + *text + "'";
  out += f.ownsItems ? " owns" : " none";
  out += f.season.listed ? " listed [" : " unlisted [";
  for (int64_t id : d.friendIds) out += std::to_string(id) + ",";
  return out + "]";
}

// The digest read from a stored text is the one of the record built from it,
// for sound and for damaged records alike.
TEST(UserDigest, ReadsAsTheBuiltRecordWould) {
  const char* texts[] = {
      "{\"id\":5,\"username\":\"ali\",\"formerNames\":[\"old\",\"\",7,null,true],\"points\":12,\"win\":1,"
      "\"lose\":2,\"draw\":3,\"purchases\":{\"head\":[],\"yaka\":[4]},\"state\":{\"friends\":[1,\"2\",3.9,true,"
      "\"x\",[5]],\"friendRequests\":[9],\"chats\":{\"1\":[]},\"lastSeason\":{\"season\":4,\"points\":30},"
      "\"championships\":2},\"createdAt\":10,\"lastLoginAt\":11,\"lastSeenAt\":12,\"bannedAt\":-1,"
      "\"supporters\":40,\"gold\":6,\"diamond\":7,\"goalsFor\":8,\"goalsAgainst\":9,\"country\":\"TR\","
      "\"lastIp\":\"1.2.3.4\",\"device\":\"Pixel\",\"language\":\"EN\",\"version\":\"1.4\"}",
      "{\"state\":{\"lastSeason\":{\"season\":null},\"championships\":\"3\"},\"supporters\":true}",
      "{\"state\":{\"lastSeason\":[1],\"championships\":[1]}}",
      "{\"id\":\"7\",\"id\":8,\"username\":\"Bob\",\"points\":\" -4\",\"win\":1e30,\"lose\":-1e30,"
      "\"purchases\":[1],\"state\":[{\"friends\":[1]}],\"formerNames\":\"x\",\"gold\":\"12\",\"goalsFor\":2.5,"
      "\"country\":5,\"device\":true,\"version\":[\"1\"],\"lastIp\":\"a\",\"lastIp\":\"b\"}",
      "{\"purchases\":{\"head\":[1],\"head\":[]},\"state\":{\"friends\":{\"a\":1},\"friendRequests\":\"2\"}}",
      "{\"purchases\":{\"forma\":{\"a\":1}},\"state\":{\"friends\":[],\"friends\":[4,5]}}",
      " { \"id\" : 9223372036854775808 , \"points\" : 9223372036854775807 , \"u\\u0073ername\" : \"\\u00c7a\" } ",
      "[1,2]",
      "null",
      "\"user\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    UserDigest digest;
    std::string error;
    ASSERT_TRUE(readUserDigest(text, digest, &error)) << error;
    EXPECT_EQ(describe(digest), describe(digestOf(readText(text))));
  }
  UserDigest first;
  ASSERT_TRUE(readUserDigest(texts[0], first));
  // In the first case the former names keep "old" and "7". The friend ids read friends leniently
  // (1, "2" to 2, 3.9 to 3, true to 1, "x" and [5] to 0) and then add 9 from friendRequests. The
  // purchase under yaka makes it "owns".
  EXPECT_EQ(describe(first),
            "5 ali [old,7,] 12 40 1 2 3 10 11 12 -1 4 30 2 6 7 8 9 'TR' '1.2.3.4' 'Pixel' 'EN' '1.4' owns listed "
            "[1,2,3,1,0,0,9,]");
}

TEST(UserDigest, ATextThatIsNotJsonFailsWithTheParsersError) {
  // For empty text, a cut-off object, trailing text and a bad escape inside a nested member, the
  // digest reader fails with the same error text as Json::parse.
  for (const char* text : {"", "{\"id\":1,", "{\"id\":1} x", "{\"state\":{\"chats\":[\"\\q\"]}}"}) {
    UserDigest digest;
    std::string error;
    std::string parseError;
    Json value;
    EXPECT_FALSE(readUserDigest(text, digest, &error)) << text;
    EXPECT_FALSE(Json::parse(text, value, &parseError));
    EXPECT_EQ(error, parseError) << text;
  }
}

}  // namespace
