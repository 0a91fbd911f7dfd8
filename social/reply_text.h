// A reply text in the two languages of the game: English, and Turkish for a
// session whose language is "TR".
#pragma once

#include <string>

namespace social {

struct ReplyText {
  const char* english;
  const char* turkish;
  const char* in(bool turkishSession) const { return turkishSession ? turkish : english; }
};

inline bool speaksTurkish(const std::string& language) { return language == "TR"; }

}  // namespace social
