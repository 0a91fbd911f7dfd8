// The clear login passwords of the sessions (see login_passwords.h).
#include "accounts/login_passwords.h"

#include "server/server.h"

#include <utility>

LoginPasswords::LoginPasswords(const Server& server) : server_(server) {}

void LoginPasswords::remember(const Session& session, const std::string& password) {
  if (session.userId == 0) return;
  bySession_[session.id] = Entry{session.userId, password};
}

void LoginPasswords::forget(const Session& session) { bySession_.erase(session.id); }

const std::string* LoginPasswords::find(const Session& session) const {
  const auto found = bySession_.find(session.id);
  if (found == bySession_.end() || session.userId == 0 || found->second.userId != session.userId) return nullptr;
  return &found->second.password;
}

void LoginPasswords::closed(const Session& session) {
  const auto found = bySession_.find(session.id);
  if (found == bySession_.end()) return;
  // Kept only for a resume of the same account; the resume entry is made
  // after the hooks, so the next tick decides whether it stays.
  if (session.userId != 0 && found->second.userId == session.userId)
    waiting_[session.number] = std::move(found->second);
  bySession_.erase(found);
}

void LoginPasswords::resumed(const Session& session) {
  const auto found = waiting_.find(session.number);
  if (found == waiting_.end()) return;
  if (found->second.userId == session.userId) bySession_[session.id] = std::move(found->second);
  waiting_.erase(found);
}

void LoginPasswords::expire() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const auto resume = server_.resumeTable.find(it->first);
    if (resume == server_.resumeTable.end() || resume->second.userId != it->second.userId)
      it = waiting_.erase(it);
    else
      ++it;
  }
}
