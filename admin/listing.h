// The server's registration with the master servers, as the process sees
// it: built after the admin panel, says "bye" once the loop has ended. This
// build announces nothing and its text-query handler answers nothing; it
// trusts the masters that the settings name by a literal address.
#pragma once

class Server;

class Listing {
public:
    // Adds a tick hook and a text-query handler, and sets the server's test
    // of trusted query senders.
    explicit Listing(Server& server);
    // Sends "bye" to every master server (none in this build).
    void bye();

private:
    Server& server_;
};
