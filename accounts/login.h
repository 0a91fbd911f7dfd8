// Login and sign-up: commands 100 and 101, a client's first commands after
// its hello.
//
// Command 100 binds the session to an existing account found by its current
// or a former name and its password (or, with "userid" and no "username",
// hands a team-chat connection to the teams); "app":"game" binds a
// companion connection without taking over the player session. Command 101
// creates an account with a made-up password and logs it in at once.
//
// Passwords are checked only through the account store (salted hashes,
// constant-time comparison) and never reach a log line; the dispatcher logs
// these two commands without their payload. Failed logins and new accounts
// are counted per address in `Accounts::loginLimiter` and
// `Accounts::signUpLimiter`. Replies are English, or Turkish for a session
// whose language is "TR".
#pragma once

#include <string_view>

class Accounts;
struct Session;
struct Message;

// Command 100. Answers under the request's command number.
void handleLogin(Accounts& accounts, Session& session, const Message& message);

// Command 101. Answers under the request's command number.
void handleSignUp(Accounts& accounts, Session& session, const Message& message);

// The rule for a new user name, tested on its lower-case form: 3 to 16
// bytes, each one of a-z, 0-9, '.', '_' and '-'.
bool isUsernameAllowed(std::string_view lowerName);
