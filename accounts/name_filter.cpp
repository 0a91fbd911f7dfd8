// The name filter: filter forms and the in-order match of a word's letters
// against a stretch of the name's letters. See name_filter.h.
#include "accounts/name_filter.h"

#include <vector>

#include "foundation/word_mask.h"
#include "settings/settings.h"

namespace {

// The filter letter of one folded character, or 0 when it is dropped.
char filterLetter(uint32_t codePoint) {
  if ((codePoint >= 'a' && codePoint <= 'z') || (codePoint >= '0' && codePoint <= '9')) {
    return char(codePoint);
  }
  switch (codePoint) {
    case '!':
    case '|':
      return '1';
    case '$':
    case 0x15F:
      return 's';  // ş
    case '@':
    case 0xC2:
    case 0xE2:
      return 'a';  // Â â
    case 0xCE:
    case 0xEE:
    case 0x131:
      return 'i';  // Î î ı
    case 0xDB:
    case 0xFB:
    case 0xFC:
      return 'u';  // Û û ü
    case 0xE7:
      return 'c';  // ç
    case 0xF6:
      return 'o';  // ö
    case 0x11F:
      return 'g';  // ğ
    default:
      return 0;
  }
}

// Whether the name letter c stands for the word letter x: the same letter,
// or a digit that looks like it. Never the other way round.
bool standsFor(char c, char x) {
  if (c == x) return true;
  switch (c) {
    case '0':
      return x == 'o';
    case '1':
      return x == 'i' || x == 'l';
    case '3':
      return x == 'e';
    case '4':
      return x == 'a';
    case '5':
      return x == 's';
    case '6':
    case '9':
      return x == 'g';
    case '7':
      return x == 't';
    case '8':
      return x == 'b';
    default:
      return false;
  }
}

// Whether the word's letters occur in order in one contiguous stretch of the
// name, each word letter covering one or more consecutive name letters.
// reached[i] says that the word so far ends right before name letter i.
bool occursIn(const std::string& word, const std::string& name, std::vector<char>& reached, std::vector<char>& next) {
  const size_t n = name.size();
  reached.assign(n + 1, 1);
  for (const char x : word) {
    next.assign(n + 1, 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if ((reached[i] || next[i]) && standsFor(name[i], x)) {
        next[i + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    reached.swap(next);
  }
  return true;
}

}  // namespace

std::string filterForm(std::string_view text, bool forName) {
  const std::string owned(text);
  std::string form;
  for (const FoldedChar& ch : foldText(owned)) {
    if (forName && ch.length == 1 && owned[ch.offset] == 'I') {
      form += '1';
    } else if (const char letter = filterLetter(ch.codePoint)) {
      form += letter;
    }
  }
  return form;
}

bool isNameBlocked(const Json& words, std::string_view name) {
  if (words.type != Json::Type::Array) return false;
  const std::string form = filterForm(name, true);
  if (form.empty()) return false;
  std::vector<char> reached, next;
  for (const Json& word : words.items) {
    const std::string wordForm = filterForm(word.asString(""), false);
    if (!wordForm.empty() && occursIn(wordForm, form, reached, next)) return true;
  }
  return false;
}

bool isNameBlocked(const Settings& settings, std::string_view name) {
  return isNameBlocked(settings.server().get("nameFilter").get("words"), name);
}
