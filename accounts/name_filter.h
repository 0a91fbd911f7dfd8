// The name filter: does a name that a player wants contain a word that the
// operators forbid (the setting server.nameFilter.words)? It sees through
// case, Turkish letters and their look-alikes, separators between letters,
// repeated letters, and digits or signs that stand for letters.
//
// Both the name and each word are first reduced to their filter form, a run
// of letters 'a'-'z' and digits '0'-'9'; a word occurs in a name when its
// letters appear in order in one contiguous stretch of the name's form, each
// word letter covered by one or more name letters that stand for it. The
// words are read at every call, so a settings reload takes effect at once.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json.h"

struct Settings;

// The filter form of a text. For a tested name (forName true) a plain
// capital 'I' counts as '1', which stands for both 'i' and 'l'; in a listed
// word it is the letter 'i'.
std::string filterForm(std::string_view text, bool forName);

// True when one of the words (a Json array; each element read as text, an
// integer as its decimal text) occurs in the name. Anything but a non-empty
// array forbids nothing.
bool isNameBlocked(const Json& words, std::string_view name);

// The same with the words of the setting server.nameFilter.words.
bool isNameBlocked(const Settings& settings, std::string_view name);
