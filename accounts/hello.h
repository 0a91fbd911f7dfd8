// Command 5, the hello: the client describes itself (device, operating
// system, version, install id, language) before or after its login.
#pragma once

class Accounts;
struct Session;
struct Message;

// Stores the client's texts in the session, and in the account when the
// session is logged in; answers nothing. An unreadable payload changes
// nothing.
void handleHello(Accounts& accounts, Session& session, const Message& message);
