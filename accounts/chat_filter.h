// The chat filter: the banned words of the settings' "server"."chatFilter"
// ("words", a list of texts; "enabled", default false), read anew at every
// call. Friend, team, party and room chat pass their texts through it.
#pragma once

#include <string>
#include <vector>

class Server;

// The words, in order; an element that is not a text reads as "". Empty when
// the list is absent or not a list. Sent to clients whether or not the filter
// is on.
std::vector<std::string> chatFilterWords(Server& server);

// The text with every blank-delimited token that contains a word masked
// (maskWords) while the filter is on; unchanged while it is off.
std::string filterChat(Server& server, const std::string& text);
