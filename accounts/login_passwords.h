// The clear password with which each player session logged in or signed up
// (or which it set since), held in memory only: a change of user name hands
// the client back the pair it logs in with next, and the account store
// keeps nothing but salted hashes. A password here is never logged, shown
// to anyone else or written anywhere.
//
// Entries are keyed by session id and name the account they were proved
// for. When a session closes, its entry waits under the session number for
// as long as the server keeps a resume entry of that number for the same
// account, and moves to the session that resumes it; otherwise it goes at
// the next tick. The rule that keeps it correct: a password is handed out
// only to a session that is still logged in to the account it was proved
// for, so a session that logged out, or was taken over by another login,
// gets nothing.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class Server;
struct Session;

class LoginPasswords {
 public:
  // Reads the server's resume table; the accounts call the three hooks
  // below from theirs.
  explicit LoginPasswords(const Server& server);
  LoginPasswords(const LoginPasswords&) = delete;
  LoginPasswords& operator=(const LoginPasswords&) = delete;

  // The session's account (Session::userId, not 0) logged in with, or set,
  // this password.
  void remember(const Session& session, const std::string& password);
  // The session forgets its password (a logout).
  void forget(const Session& session);
  // The password of the session's current account, or null when none is
  // known for it.
  const std::string* find(const Session& session) const;
  // Entries held, of live sessions and of closed ones that may be resumed.
  size_t size() const { return bySession_.size() + waiting_.size(); }

  // The session closed (a disconnect hook): its entry waits for a resume.
  void closed(const Session& session);
  // The session took over a closed one (a resume hook): it gets its entry.
  void resumed(const Session& session);
  // Drops the waiting entries whose resume entry is gone (once a tick).
  void expire();

 private:
  struct Entry {
    int64_t userId = 0;
    std::string password;
  };

  const Server& server_;
  std::unordered_map<uint64_t, Entry> bySession_;  // by session id
  std::unordered_map<int32_t, Entry> waiting_;     // closed sessions, by session number
};
