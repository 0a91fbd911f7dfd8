// The chat filter (see chat_filter.h).
#include "accounts/chat_filter.h"

#include "foundation/word_mask.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

// Without settings this yields the static empty Json, so the chained get() calls read as absent,
// leaving the filter off and the word list empty.
const Json& chatFilter(Server& server) {
  static const Json none;
  return server.settings == nullptr ? none : server.settings->server().get("chatFilter");
}

}  // namespace

std::vector<std::string> chatFilterWords(Server& server) {
  std::vector<std::string> words;
  const Json& list = chatFilter(server).get("words");
  if (list.type != Json::Array) return words;
  words.reserve(list.items.size());
  for (const Json& word : list.items) words.push_back(word.asString(""));
  return words;
}

std::string filterChat(Server& server, const std::string& text) {
  // "enabled" defaults to false, and the word list is rebuilt for every filtered text, so both
  // follow the settings as soon as they are reloaded.
  if (!chatFilter(server).get("enabled").asBool(false)) return text;
  return maskWords(text, chatFilterWords(server));
}
