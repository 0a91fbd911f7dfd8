// Client versions: the version check (command 5000), the number a version
// text reads as, and the popup that asks an old client to restart. The
// version gate of the accounts (Accounts::versionAllows) uses the last two
// as well.
#pragma once

#include <cstdint>
#include <string>

class Server;
struct Session;
struct Message;

// "major.minor" as major * 100 + minor, read the way "%d.%d" reads it
// (leading blanks, a sign, anything after the second number ignored). Fewer
// than two numbers, or a first number of exactly 32, read as 0. Numbers
// beyond the 32-bit range, and the result, saturate at its limits.
int32_t versionNumber(const std::string& text);

// Message 6005 {"title", "message"}, in Turkish for the language "TR" only.
void sendNewVersionPopup(Server& server, Session& session);

// Command 5000 {"version", "deviceType"}: error "up to date"; for an old web
// client error "restart" and the popup; for another old client ok with
// {"url"}: the site address, with "/download/Brimwhirl.apk" for ANDROID.
void handleVersionCheck(Server& server, Session& session, const Message& message);
