// The platform other players see for an account: "ANDROID", "WINDOWS", for a
// web player "PC" (keyboard chosen on this install) or the operating system
// its browser client reported; "" otherwise. User::usesKeyControls is in
// accounts/user.h.
#pragma once

#include <string>

class Server;
struct User;

// From the account's live session when it has one (its device and os), else
// from the device stored with the account.
std::string platformName(Server& server, const User& user);
