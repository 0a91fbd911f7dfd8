// Command 5, the hello: the client describes itself (device, operating
// system, version, install id, language) before or after its login.
#pragma once

class Server;
struct Session;
struct Message;

// Stores the client's texts in the session, and in the account when the
// session is logged in; answers nothing. An unreadable payload changes
// nothing.
void handleHello(Server& server, Session& session, const Message& message);
