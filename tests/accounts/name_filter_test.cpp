// Name filter: the disguises it sees through and the ones it must not
// mistake for a listed word.
#include "accounts/name_filter.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "settings/settings.h"
#include "tests/foundation/temp_dir.h"

namespace {

Json wordList(std::initializer_list<Json> words) {
  Json list(Json::Array);
  for (const Json& word : words) list.push(Json(word));
  return list;
}

TEST(NameFilter, FilterForms) {
  struct Case {
    const char* text;
    bool forName;
    const char* form;
  };
  const Case cases[] = {
      {"Bad Name", false, "badname"},
      {"b.a_d-x y", true, "badxy"},
      {"ÇÖÜĞŞİ", false, "cougsi"},
      {"çöüğşı", false, "cougsi"},
      {"ÂâÎîÛû", false, "aaiiuu"},
      {"!|$@", false, "11sa"},
      {"I", true, "1"},
      {"I", false, "i"},
      {"İ", true, "i"},       // the dotted capital is a letter even in a name
      {"x\xc4", false, "x"},  // cut-off UTF-8 is dropped
      {"é€中", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(filterForm(c.text, c.forName), c.form);
  }
}

TEST(NameFilter, BlockedNames) {
  struct Case {
    Json words;
    const char* name;
    bool blocked;
  };
  const Json bad = wordList({"bad"});
  const Case cases[] = {
      // Case, separators, repeated letters and look-alike digits.
      {bad, "bad", true},
      {bad, "BAD", true},
      {bad, "xbadx", true},
      {bad, "b4d", true},
      {bad, "baaad", true},
      {bad, "bbaadd", true},
      {bad, "b_a_d", true},
      {bad, "b.a.d", true},
      {bad, "b a d", true},
      {bad, "8ad", true},
      {bad, "@@bad", true},
      {bad, "b@d", true},
      {bad, "bd", false},
      {bad, "dab", false},
      {bad, "b2d", false},
      {bad, "ba-x-d", false},
      {bad, "ba", false},
      // A capital I in a name is a '1', which stands for both i and l.
      {wordList({"lol"}), "IoI", true},
      {wordList({"lol"}), "l0l", true},
      {wordList({"lol"}), "ioi", false},
      {wordList({"kis"}), "KIS", true},
      {wordList({"kis"}), "kıs", true},
      {wordList({"kis"}), "KİS", true},
      {wordList({"kis"}), "k!s", true},
      {wordList({"kis"}), "k1$", true},
      // In a listed word the capital I is just the letter i.
      {wordList({"Ik"}), "ik", true},
      {wordList({"Ik"}), "1k", true},
      {wordList({"Ik"}), "lk", false},
      // Turkish letters on either side.
      {wordList({"şeker"}), "ŞEKER", true},
      {wordList({"şeker"}), "seker", true},
      {wordList({"şeker"}), "$3k3r", true},
      {wordList({"seker"}), "şeker", true},
      {wordList({"kötü"}), "KÖTÜ", true},
      {wordList({"kötü"}), "k0tu", true},
      {wordList({"kötü"}), "kötû", true},
      {wordList({"kâr"}), "kar", true},
      {wordList({"çağ"}), "CAG", true},  // ç and ğ filter to c and g
      {wordList({"gut"}), "9u7", true},
      {wordList({"gut"}), "6u7", true},
      // Digits in a word must be in the name; letters never stand for digits.
      {wordList({"b4d"}), "b4d", true},
      {wordList({"b4d"}), "bad", false},
      {wordList({"1ol"}), "lol", false},
      // Words and names with nothing left after filtering.
      {wordList({"..."}), "anything", false},
      {wordList({" "}), "a b", false},
      {bad, "._- ", false},
      {bad, "", false},
      // Lists: absent, empty, mixed kinds; the first word that occurs wins.
      {Json(), "bad", false},
      {Json(Json::Array), "bad", false},
      {Json(Json::Object), "bad", false},
      {Json("bad"), "bad", false},
      {wordList({Json(Json::Object), Json(true), 123}), "x123y", true},
      {wordList({Json(Json::Object), Json(true), 123}), "x12y", false},
      {wordList({"foo", "", "bad"}), "abadname", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + c.words.dump());
    EXPECT_EQ(isNameBlocked(c.words, c.name), c.blocked);
  }
}

// The words come from the settings at every call: a reload takes effect at
// once, and the built-in list is in force out of the box.
TEST(NameFilter, ReadsTheWordsFromTheSettings) {
  Settings settings;
  EXPECT_FALSE(isNameBlocked(settings, "bad"));
  settings.config["server"]["nameFilter"]["words"] = wordList({"bad"});
  EXPECT_TRUE(isNameBlocked(settings, "B.4.D"));
  settings.config["server"]["nameFilter"]["words"] = wordList({"foo"});
  EXPECT_FALSE(isNameBlocked(settings, "B.4.D"));
  settings.config["server"]["nameFilter"] = Json("bad");
  EXPECT_FALSE(isNameBlocked(settings, "bad"));
}

TEST(NameFilter, BuiltInWords) {
  TempDir dir;
  Settings settings;
  testing::internal::CaptureStdout();
  const bool loaded = settings.load(dir.path(), dir.file("server.properties"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  for (const char* name : {"S1KT1R", "G0T", "g.ö.t", "0r0$pu", "PİÇ", "ahmet_fuck_42"}) {
    EXPECT_TRUE(isNameBlocked(settings, name)) << name;
  }
  for (const char* name : {"ahmet", "ayse_1990", "Kaleci", "golcu"}) {
    EXPECT_FALSE(isNameBlocked(settings, name)) << name;
  }
}

}  // namespace
