// The commands and hooks of match hosting: joining a seat, the commands of a
// running match, watching, leaving, the input datagrams, and the replay
// download. Called once by registerHandlers, in its fixed place.
#pragma once

class Server;

// Commands of matches and of the friend matches and parties that lead into
// them (among them 300 and a second handler of 5614), the input datagram
// 5320, and the match tick, loop, disconnect, resume and shutdown hooks.
// Matches are not hosted yet: nothing is registered.
void registerMatchHandlers(Server& server);

// Command 5640, the replay download. Nothing is registered yet.
void registerReplayHandlers(Server& server);
